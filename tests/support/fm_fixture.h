// A program with its screens built on a virtual PC whose C: is a temporary
// host directory, for the file manager's tests: the shipped artwork,
// language and settings files, the drive list, the country format and the
// file manager's records linked.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config_reader.h"
#include "config/language_file.h"
#include "config/messages.h"
#include "config/settings_file.h"
#include "state/settings_state.h"
#include "fdc/fdc_driver.h"
#include "filemanager/directory_list.h"
#include "filemanager/file_manager.h"
#include "frame/startup.h"
#include "gui/graphics.h"
#include "support/harness.h"
#include "screens/data_file.h"
#include "screens/main_screen.h"
#include "store/memory_manager.h"

namespace fm_test {

namespace fs = std::filesystem;

// A file of `size` bytes stamped with the local date and time given.
inline void MakeFile(const std::string& path, size_t size, int year = 2020, int month = 1, int day = 1, int hour = 12,
                     int minute = 0) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  const time_t when = std::mktime(&t);
  utimbuf times{when, when};
  utime(path.c_str(), &times);
}

// BIOS keys (character, scan code) for the scheduled input of a test.
using Key = std::pair<uint8_t, uint8_t>;
constexpr Key kTab{9, 0x0F}, kEnter{13, 0x1C}, kLeft{0, 0x4B}, kDown{0, 0x50}, kUp{0, 0x48}, kEnd{0, 0x4F},
    kBackspace{8, 0x0E}, kEsc{27, 0x01};
inline std::vector<Key> Repeat(Key k, size_t n) { return std::vector<Key>(n, k); }
inline std::vector<Key> Typed(const std::string& text) {
  std::vector<Key> keys;
  for (char c : text) keys.push_back({uint8_t(c), 0});
  return keys;
}
inline std::vector<Key> Join(std::initializer_list<std::vector<Key>> parts) {
  std::vector<Key> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class FileManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path + "/c";
    fs::create_directories(root);
    fs::create_directories(dir.path + "/p");
    fs::copy_file(TREVILON_BINARY_DIR "/assets/trevilon.dat", dir.path + "/p/trevilon.dat");
    fs::copy_file(TREVILON_SOURCE_DIR "/assets/TREVILON.LNG", dir.path + "/p/TREVILON.LNG");
    fs::copy_file(TREVILON_SOURCE_DIR "/assets/TREVILON.INI", dir.path + "/p/TREVILON.INI");
    machine::MachineConfig c;
    c.dos.mounts = {{'C', root}, {'P', dir.path + "/p"}};
    Configure(c);
    h = std::make_unique<testing_support::ProgramHarness>(c);
    trevilon::ProgramDir = "P:\\";
    auto code = h->Run([] {
      using namespace trevilon;
      AllocateBuffers();
      SwapTrackBuffers();
      ConfigReader.FileBufferSegment = DmaBuffer;
      SetBuiltInMessages();
      LanguageFileName = "P:\\TREVILON.LNG";
      SettingsFileName = "P:\\TREVILON.INI";
      ASSERT_EQ(LoadLanguageFile(), ConfigOk);
      ASSERT_EQ(LoadSettingsFile(), ConfigOk);
      GetRomFont();
      LoadDataFile();
      SetScreenBlank(0);
      // The timer hook counts the delays down (beeps, double clicks).
      SaveInterruptVectors();
      InstallHooks();
    });
    ASSERT_FALSE(code.has_value());
  }

  // Called before the machine is built.
  virtual void Configure(machine::MachineConfig&) {}

  // The drive list, country format and the file manager's records, then
  // the main screen drawn under it.
  void BuildScreens() {
    auto code = h->Run([] {
      trevilon::BuildMainScreen();
      trevilon::LinkFileManagerScreen();
    });
    ASSERT_FALSE(code.has_value()) << *code << h->console;
  }

  // One key (BIOS character and scan code) every 200 ms from `start_ms`.
  void KeysFrom(uint64_t start_ms, std::vector<Key> keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
      const auto k = keys[i];
      h->machine->clock.ScheduleIn((start_ms + 200 * i) * machine::kMillisecond,
                                   [this, k] { h->machine->keyboard.Push(k.first, k.second); });
    }
  }

  // The texts of the list, first to last.
  static std::vector<std::string> Lines() {
    std::vector<std::string> v;
    for (trevilon::ListEntry e = trevilon::FileManagerScreen.FileListRec.First; e; e = e.Next()) v.push_back(e.Text());
    return v;
  }
  // The names (columns 1..12) of the list, trailing blanks removed.
  static std::vector<std::string> Names() {
    std::vector<std::string> v;
    for (const std::string& l : Lines()) {
      std::string n = l.substr(0, 12);
      n.erase(n.find_last_not_of(' ') + 1);
      v.push_back(n);
    }
    return v;
  }

  testing_support::TempDir dir;
  std::string root;
  std::unique_ptr<testing_support::ProgramHarness> h;
};

}  // namespace fm_test
