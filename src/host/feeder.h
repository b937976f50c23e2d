// Disk feeders: for people who duplicate onto many disks without a robot
// arm. A feed names the disks one drive is given one after another; each
// time the program asks for a disk in that drive (platform::DiskWanted, the
// moment a person would open the door), the disk in it is taken out, saved,
// and the next goes in. When the feed is used up, the next request is
// cancelled as a person would cancel it (Esc).
//
// A feed list is comma-separated items, each an image FILE or blank:FILE (a
// new disk saved to FILE). An item whose name holds a run of '?' ends in
// *N and stands for N disks numbered from 1 in place of the '?'s, with
// leading zeros: blank:out/copy??.img*3 is out/copy01.img, out/copy02.img,
// out/copy03.img. A name with a comma cannot be listed.
//
//   DiskFeeder feeder(disks);
//   feeder.SetFeed(1, "blank:out/copy??.img*20", false);
//   machine.on_disk_wanted = [&](uint8_t d) { feeder.OnDiskWanted(d); };
//   feeder.cancel = [&] { machine.keyboard.Push(27, 1); };
//   ... run ...
//   exit_code = feeder.Finish(program_exit_code);
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace host {

class DiskSlots;

// The images of a feed list, in order; "" or what is wrong with the list.
std::string ParseFeedList(const std::string& list, std::vector<std::string>* images);

// Exit code of a run whose feed was not used up, or whose blank disks were
// not all written, although the program itself reported no failure.
constexpr int kFeedIncomplete = 3;

class DiskFeeder {
 public:
  explicit DiskFeeder(DiskSlots& disks) : disks_(disks) {}

  // Gives drive d (0 = A:, 1 = B:) the feed `list`, each disk write-protected
  // when asked. Checks every item now: an image must exist, a blank disk's
  // file must not, and no file may come twice; then makes the directories
  // the blank disks go to that do not exist yet. "" or what is wrong.
  std::string SetFeed(int d, const std::string& list, bool write_protect);
  bool Active() const { return !feeds_[0].images.empty() || !feeds_[1].images.empty(); }

  // The program asks for a disk in drive d.
  void OnDiskWanted(int d);
  // Cancels the program's request (pushes Esc).
  std::function<void()> cancel;
  // Progress and problems for the user.
  std::function<void(const std::string&)> notify;
  // Disk n (from 1) of a feed of `total` has gone into drive d.
  std::function<void(int d, size_t n, size_t total)> on_disk;

  // Takes the fed disks still in out (saving them) and gives the run's exit
  // code from the program's: 0 when every feed was used up, every fed disk
  // was taken and every blank one written (the program's cancel of the
  // request after the last is part of that); otherwise the program's own
  // code when it failed, 2 when a fed disk could not be put in or saved,
  // else kFeedIncomplete. Says why when it is not 0.
  int Finish(int program_code);

 private:
  struct Feed {
    std::vector<std::string> images;
    std::vector<bool> written;
    bool protect = false;
    size_t next = 0;       // the next image to go in
    bool in = false;       // images[next - 1] is in the drive
    bool used_up = false;  // a request came with nothing left
    bool failed = false;   // a disk could not be put in or saved
  };
  void TakeOut(int d);
  void Say(const std::string& s) const {
    if (notify) notify(s);
  }

  DiskSlots& disks_;
  Feed feeds_[2];
};

}  // namespace host
