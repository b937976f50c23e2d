#include "host/feeder.h"

#include <charconv>
#include <filesystem>
#include <set>

#include "fdc/disk_dialogs.h"
#include "host/disk_slots.h"

namespace fs = std::filesystem;

namespace host {

namespace {

constexpr size_t kMaxFeedDisks = 10000;
constexpr std::string_view kBlank = "blank:";

char DriveLetter(int d) { return char('A' + d); }

// The file an image item names ("blank:" taken off).
std::string FileOf(const std::string& image) {
  return image.rfind(kBlank, 0) == 0 ? image.substr(kBlank.size()) : image;
}

}  // namespace

std::string ParseFeedList(const std::string& list, std::vector<std::string>* images) {
  images->clear();
  size_t pos = 0;
  for (;;) {
    size_t comma = list.find(',', pos);
    std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (item.empty() || item == kBlank) return "an empty item in the list '" + list + "'";
    size_t q = item.find('?', item.rfind(kBlank, 0) == 0 ? kBlank.size() : 0);
    size_t star = item.rfind('*');
    if (q == std::string::npos) {
      if (star != std::string::npos && star + 1 < item.size() &&
          item.find_first_not_of("0123456789", star + 1) == std::string::npos)
        return "'" + item + "': a count *N needs a run of ? in the name for the numbers";
      images->push_back(item);
    } else {
      size_t width = item.find_first_not_of('?', q) - q;
      unsigned count = 0;
      bool counted = star != std::string::npos && star > q;
      if (counted) {
        auto [end, ec] = std::from_chars(item.data() + star + 1, item.data() + item.size(), count);
        counted = ec == std::errc() && end == item.data() + item.size() && count > 0;
      }
      if (!counted) return "'" + item + "': a name with ?? ends in *N, the number of disks (for example copy??.img*20)";
      unsigned limit = 1;
      for (size_t i = 0; i < width && limit < 100000; ++i) limit *= 10;
      if (count >= limit)
        return "'" + item + "': " + std::to_string(count) + " disks need more than " + std::to_string(width) + " '?'";
      std::string pattern = item.substr(0, star);
      for (unsigned n = 1; n <= count && images->size() <= kMaxFeedDisks; ++n) {
        std::string digits = std::to_string(n);
        digits.insert(0, width - digits.size(), '0');
        images->push_back(pattern.substr(0, q) + digits + pattern.substr(q + width));
      }
    }
    if (images->size() > kMaxFeedDisks) return "more than " + std::to_string(kMaxFeedDisks) + " disks in one feed";
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return "";
}

std::string DiskFeeder::SetFeed(int d, const std::string& list, bool write_protect) {
  Feed f;
  if (std::string err = ParseFeedList(list, &f.images); !err.empty())
    return std::string("--feed-") + char('a' + d) + ": " + err;
  std::set<std::string> seen;
  std::set<std::string> to_make;
  for (int other = 0; other < 2; ++other)
    for (const std::string& image : feeds_[other].images) seen.insert(fs::absolute(FileOf(image)).lexically_normal());
  for (const std::string& image : f.images) {
    std::string file = FileOf(image);
    if (file.empty()) return std::string("--feed-") + char('a' + d) + ": blank: needs a file name";
    if (!seen.insert(fs::absolute(file).lexically_normal()).second) return file + ": fed twice";
    std::error_code ec;
    bool blank = image.rfind(kBlank, 0) == 0;
    if (blank && fs::exists(file, ec)) return file + ": already exists; a blank disk is saved only to a new file";
    if (blank) {
      fs::path dir = fs::path(file).parent_path();
      if (!dir.empty() && !fs::is_directory(dir, ec)) {
        // Made once every item has passed; only a file in the way is wrong.
        for (fs::path up = dir; !up.empty(); up = up.parent_path()) {
          if (fs::exists(fs::symlink_status(up, ec))) {
            if (!fs::is_directory(up, ec)) return file + ": " + up.string() + " is not a directory";
            break;
          }
          if (up == up.parent_path()) break;
        }
        to_make.insert(dir.string());
      }
    }
    if (!blank && !fs::is_regular_file(file, ec)) return file + ": " + (ec ? ec.message() : "not an image file");
  }
  for (const std::string& dir : to_make) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return "cannot make the directory " + dir + " for the blank disks: " + ec.message();
  }
  f.written.assign(f.images.size(), false);
  f.protect = write_protect;
  feeds_[d] = std::move(f);
  return "";
}

void DiskFeeder::TakeOut(int d) {
  Feed& f = feeds_[d];
  if (!f.in) return;
  const std::string& image = f.images[f.next - 1];
  bool changed = disks_.Modified(d);
  bool saved = disks_.Eject(d);
  // A disk may have been saved while it was in (before a command line ran,
  // which then finds it unchanged); a blank disk's file exists only once
  // it was written, since a feed takes only names that do not exist.
  std::error_code ec;
  const bool blank_saved = image.rfind(kBlank, 0) == 0 && fs::exists(FileOf(image), ec);
  f.written[f.next - 1] = (changed && saved) || blank_saved;
  f.failed |= !saved;
  f.in = false;
}

void DiskFeeder::OnDiskWanted(int d) {
  if (d < 0 || d > 1) return;
  Feed& f = feeds_[d];
  if (f.images.empty()) return;
  TakeOut(d);
  if (f.failed || f.next >= f.images.size()) {
    f.used_up |= !f.failed;
    if (cancel) cancel();
    return;
  }
  const std::string& image = f.images[f.next];
  if (std::string err = disks_.Insert(d, image, f.protect); !err.empty()) {
    Say(err);
    f.failed = true;
    if (cancel) cancel();
    return;
  }
  f.in = true;
  ++f.next;
  if (on_disk) on_disk(d, f.next, f.images.size());
  Say(std::string("feed ") + DriveLetter(d) + ": disk " + std::to_string(f.next) + " of " +
      std::to_string(f.images.size()) + ": " + FileOf(image));
}

int DiskFeeder::Finish(int program_code) {
  bool complete = true, failed = false, cancelled = false;
  std::string why;
  for (int d = 0; d < 2; ++d) {
    Feed& f = feeds_[d];
    if (f.images.empty()) continue;
    TakeOut(d);
    failed |= f.failed;
    cancelled |= f.used_up;
    if (f.next < f.images.size()) {
      complete = false;
      why = std::string("the feed of ") + DriveLetter(d) + ": ended with " + std::to_string(f.images.size() - f.next) +
            " of " + std::to_string(f.images.size()) + " disks not used";
    }
    size_t unwritten = 0, first = 0;
    for (size_t i = 0; i < f.images.size() && i < f.next; ++i)
      if (f.images[i].rfind(kBlank, 0) == 0 && !f.written[i] && unwritten++ == 0) first = i;
    if (unwritten > 0) {
      complete = false;
      why = FileOf(f.images[first]) + ": the blank disk fed to " + DriveLetter(d) + ": was not written" +
            (unwritten > 1 ? " (nor " + std::to_string(unwritten - 1) + " more)" : std::string());
    }
  }
  // The cancel after the last disk ends the program as a user's cancel does.
  const bool our_cancel = cancelled && program_code == trevilon::kErrorCancelled;
  if (complete && !failed && (program_code == 0 || our_cancel)) return 0;
  // A disk that could not be put in or saved: whatever the program made of
  // it (the cancel that follows ends it with 255), the run failed.
  if (failed) return 2;
  if (program_code != 0 && !our_cancel) return program_code;
  Say(why);
  return kFeedIncomplete;
}

}  // namespace host
