// Boots disk images in QEMU (SeaBIOS) and reads the 80 x 25 text screen
// through its monitor: the judge of what a diskette's boot program does.
//
// Use: if (!qemu_boot::QemuInstalled()) GTEST_SKIP();
//   std::vector<std::unique_ptr<qemu_boot::Qemu>> q; q.push_back(std::make_unique<qemu_boot::Qemu>(floppy, hd));
//   qemu_boot::WaitAll(q, screens, done, 30s);   // several machines at once
// MarkerHardDisk() is a hard disk whose boot record says it ran (kMbrLine).
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qemu_boot {

using namespace std::chrono_literals;

inline const char* const kQemu = "qemu-system-i386";

inline bool QemuInstalled() { return std::system((std::string("command -v ") + kQemu + " >/dev/null 2>&1").c_str()) == 0; }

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

inline std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

inline size_t CountRows(const std::vector<std::string>& screen, const std::string& text) {
  size_t n = 0;
  for (const auto& row : screen) n += Trimmed(row) == text;
  return n;
}

inline std::string Show(const std::vector<std::string>& screen) {
  std::string s;
  for (const auto& row : screen) s += "|" + Trimmed(row) + "\n";
  return s;
}

inline const std::string kLine1 = "Non-system-disk formatted with Trevilon 2.0. Booting from harddisk.";
inline const std::string kLine2 = "Harddiskboot failed. Insert system disk and press a key.";
inline const std::string kMbrLine = "HD-MBR-RUNNING CS=0 DL=80";

// A hard disk whose master boot record prints what it was started with:
// CS=0 when entered at 0000:7C00 (X otherwise) and the drive in DL.
inline std::vector<uint8_t> MarkerHardDisk() {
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

// Polls every QEMU until `done` holds for its screen or time runs out.
inline void WaitAll(std::vector<std::unique_ptr<Qemu>>& qemus, std::vector<std::vector<std::string>>& screens,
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

}  // namespace qemu_boot
