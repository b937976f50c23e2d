// Host time of ReadDirectory (search, 64-byte blocks, lines, sort, scroll
// bar, count and path lines) for a host directory of 2,000 entries, a host
// directory of 224 entries, and a full 224-entry root on a 1.44 MB diskette
// in A: (made by mkfs.fat and mcopy) read through DOS and the virtual
// drive, each sorted by every field in both orders; a directory thirty
// levels down on another diskette in A: (the path walked once, each
// directory on the way read once); beside it, for the
// large directory, the exchange sort over the linked list done pass by pass
// on the entries in DOS memory (the listing's defined order), which the
// stable sort replaces.
//
// ms is host time: what the listing, DOS and the emulated controller cost
// the host, not the time the virtual drive takes (the machine runs at warp
// pace, so waiting for the disk costs the host nothing). For the diskette,
// disk_ms is that virtual time: what the read would take on the drive
// (root224_after_reset: with the boot sector and FAT read again first).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "state/settings_state.h"
#include "fdc/fdc_driver.h"
#include "filemanager/directory_list.h"
#include "filemanager/file_manager.h"
#include "frame/startup.h"
#include "gui/graphics.h"
#include "machine/disk_formats.h"
#include "machine/machine.h"
#include "platform/backend.h"
#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "support/screen_setup.h"
#include "screens/data_file.h"
#include "screens/main_screen.h"
#include "store/memory_manager.h"

namespace fs = std::filesystem;
using namespace trevilon;

namespace {

using Clock = std::chrono::steady_clock;

void MakeTree(const std::string& dir, int files, int dirs) {
  fs::create_directories(dir);
  for (int k = 0; k < dirs; ++k) fs::create_directories(dir + "/D" + std::to_string(k));
  for (int k = 0; k < files; ++k) {
    const char* ext[] = {".IMG", ".TXT", ".EXE", ""};
    std::ofstream(dir + "/F" + std::to_string(k * 7919 % 100000) + ext[k % 4]) << std::string(size_t(k % 97), 'x');
  }
}

// The exchange of neighbours over the linked list, pass after pass, reading
// every key from the blocks as it goes.
double NeighbourSortMs(uint8_t field, bool descending) {
  ListRec& l = FileManagerScreen.FileListRec;
  const auto key = [field](ListEntry e) {
    const std::string t = e.Text();
    if (field == sortfield::kName) return t.substr(0, 8);
    if (field == sortfield::kExtension) return t.substr(9, 3);
    return t.substr(14, 10);
  };
  const auto t0 = Clock::now();
  for (unsigned pairs = l.Count > 0 ? l.Count - 1u : 0; pairs > 0; --pairs) {
    bool exchanged = false;
    ListEntry a = l.First;
    for (unsigned k = 0; k < pairs && a && a.Next(); ++k) {
      const ListEntry b = a.Next();
      const bool adir = a.Attr() & kDirectoryAttribute, bdir = b.Attr() & kDirectoryAttribute;
      bool swap;
      if (a.Text().rfind("..", 0) == 0) swap = false;
      else if (!adir && bdir) swap = true;
      else if (adir && !bdir) swap = false;
      else swap = descending ? key(a) < key(b) : key(a) > key(b);
      if (!swap) {
        a = b;
        continue;
      }
      const ListEntry before = a.Prev(), after = b.Next();
      if (before) before.SetNext(b);
      else l.First = b;
      b.SetPrev(before);
      b.SetNext(a);
      a.SetPrev(b);
      a.SetNext(after);
      if (after) after.SetPrev(a);
      exchanged = true;
    }
    if (!exchanged) break;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A 1.44 MB disk whose root holds as many files as it has entries.
bool MakeFullRoot(const std::string& image, const std::string& scratch) {
  std::string cmd = "MTOOLS_SKIP_CHECK=1; export MTOOLS_SKIP_CHECK; mkfs.fat -C " + image + " 1440 >/dev/null && cd " +
                    scratch + " && for k in $(seq 0 223); do printf %0$((k % 50))d 0 > F$k.$((k % 5)); done && mcopy -i " +
                    image + " F* ::";
  return std::system(cmd.c_str()) == 0;
}

// A 1.44 MB disk with a directory `depth` levels down, one-letter names all
// the way (A:\D\D\...), holding a few files.
bool MakeDeepTree(const std::string& image, const std::string& scratch, int depth) {
  std::string mmd = "mmd -i " + image, path;
  for (int k = 0; k < depth; ++k) mmd += " ::" + (path += "/D");
  std::string cmd = "MTOOLS_SKIP_CHECK=1; export MTOOLS_SKIP_CHECK; mkfs.fat -C " + image + " 1440 >/dev/null && " +
                    mmd + " && cd " + scratch + " && for k in 1 2 3 4 5; do echo $k > DEEP$k.TXT; done && mcopy -i " +
                    image + " DEEP* ::" + path;
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/trevilon-bench-dir-XXXXXX";
  const std::string base = mkdtemp(tmpl);
  MakeTree(base + "/big/LARGE", 1980, 20);
  MakeTree(base + "/root", 204, 20);
  fs::create_directories(base + "/scratch");
  const std::string floppy = base + "/root224.img";
  if (!MakeFullRoot(floppy, base + "/scratch")) {
    std::fprintf(stderr, "cannot make %s with mkfs.fat and mcopy\n", floppy.c_str());
    return 1;
  }

  machine::MachineConfig config;
  config.dos.mounts = {{'C', base + "/big"}, {'D', base + "/root"}};
  ResetProgramState();
  machine::Machine m(config);
  std::string err;
  auto disk = machine::LoadDiskImage(floppy, &err);
  if (!disk) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  m.Drive(0).Insert(std::move(disk));
  platform::SetBackend(&m);
  testing_support::OpenTestScreen();
  BuildDriveList();
  ReadCountryFormat();
  LinkFileManagerScreen();
  FileManagerScreen.MaskEditRec.Text = "*.*";

  struct Case {
    const char* name;
    const char* dir;
    unsigned expect;
    // DOS forgets the disk before each read, as the panel has it when it
    // opens or changes to the drive: the boot sector and FAT are read too.
    bool reset = false;
  };
  const Case cases[] = {{"dir2000", "C:\\LARGE", 2001},
                        {"root224", "D:", 224},
                        {"root224", "A:", 224},
                        {"root224_after_reset", "A:", 224, true}};
  constexpr double kGoalMs = 30;
  const char* fields[] = {"", "name", "extension", "datetime", "size", "directory"};
  int status = 0;
  for (const Case& c : cases) {
    for (uint8_t field = 1; field <= 5; ++field)
      for (uint8_t order = 1; order <= 2; ++order) {
        SortFieldGroup.Radio = &FileManagerScreen.SortFieldRadios[field - 1];
        SortOrderGroup.Radio = &FileManagerScreen.SortOrderRadios[order - 1];
        FileManagerDir = c.dir;
        constexpr int kRuns = 5;
        double best = 1e9, disk_ms = 0;
        for (int run = 0; run < kRuns; ++run) {
          if (c.reset) platform::dos::ResetDisks();
          const machine::Nanos v0 = m.clock.Now();
          const auto t0 = Clock::now();
          ReadDirectory();
          best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          disk_ms = double(m.clock.Now() - v0) / double(machine::kMillisecond);
        }
        if (FileManagerScreen.FileListRec.Count != c.expect) status = 1;
        std::printf("case=%s drive=%c field=%s order=%s entries=%u ms=%.2f", c.name, c.dir[0], fields[field],
                    order == 1 ? "ascending" : "descending", unsigned(FileManagerScreen.FileListRec.Count), best);
        if (c.dir[0] == 'A') std::printf(" disk_ms=%.0f", disk_ms);
        std::printf(" goal_ms=%.0f %s\n", kGoalMs, best <= kGoalMs ? "met" : "missed");
      }
  }
  // Thirty levels down on A: (every directory on the way read once, as the
  // root of the full disk above is), sorted by name.
  constexpr int kDepth = 30;
  const std::string deep = base + "/deep30.img";
  auto deep_disk = MakeDeepTree(deep, base + "/scratch", kDepth) ? machine::LoadDiskImage(deep, &err) : nullptr;
  if (!deep_disk) {
    std::fprintf(stderr, "cannot make %s with mkfs.fat and mmd: %s\n", deep.c_str(), err.c_str());
    return 1;
  }
  m.Drive(0).Insert(std::move(deep_disk));
  platform::dos::ResetDisks();
  SortFieldGroup.Radio = &FileManagerScreen.SortFieldRadios[sortfield::kName - 1];
  SortOrderGroup.Radio = &FileManagerScreen.SortOrderRadios[0];
  for (const bool reset : {false, true}) {
    std::string dir = "A:";
    for (int k = 0; k < kDepth; ++k) dir += "\\D";
    double best = 1e9, disk_ms = 0;
    for (int run = 0; run < 5; ++run) {
      if (reset) platform::dos::ResetDisks();
      FileManagerDir = dir;
      const machine::Nanos v0 = m.clock.Now();
      const auto t0 = Clock::now();
      ReadDirectory();
      best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      disk_ms = double(m.clock.Now() - v0) / double(machine::kMillisecond);
    }
    // "..", five files.
    if (FileManagerScreen.FileListRec.Count != 6) status = 1;
    std::printf(
        "case=%s drive=A levels=%d field=name order=ascending entries=%u ms=%.2f disk_ms=%.0f goal_ms=%.0f %s\n",
        reset ? "depth30_after_reset" : "depth30", kDepth, unsigned(FileManagerScreen.FileListRec.Count), best, disk_ms,
        kGoalMs, best <= kGoalMs ? "met" : "missed");
  }

  // The pass-by-pass exchange the stable sort replaces, on the same list.
  FileManagerDir = "C:\\LARGE";
  for (uint8_t field : {sortfield::kName, sortfield::kSize}) {
    SortFieldGroup.Radio = &FileManagerScreen.SortFieldRadios[sortfield::kDirectoryOrder - 1];
    ReadDirectory();
    const double ms = NeighbourSortMs(field, false);
    std::printf("case=dir2000_exchange_sort drive=C field=%s order=ascending entries=%u ms=%.2f goal_ms=%.0f %s\n",
                fields[field], unsigned(FileManagerScreen.FileListRec.Count), ms, kGoalMs,
                ms <= kGoalMs ? "met" : "missed");
  }
  FreeFileList();
  platform::SetBackend(nullptr);
  fs::remove_all(base);
  return status;
}
