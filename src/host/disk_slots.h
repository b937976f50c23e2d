// The image files behind the virtual diskette drives: what each drive holds,
// inserting (an existing image, or "blank:FILE" for a new unformatted disk
// saved to FILE), and writing a changed disk back when it is ejected or the
// program ends — atomically, in the format of its file when that format can
// hold it, else as an ImageDisk file beside it.
//
// A drive may also be a physical one on the host (InsertLive): its disk is
// a live view of the device (machine/live_medium.h), written through as the
// program writes, so there is nothing to save. PollLive follows the
// device's lines: a disk taken out or changed by hand comes out of the
// virtual drive (its change line set) and the new one goes in.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "machine/live_medium.h"
#include "machine/machine.h"

namespace host {

// "360K", "1.2M", "720K", "1.44M", "2.88M", "none" → the drive model, numbered
// as its CMOS drive type 1..5, 0.
std::optional<uint8_t> ParseDriveModel(const std::string& name);

// Whether `path` names a host device rather than an image file.
bool IsDevicePath(const std::string& path);

class DiskSlots {
 public:
  // Tells the machine's DOS which host files are behind the drives, so
  // that the program cannot write a disk's own file while it is in.
  explicit DiskSlots(machine::Machine& m);
  ~DiskSlots();

  // Puts the image named by `image` into drive d (0 = A:, 1 = B:), ejecting
  // (and saving) what was there. Returns an error text naming the file, or "".
  // A blank disk's file must be one a save can make: not under /dev, in a
  // directory this user may add to, with room in its name for the
  // temporary file; an existing image that no save could replace comes in
  // write-protected, and `notify` says why.
  std::string Insert(int d, const std::string& image, bool write_protect = false);
  // Takes the disk out of drive d; a changed disk is saved first. False
  // when a changed disk could not be saved (the message says why).
  bool Eject(int d);
  // The disk in drive d has been changed since it went in or was saved.
  bool Modified(int d) const;
  void SetProtected(int d, bool on);
  // Saves every changed disk and keeps it in its drive.
  void SaveAll();

  // Puts the host device `live` (opened from `path`) behind drive d, for
  // the rest of the run. `write_protect` protects it whatever its tab says.
  void InsertLive(int d, std::unique_ptr<machine::LiveMedium> live, const std::string& path,
                  bool write_protect = false);
  bool IsLive(int d) const { return live_[d] != nullptr; }
  // Looks at the devices (at most every few hundred ms unless `now`).
  void PollLive(bool now = false);
  // Forgets what was read of the live disk in d: something outside wrote to it.
  void RefreshLive(int d);

  // How often a disk went into or came out of drive d: the same count twice
  // means the same disk.
  uint64_t Changes(int d) const { return changes_[d]; }

  // The host file behind drive d ("" when empty).
  const std::string& File(int d) const { return file_[d]; }
  // Messages for the user (where a disk was saved, what failed); a physical
  // drive inserted after it is set says its own through it too.
  std::function<void(const std::string&)> notify;

 private:
  bool Save(int d);
  void PollLive(int d);
  void InsertLiveDisk(int d, const machine::LiveState& state);
  machine::Machine& m_;
  std::string file_[2];
  uint64_t changes_[2] = {};
  std::unique_ptr<machine::LiveMedium> live_[2];
  bool live_protect_[2] = {};
  std::chrono::steady_clock::time_point next_poll_[2];
};

}  // namespace host
