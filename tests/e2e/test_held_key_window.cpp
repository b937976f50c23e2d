// Keys held down in the program's window under Xvfb, pressed through the
// XTEST extension, so that the X server repeats them as a keyboard held
// down does and SDL passes the repeats on: Enter, Space or keypad Enter
// held on an image file opens the description dialog once, and the dialog
// stays open until the next press; Down held in the file list moves on as
// the key repeats; Esc held counts as one Esc.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fm_e2e.h"
#include "support/harness.h"
#include "support/png_pixels.h"
#include "support/trevilon_run.h"

namespace fs = std::filesystem;
using fm_test::Differ;

namespace {

using namespace std::chrono_literals;

constexpr unsigned long kXkReturn = 0xFF0D, kXkKpEnter = 0xFF8D, kXkSpace = 0x20, kXkDown = 0xFF54, kXkEscape = 0xFF1B;

// The few Xlib and XTEST calls the test makes, from the libraries SDL's X
// driver runs with (their headers need not be installed).
class X {
 public:
  X() {
    x11_ = dlopen("libX11.so.6", RTLD_NOW);
    xtst_ = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11_ || !xtst_) return;
    Bind(x11_, "XOpenDisplay", open_);
    Bind(x11_, "XCloseDisplay", close_);
    Bind(x11_, "XDefaultRootWindow", root_);
    Bind(x11_, "XQueryTree", tree_);
    Bind(x11_, "XFetchName", name_);
    Bind(x11_, "XFree", free_);
    Bind(x11_, "XSetInputFocus", focus_);
    Bind(x11_, "XSync", sync_);
    Bind(x11_, "XKeysymToKeycode", keycode_);
    Bind(xtst_, "XTestFakeKeyEvent", fake_key_);
  }
  ~X() {
    if (display_) close_(display_);
    if (xtst_) dlclose(xtst_);
    if (x11_) dlclose(x11_);
  }
  X(const X&) = delete;
  X& operator=(const X&) = delete;

  bool Loaded() const {
    return open_ && close_ && root_ && tree_ && name_ && free_ && focus_ && sync_ && keycode_ && fake_key_;
  }
  bool Connect(const std::string& display) {
    display_ = open_(display.c_str());
    return display_ != nullptr;
  }
  // The top window whose title starts with `prefix`; 0 while there is none.
  unsigned long FindWindow(const std::string& prefix) { return Find(root_(display_), prefix, 0); }
  void Focus(unsigned long window) {
    focus_(display_, window, kRevertToParent, 0);
    sync_(display_, 0);
  }
  unsigned Keycode(unsigned long keysym) { return keycode_(display_, keysym); }
  // Down, held for `hold`, up.
  void Press(unsigned keycode, std::chrono::milliseconds hold) {
    fake_key_(display_, keycode, 1, 0);
    sync_(display_, 0);
    std::this_thread::sleep_for(hold);
    fake_key_(display_, keycode, 0, 0);
    sync_(display_, 0);
  }

 private:
  static constexpr int kRevertToParent = 2;
  template <typename F>
  static void Bind(void* lib, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(lib, name));
  }
  unsigned long Find(unsigned long w, const std::string& prefix, int depth) {
    char* title = nullptr;
    if (name_(display_, w, &title) && title) {
      const bool hit = std::string(title).rfind(prefix, 0) == 0;
      free_(title);
      if (hit) return w;
    }
    if (depth > 3) return 0;
    unsigned long root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!tree_(display_, w, &root, &parent, &children, &n)) return 0;
    unsigned long found = 0;
    for (unsigned k = 0; k < n && !found; ++k) found = Find(children[k], prefix, depth + 1);
    if (children) free_(children);
    return found;
  }

  void* x11_ = nullptr;
  void* xtst_ = nullptr;
  void* display_ = nullptr;
  void* (*open_)(const char*) = nullptr;
  int (*close_)(void*) = nullptr;
  unsigned long (*root_)(void*) = nullptr;
  int (*tree_)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned*) = nullptr;
  int (*name_)(void*, unsigned long, char**) = nullptr;
  int (*free_)(void*) = nullptr;
  int (*focus_)(void*, unsigned long, int, unsigned long) = nullptr;
  int (*sync_)(void*, int) = nullptr;
  unsigned char (*keycode_)(void*, unsigned long) = nullptr;
  int (*fake_key_)(void*, unsigned, int, unsigned long) = nullptr;
};

// A child process, ended (if still there) when it goes out of scope.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // The exit code, or -1 when it has not ended within `limit`.
  int Wait(std::chrono::seconds limit) {
    if (pid <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }
};

// A large screen: the pointer, at its centre, stays outside the window and
// moves no mouse of the program.
bool StartXvfb(Child& server, std::string* display) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  server.pid = fork();
  if (server.pid == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2000x1600x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return false;
  *display = ":" + number;
  return true;
}

class HeldKeyWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.Loaded()) GTEST_SKIP() << "no libX11 or libXtst";
    if (!StartXvfb(server, &display)) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(x.Connect(display)) << display;
    c = dir.path + "/c";
    fs::create_directories(c);
  }

  // Starts the program in a window with `script`; false (and a skip) when
  // it runs without one.
  bool StartWindowed(const std::string& script) {
    const std::string script_file = dir.path + "/script.txt", log = dir.path + "/window.log";
    std::ofstream(script_file) << script;
    program.pid = fork();
    if (program.pid == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      const std::string program_dir = dir.path + "/p", mount = "C=" + c;
      execl(testing_support::kTrevilonExe, testing_support::kTrevilonExe, "--scale", "1", "--pacing", "real",
            "--timeout", "20", "--program-dir", program_dir.c_str(), "--mount", mount.c_str(), "--script",
            script_file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int k = 0; k < 200 && !window; ++k) {
      std::this_thread::sleep_for(100ms);
      window = x.FindWindow("Trevilon");
      const std::string said = testing_support::ReadWholeFile(log);
      if (said.find("no display") != std::string::npos || said.find("without window support") != std::string::npos)
        break;
    }
    return window != 0;
  }
  // Waits for the script's screenshot `name`, the sign that the program is
  // where the test presses keys.
  bool WaitForShot(const std::string& name) {
    for (int k = 0; k < 300; ++k) {
      if (fs::exists(Shot(name))) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string Shot(const std::string& name) const { return dir.path + "/" + name + ".png"; }
  std::string Log() const { return testing_support::ReadWholeFile(dir.path + "/window.log"); }

  // Ended in turn: the program, the connection, the server, the files.
  testing_support::TempDir dir;
  Child server;
  X x;
  Child program;
  std::string display, c;
  unsigned long window = 0;
};

TEST_F(HeldKeyWindow, AHeldKeyOpensTheDescriptionDialogOnceAndItStaysOpenUntilTheNextPress) {
  const std::string raw = dir.path + "/raw.img";
  ASSERT_EQ(std::system(("mkfs.fat -C -n SAMPLE " + raw + " 1440 >/dev/null").c_str()), 0);
  std::ofstream(c + "/DISK.IMG", std::ios::binary) << fm_test::PlainImageFile(testing_support::ReadWholeFile(raw), 80);
  const std::string image_before = testing_support::ReadWholeFile(c + "/DISK.IMG");

  const struct {
    const char* name;
    unsigned long keysym;
  } kKeys[] = {{"Enter", kXkReturn}, {"keypad Enter", kXkKpEnter}, {"Space", kXkSpace}};
  constexpr int kShots = 45;  // 150 ms apart
  for (const auto& key : kKeys) {
    SCOPED_TRACE(key.name);
    // The file manager on DISK.IMG (below WORK), then screenshots while the
    // test presses the key.
    fs::create_directories(c + "/WORK");
    std::string script = "wait 300\nclick 320 358\nwait 500\nkey Down\nwait 300\nscreenshot " + Shot("list") + "\n";
    for (int k = 0; k < kShots; ++k) script += "wait 150\nscreenshot " + Shot("s" + std::to_string(k)) + "\n";
    script += "key Esc\nkey Esc\n";
    fs::remove(Shot("list"));
    window = 0;
    if (!StartWindowed(script)) GTEST_SKIP() << "the program runs without a window here: " << Log();
    ASSERT_TRUE(WaitForShot("list")) << Log();
    const unsigned keycode = x.Keycode(key.keysym);
    ASSERT_NE(keycode, 0u);
    x.Focus(window);
    // Held for 2 s (the X server repeats after 660 ms, 25 a second), then
    // a second, short press a second later.
    x.Press(keycode, 2000ms);
    std::this_thread::sleep_for(1000ms);
    x.Press(keycode, 100ms);
    ASSERT_EQ(program.Wait(40s), 0) << Log();

    const auto list = testing_support::PngPixels(Shot("list"));
    std::string seen;  // o: the dialog is open, -: the list shows
    for (int k = 0; k < kShots; ++k) {
      const int differ = Differ(list, testing_support::PngPixels(Shot("s" + std::to_string(k))), 168, 160, 472, 340);
      ASSERT_TRUE(differ == 0 || differ > 5000) << "shot " << k << ": " << differ;
      seen += differ == 0 ? '-' : 'o';
    }
    // Open from the first press to the second, for about 3 s: one stretch.
    const size_t open = seen.find('o'), closed = seen.find('-', open);
    ASSERT_NE(open, std::string::npos) << seen;
    EXPECT_NE(closed, std::string::npos) << "the second press closed it: " << seen;
    EXPECT_GE(closed - open, 10u) << seen;
    EXPECT_EQ(seen.find('o', closed), std::string::npos) << "opened once: " << seen;
    EXPECT_EQ(testing_support::ReadWholeFile(c + "/DISK.IMG"), image_before) << "Cancel leaves the file alone";
  }
}

TEST_F(HeldKeyWindow, DownHeldInTheFileListMovesOnAsTheKeyRepeats) {
  // Fourteen directories: the list shows all of them.
  for (int k = 1; k <= 14; ++k) fs::create_directories(c + "/D" + std::to_string(10 + k));
  std::string reference = "wait 300\nclick 320 358\nwait 500\n";
  for (int k = 0; k < 13; ++k) reference += "key Down\n";
  reference += "wait 300\nscreenshot " + Shot("last") + "\nkey Esc\nkey Esc\n";
  const testing_support::RunResult r = testing_support::HeadlessRun(dir.path).Start(reference, {"--mount", "C=" + c});
  ASSERT_EQ(r.code, 0) << r.out;

  if (!StartWindowed("wait 300\nclick 320 358\nwait 500\nscreenshot " + Shot("first") +
                     "\nwait 4000\nscreenshot " + Shot("held") + "\nkey Esc\nkey Esc\n"))
    GTEST_SKIP() << "the program runs without a window here: " << Log();
  ASSERT_TRUE(WaitForShot("first")) << Log();
  x.Focus(window);
  // 1.5 s: twenty repeats and more, for thirteen steps.
  x.Press(x.Keycode(kXkDown), 1500ms);
  ASSERT_EQ(program.Wait(40s), 0) << Log();
  const auto first = testing_support::PngPixels(Shot("first")), held = testing_support::PngPixels(Shot("held")),
             last = testing_support::PngPixels(Shot("last"));
  // The list's rows: the selection on the last of them, as after thirteen presses.
  EXPECT_GT(Differ(first, held, 130, 138, 496, 380), 1000);
  EXPECT_EQ(Differ(last, held, 130, 138, 496, 380), 0);
}

// Esc twice ends the program: a held Esc is one of the two.
TEST_F(HeldKeyWindow, EscHeldCountsOnce) {
  if (!StartWindowed("wait 300\nscreenshot " + Shot("ready") + "\nwait 15000\n"))
    GTEST_SKIP() << "the program runs without a window here: " << Log();
  ASSERT_TRUE(WaitForShot("ready")) << Log();
  x.Focus(window);
  const unsigned esc = x.Keycode(kXkEscape);
  x.Press(esc, 1500ms);
  ASSERT_EQ(program.Wait(1s), -1) << "still running after the held Esc: " << Log();
  x.Press(esc, 100ms);
  EXPECT_EQ(program.Wait(20s), 0) << "the second press ended it: " << Log();
}

}  // namespace
