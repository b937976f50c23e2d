// `trevilon --list-drives`: every device the program would take as a
// physical drive, and every other removable device with the reason it is
// refused.
//
// The devices are found by kind: each kind of drive is one row of the
// finders' table in drive_list.cpp (block devices today: USB floppy drives
// and the floppy driver's drives, from /sys/block), so another kind (a flux
// board on a serial port, /dev/serial/by-id) is one more row. For each
// drive: its path, the stable names that point at it (/dev/disk/by-id/...)
// and, for a USB drive, its USB port (two identical drives differ there),
// its model, its drive type or the capacity of the disk in it, whether a
// disk is in, and what the user may do with it. Nothing is written: the
// device is opened for reading, or for writing and closed at once.
//
// Every path is read under `root` ("" for this machine), so tests give a
// tree of their own.
#pragma once
#include <string>
#include <vector>

#include "realdrive/device_io.h"

namespace realdrive {

struct ListedDrive {
  std::string path;                  // /dev/sda
  bool taken = false;                // else `refusal` says why not
  std::string refusal;
  std::string kind;                  // "USB floppy drive", "PC floppy drive"
  std::string model;                 // "TEAC FD-05PUB"
  std::vector<std::string> names;    // stable names: /dev/disk/by-id/...
  std::string port;                  // "USB port 2-1.3", "drive 0 of the PC's floppy controller"
  std::string drive_type;            // "1.44 MB 3.5-inch drive (CMOS type 4)"; "" for USB
  std::string disk;                  // "a 1.44 MB diskette", "none", ...
  std::string access;                // "read and write", "read only: join group ...", ...
};

std::vector<ListedDrive> ListDrives(DeviceIo& io, const std::string& root = "");
// The listing as `--list-drives` prints it.
std::string DriveListText(const std::vector<ListedDrive>& drives);

}  // namespace realdrive
