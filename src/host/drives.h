// The image files behind the virtual diskette drives: what each drive holds,
// inserting (an existing image, or "blank:FILE" for a new unformatted disk
// saved to FILE), and writing a changed disk back when it is ejected or the
// program ends — atomically, in the format of its file when that format can
// hold it, else as an ImageDisk file beside it.
#pragma once
#include <optional>
#include <string>

#include "machine/machine.h"

namespace host {

// "360K", "1.2M", "720K", "1.44M", "2.88M", "none" → the drive model, numbered
// as its CMOS drive type 1..5, 0.
std::optional<uint8_t> ParseDriveModel(const std::string& name);

class DiskSlots {
 public:
  explicit DiskSlots(machine::Machine& m) : m_(m) {}
  ~DiskSlots();

  // Puts the image named by `image` into drive d (0 = A:, 1 = B:), ejecting
  // (and saving) what was there. Returns an error text naming the file, or "".
  std::string Insert(int d, const std::string& image, bool write_protect = false);
  // Takes the disk out of drive d; a changed disk is saved first. False
  // when a changed disk could not be saved (the message says why).
  bool Eject(int d);
  // The disk in drive d has been changed since it went in or was saved.
  bool Modified(int d) const;
  void SetProtected(int d, bool on);
  // Saves every changed disk and keeps it in its drive.
  void SaveAll();

  // The host file behind drive d ("" when empty).
  const std::string& File(int d) const { return file_[d]; }
  // Messages for the user (where a disk was saved, what failed).
  std::function<void(const std::string&)> notify;

 private:
  bool Save(int d);
  machine::Machine& m_;
  std::string file_[2];
};

}  // namespace host
