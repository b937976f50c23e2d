// Host time of ReadDirectory (search, 64-byte blocks, lines, sort, scroll
// bar, count and path lines) for a host directory of 2,000 entries and a
// full root of 224 entries, sorted by every field in both orders; beside
// it, for the large directory, the exchange sort over the linked list done
// pass by pass on the entries in DOS memory (the listing's defined order),
// which the stable sort replaces.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/settings_state.h"
#include "filemanager/directory_list.h"
#include "filemanager/file_manager.h"
#include "fdc/fdc_driver.h"
#include "frame/startup.h"
#include "gui/data_file.h"
#include "gui/graphics.h"
#include "gui/main_screen.h"
#include "machine/machine.h"
#include "platform/backend.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "store/memory_manager.h"
#include "screen_setup.h"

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
  ListRec& l = FileListRec;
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

}  // namespace

int main() {
  char tmpl[] = "/tmp/trevilon-bench-dir-XXXXXX";
  const std::string base = mkdtemp(tmpl);
  MakeTree(base + "/big/LARGE", 1980, 20);
  MakeTree(base + "/root", 204, 20);

  machine::MachineConfig config;
  config.dos.mounts = {{'C', base + "/big"}, {'D', base + "/root"}};
  ResetProgramState();
  machine::Machine m(config);
  platform::SetBackend(&m);
  testing_support::OpenTestScreen();
  BuildDriveList();
  ReadCountryFormat();
  LinkFileManagerScreen();
  MaskEditRec.Text = "*.*";

  struct Case {
    const char* name;
    const char* dir;
    unsigned expect;
  };
  const Case cases[] = {{"dir2000", "C:\\LARGE", 2001}, {"root224", "D:", 224}};
  const char* fields[] = {"", "name", "extension", "datetime", "size", "directory"};
  int status = 0;
  for (const Case& c : cases) {
    for (uint8_t field = 1; field <= 5; ++field)
      for (uint8_t order = 1; order <= 2; ++order) {
        SortFieldGroup.Radio = &FileManagerScreen.SortFieldRadios[field - 1];
        SortOrderGroup.Radio = &FileManagerScreen.SortOrderRadios[order - 1];
        FileManagerDir = c.dir;
        constexpr int kRuns = 5;
        double best = 1e9;
        for (int run = 0; run < kRuns; ++run) {
          const auto t0 = Clock::now();
          ReadDirectory();
          best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        if (FileListRec.Count != c.expect) status = 1;
        std::printf("case=%s field=%s order=%s entries=%u ms=%.2f goal_ms=30\n", c.name, fields[field],
                    order == 1 ? "ascending" : "descending", unsigned(FileListRec.Count), best);
      }
  }
  // The pass-by-pass exchange the stable sort replaces, on the same list.
  FileManagerDir = "C:\\LARGE";
  for (uint8_t field : {sortfield::kName, sortfield::kSize}) {
    SortFieldGroup.Radio = &FileManagerScreen.SortFieldRadios[sortfield::kDirectoryOrder - 1];
    ReadDirectory();
    const double ms = NeighbourSortMs(field, false);
    std::printf("case=dir2000_exchange_sort field=%s order=ascending entries=%u ms=%.2f goal_ms=30\n", fields[field],
                unsigned(FileListRec.Count), ms);
  }
  FreeFileList();
  platform::SetBackend(nullptr);
  fs::remove_all(base);
  return status;
}
