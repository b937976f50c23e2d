// The boot program of formatted diskettes, run by a real PC BIOS: QEMU's
// SeaBIOS boots the diskette image as drive A:, once with a bootable hard
// disk behind it and once without, and the test reads the text screen
// through QEMU's monitor. Skipped when qemu-system-i386 is not installed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "copy/geometry.h"
#include "fat_judges.h"
#include "fdc/fdc_driver.h"
#include "format/boot_sector.h"
#include "format/format_table.h"
#include "harness.h"
#include "platform/memory.h"
#include "store/memory_manager.h"

using testing_support::ProgramHarness;
using testing_support::TempDir;
using namespace trevilon;
using namespace std::chrono_literals;

namespace {

const char* const kQemu = "qemu-system-i386";

bool QemuInstalled() { return format_judges::RunCommand(std::string("command -v ") + kQemu + " >/dev/null") == 0; }

// One QEMU with its monitor on a pipe.
class Qemu {
 public:
  Qemu(const std::string& floppy, const std::string& hard_disk) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    std::vector<std::string> args = {kQemu,     "-display", "none",      "-vga",   "std",      "-monitor",
                                     "stdio",   "-serial",  "none",      "-parallel", "none", "-net",
                                     "none",    "-no-user-config",       "-boot",  hard_disk.empty() ? "order=a" : "order=ac",
                                     "-drive",  "if=floppy,index=0,format=raw,readonly=on,file=" + floppy};
    if (!hard_disk.empty()) {
      args.push_back("-drive");
      args.push_back("if=ide,index=0,format=raw,snapshot=on,file=" + hard_disk);
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      dup2(from_child[1], 2);
      close(to_child[1]);
      close(from_child[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~Qemu() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }

  // The 80 x 25 text screen, one line per row.
  std::vector<std::string> Screen() {
    Command("xp /2000xh 0xb8000");
    std::vector<std::string> rows;
    std::string chars;
    size_t pos = 0;
    while ((pos = reply_.find("0x", pos)) != std::string::npos) {
      // Only the values behind an address column: "...b8000: 0x0753 ...".
      size_t end = pos + 2;
      while (end < reply_.size() && isxdigit(uint8_t(reply_[end]))) ++end;
      const std::string digits = reply_.substr(pos + 2, end - pos - 2);
      if (digits.size() == 4) chars += char(std::stoi(digits, nullptr, 16) & 0xFF);
      pos = end;
    }
    for (size_t r = 0; r + 80 <= chars.size() && rows.size() < 25; r += 80) rows.push_back(chars.substr(r, 80));
    return rows;
  }
  void Key(const std::string& name) { Command("sendkey " + name); }

 private:
  // Sends a monitor command and collects its reply up to the next prompt.
  void Command(const std::string& line) {
    reply_.clear();
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) < 0) return;
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool seen_echo = false;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
      size_t echo = got.find(line);
      if (echo != std::string::npos) seen_echo = true;
      if (seen_echo && got.find("(qemu)", echo + line.size()) != std::string::npos) break;
    }
    size_t echo = got.find(line);
    reply_ = echo == std::string::npos ? got : got.substr(echo + line.size());
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string reply_;
};

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

size_t CountRows(const std::vector<std::string>& screen, const std::string& text) {
  size_t n = 0;
  for (const auto& row : screen) n += Trimmed(row) == text;
  return n;
}

std::string Show(const std::vector<std::string>& screen) {
  std::string s;
  for (const auto& row : screen) s += "|" + Trimmed(row) + "\n";
  return s;
}

const std::string kLine1 = "Non-system-disk formatted with Trevilon 2.0. Booting from harddisk.";
const std::string kLine2 = "Harddiskboot failed. Insert system disk and press a key.";
const std::string kMbrLine = "HD-MBR-RUNNING CS=0 DL=80";

// A hard disk whose master boot record prints what it was started with:
// CS=0 when entered at 0000:7C00 (X otherwise) and the drive in DL.
std::vector<uint8_t> MarkerHardDisk() {
  std::vector<uint8_t> mbr = {
      0x31, 0xC0,                    // xor ax,ax
      0x8E, 0xD8,                    // mov ds,ax
      0x8C, 0xC8,                    // mov ax,cs
      0x85, 0xC0,                    // test ax,ax
      0x74, 0x05,                    // jz 0F
      0xC6, 0x06, 0, 0, 'X',         // mov byte [cs character],'X'
      0x88, 0xD0,                    // 0F mov al,dl
      0xD4, 0x10,                    // aam 16
      0x05, 0x30, 0x30,              // add ax,3030h
      0x86, 0xC4,                    // xchg al,ah
      0xA3, 0, 0,                    // mov [dl characters],ax
      0x31, 0xDB,                    // xor bx,bx
      0xBE, 0, 0,                    // mov si,message
      0xB4, 0x0E,                    // 20 mov ah,0Eh
      0xAC,                          // lodsb
      0x08, 0xC0,                    // or al,al
      0x74, 0x04,                    // jz 2B
      0xCD, 0x10,                    // int 10h
      0xEB, 0xF5,                    // jmp 20
      0xFA, 0xF4, 0xEB, 0xFC,        // 2B cli; hlt; jmp 2B
  };
  const uint16_t message = uint16_t(0x7C00 + mbr.size());
  const std::string text = "HD-MBR-RUNNING CS=0 DL=??\r\n";
  auto put = [&](size_t at, uint16_t v) {
    mbr[at] = uint8_t(v);
    mbr[at + 1] = uint8_t(v >> 8);
  };
  put(12, uint16_t(message + 18));
  put(25, uint16_t(message + 23));
  put(30, message);
  mbr.insert(mbr.end(), text.begin(), text.end());
  mbr.push_back(0);
  std::vector<uint8_t> disk(1024 * 1024, 0);
  std::copy(mbr.begin(), mbr.end(), disk.begin());
  disk[510] = 0x55;
  disk[511] = 0xAA;
  return disk;
}

struct Layout {
  uint8_t code, layout;
};
const Layout kLayouts[] = {
    {formatcode::k360, kLayoutNormal},      {formatcode::k720, kLayoutNormal},
    {formatcode::k1200, kLayoutNormal},     {formatcode::k1440, kLayoutNormal},
    {formatcode::k2880, kLayoutNormal},     {formatcode::k360, kLayoutExtraSector},
    {formatcode::k720, kLayoutExtraSector}, {formatcode::k1200, kLayoutExtraSector},
    {formatcode::k1440, kLayoutExtraSector},
};

// The raw image of a freshly formatted disk of this layout.
std::vector<uint8_t> FormattedDisk(const Layout& l) {
  ProgramHarness h;
  AllocateBuffers();
  SwapTrackBuffers();
  TargetFormatCode = l.code;
  LayoutKind = l.layout;
  LoadStandardFormat();
  TargetSectors = uint8_t(StdSectors + (l.layout == kLayoutExtraSector ? 1 : 0));
  TargetCylinders = uint8_t(StdLastCylinder + 1);
  BuildCylinderZero("BOOT TEST", 0x12345678, true);
  std::vector<uint8_t> disk(2u * TargetSectors * 512 * TargetCylinders, kDataAreaFiller);
  platform::ReadMemory(DmaBuffer, 0, disk.data(), 2u * TargetSectors * 512);
  return disk;
}

// Polls every QEMU until `done` holds for its screen or time runs out.
void WaitAll(std::vector<std::unique_ptr<Qemu>>& qemus, std::vector<std::vector<std::string>>& screens,
             const std::function<bool(size_t, const std::vector<std::string>&)>& done, std::chrono::seconds limit) {
  std::vector<bool> finished(qemus.size(), false);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool all = true;
    for (size_t i = 0; i < qemus.size(); ++i) {
      if (finished[i]) continue;
      screens[i] = qemus[i]->Screen();
      finished[i] = done(i, screens[i]);
      all = all && finished[i];
    }
    if (all || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(200ms);
  }
}

TEST(BootProgram, EveryLayoutBootsTheHardDiskOrSaysItFailed) {
  if (!QemuInstalled()) GTEST_SKIP() << kQemu << " is not installed";
  TempDir dir;
  const std::string hd = dir.path + "/hd.img";
  format_judges::WriteBytes(hd, MarkerHardDisk());

  std::vector<std::unique_ptr<Qemu>> qemus;
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(kLayouts); ++i) {
    const std::string image = dir.path + "/a" + std::to_string(i) + ".img";
    format_judges::WriteBytes(image, FormattedDisk(kLayouts[i]));
    for (bool with_hd : {true, false}) {
      qemus.push_back(std::make_unique<Qemu>(image, with_hd ? hd : ""));
      names.push_back("format " + std::to_string(kLayouts[i].code) + " layout " +
                      std::to_string(kLayouts[i].layout) + (with_hd ? " with" : " without") + " hard disk");
    }
  }
  std::vector<std::vector<std::string>> screens(qemus.size());
  auto with_hd = [](size_t i) { return i % 2 == 0; };

  // First stop: the hard disk's record runs, or the second message shows.
  WaitAll(
      qemus, screens,
      [&](size_t i, const std::vector<std::string>& s) {
        for (const auto& row : s)
          if (row.rfind("HD-MBR-RUNNING", 0) == 0) return true;
        return CountRows(s, kLine2) > 0 && !with_hd(i);
      },
      30s);
  for (size_t i = 0; i < qemus.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const auto& s = screens[i];
    EXPECT_EQ(CountRows(s, kLine1), 1u) << Show(s);
    if (with_hd(i)) {
      EXPECT_EQ(CountRows(s, kMbrLine), 1u) << Show(s);
      EXPECT_EQ(CountRows(s, kLine2), 0u) << Show(s);
    } else {
      EXPECT_EQ(CountRows(s, kLine2), 1u) << Show(s);
      // The first message comes right before the second.
      for (size_t r = 0; r < s.size(); ++r) {
        if (Trimmed(s[r]) == kLine2) {
          ASSERT_GE(r, 2u);
          EXPECT_EQ(Trimmed(s[r - 2]), kLine1) << Show(s);
        }
      }
    }
  }

  // Without a hard disk a key makes the BIOS boot again: the diskette's
  // program runs a second time and fails the same way.
  std::vector<std::unique_ptr<Qemu>> waiting;
  std::vector<std::string> waiting_names;
  for (size_t i = 0; i < qemus.size(); ++i)
    if (!with_hd(i)) {
      qemus[i]->Key("ret");
      waiting.push_back(std::move(qemus[i]));
      waiting_names.push_back(names[i]);
    }
  std::vector<std::vector<std::string>> again(waiting.size());
  WaitAll(
      waiting, again, [](size_t, const std::vector<std::string>& s) { return CountRows(s, kLine2) >= 2; }, 30s);
  for (size_t i = 0; i < waiting.size(); ++i) {
    SCOPED_TRACE(waiting_names[i]);
    EXPECT_EQ(CountRows(again[i], kLine1), 2u) << Show(again[i]);
    EXPECT_EQ(CountRows(again[i], kLine2), 2u) << Show(again[i]);
  }
}

// The boot program as first drawn up, for the record of why it was mended:
// without a hard disk the failed read leaves the diskette's own sector in
// place, mark and all, and the program starts itself over and over.
TEST(BootProgram, DrawnUpVersionLoopsWithoutHardDisk) {
  if (!QemuInstalled()) GTEST_SKIP() << kQemu << " is not installed";
  TempDir dir;
  std::vector<uint8_t> disk = FormattedDisk({formatcode::k1440, kLayoutNormal});
  // Undo the carry test and the shortened key loop: the code from 0x76 on
  // as drawn up.
  const uint8_t drawn_up_tail[] = {0x26, 0x81, 0x3E, 0xFE, 0x01, 0x55, 0xAA, 0x74, 0x1A, 0xBE, 0xF3, 0x02, 0xE8,
                                   0x19, 0x00, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0x06, 0xB4, 0x00, 0xCD, 0x16, 0xEB,
                                   0xF4, 0xB4, 0x00, 0xCD, 0x16, 0x33, 0xD2, 0xCD, 0x19};
  std::memcpy(&disk[0x76], drawn_up_tail, sizeof drawn_up_tail);
  const std::string image = dir.path + "/old.img";
  format_judges::WriteBytes(image, disk);
  std::vector<std::unique_ptr<Qemu>> qemus;
  qemus.push_back(std::make_unique<Qemu>(image, ""));
  std::vector<std::vector<std::string>> screens(1);
  WaitAll(
      qemus, screens, [](size_t, const std::vector<std::string>& s) { return CountRows(s, kLine1) >= 3; }, 30s);
  EXPECT_GE(CountRows(screens[0], kLine1), 3u) << Show(screens[0]);
  EXPECT_EQ(CountRows(screens[0], kLine2), 0u) << Show(screens[0]);
}

}  // namespace
