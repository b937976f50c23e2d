// A physical diskette drive on the host standing in for the medium of a
// virtual drive.
//
// The program still programs the virtual controller through its ports; what
// changes is what lies under the virtual head. A disk whose medium is live
// (Disk::Live) fetches a track from the device the first time the head finds
// it, and again after anything was written to it, so a verifying read looks
// at the real medium and not at what was sent. Sectors written by one command
// go to the device as one run before the command's result phase; a formatted
// track is formatted on the device when FORMAT TRACK ends. The result phase
// of a command never comes before the device has answered: the virtual clock
// waits the host time the device took, whatever the pacing.
//
// Each sector's outcome on the device becomes a fault of that sector on the
// track (a data CRC error, a missing ID) or its deleted data mark, so the
// controller reports it in its status bits and the neighbours still read.
//
// The host implements this for USB floppy drives and for the Linux floppy
// driver; tests implement it with answers recorded at the system-call
// boundary. Nothing here knows which.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/clock.h"

namespace machine {

// Data-rate codes as the controller's CCR takes them.
constexpr uint8_t kRate500 = 0;
constexpr uint8_t kRate300 = 1;
constexpr uint8_t kRate250 = 2;
constexpr uint8_t kRate1000 = 3;

// The layout of a medium as the device addresses it: cylinders x heads x
// sectors of 512 bytes, sectors numbered from 1, at one data rate.
struct LiveGeometry {
  uint8_t cylinders = 0;
  uint8_t heads = 0;
  uint8_t sectors = 0;
  uint8_t rate = 0;          // controller rate code (kRate500, ...)
  bool wide_tracks = false;  // 48 tpi media in a 96 tpi drive: track k at head position 2k

  bool operator==(const LiveGeometry&) const = default;
  uint32_t Sectors() const { return uint32_t(cylinders) * heads * sectors; }
};

// What became of one sector on the device.
enum class LiveOutcome : uint8_t {
  kOk,
  kDataError,       // unrecovered read error: the data field's CRC
  kIdError,         // the ID field could not be read (CRC in the ID)
  kNotFound,        // no ID for this sector (address mark not found)
  kWriteProtected,  // the device refused a write: the tab is set
  kNoMedium,        // the disk went away
  kUnsupported,     // the device cannot make this (a layout it does not format)
  kFault,           // anything else: the device or its link failed
  kDeleted,         // read whole, behind a deleted data mark (the data are good)
};

const char* LiveOutcomeName(LiveOutcome o);

// What a controller command needs of the live tracks it looks at.
enum class LiveUse : uint8_t {
  kData,   // the data as the medium holds it (reads, verify)
  kIds,    // the IDs as the medium shows them (READ ID)
  kWrite,  // where the sectors pass: a track not yet read is taken as its layout says
};

// What the drive's lines say at a poll.
struct LiveState {
  bool present = false;          // a medium is in the drive
  bool changed = false;          // it was taken out or changed since the last poll
  bool write_protected = false;
  LiveGeometry geometry;         // as the device reads the medium now; cylinders 0 when it cannot
};

// A track the program asks the device to format.
struct LiveFormat {
  uint8_t cylinder = 0;  // the track on the medium (not the head position)
  uint8_t head = 0;
  uint8_t rate = 0;
  uint8_t size_code = 2;  // N of every ID
  uint8_t gap3 = 0;
  uint8_t fill = 0xF6;
  std::vector<uint8_t> ids;  // C H R N per sector, in the order they were given
};

class LiveMedium {
 public:
  virtual ~LiveMedium() = default;

  // One line for the user: the device, its kind and the path used
  // ("/dev/sdb: USB floppy TEAC FD-05PUB, SCSI commands").
  virtual std::string Describe() const = 0;
  // The drive's own type as a CMOS drive type (1 360 KB .. 5 2.88 MB).
  virtual uint8_t DriveType() const = 0;

  // Looks at the device now: medium in, changed, write protect, geometry.
  virtual LiveState Poll() = 0;

  // Where the device tells the user what befell it while the program runs
  // (unplugged, back again, another device refused under its name), one
  // line each; the host hands over its run report. A device that has
  // nothing to tell ignores it.
  virtual void SetMessages(std::function<void(const std::string&)> say) { (void)say; }

  // Reads track (cylinder, head) of `geometry`: `geometry.sectors` sectors
  // into `data` (512 bytes each), one outcome each into `outcomes`. A failed
  // track read is retried sector by sector, so one bad sector costs only
  // itself. False when nothing could be read at all (the outcomes say why).
  virtual bool ReadTrack(const LiveGeometry& geometry, uint8_t cylinder, uint8_t head,
                         std::vector<uint8_t>* data, std::vector<LiveOutcome>* outcomes) = 0;

  // Writes `count` sectors from `first` (1-based) of track (cylinder, head).
  // On failure *failed is the sector that failed.
  virtual LiveOutcome WriteSectors(const LiveGeometry& geometry, uint8_t cylinder, uint8_t head,
                                   uint8_t first, uint8_t count, const uint8_t* data, uint8_t* failed) = 0;

  // Formats one track. kUnsupported when the device cannot lay out this
  // format (sector count, size or rate it does not take); the track is then
  // untouched. `geometry` is the whole disk the track belongs to.
  virtual LiveOutcome FormatTrack(const LiveGeometry& geometry, const LiveFormat& format) = 0;

  // Host time the calls since the last TakeElapsed took, as the device
  // measures its own system calls (the drive adds nothing of its own).
  Nanos TakeElapsed() {
    Nanos t = elapsed_;
    elapsed_ = 0;
    return t;
  }

 protected:
  void AddElapsed(Nanos t) { elapsed_ += t; }

 private:
  Nanos elapsed_ = 0;
};

}  // namespace machine
