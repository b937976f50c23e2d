// The script language and the delivery of its input when the program polls.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"
#include "host/disk_slots.h"
#include "host/script.h"
#include "machine/machine.h"

namespace {

using host::ParseScript;
using host::ScriptCommand;
using Kind = ScriptCommand::Kind;

struct ParseCase {
  const char* line;
  Kind kind;
  uint32_t ms;
  uint8_t ascii, scan;
  int x, y, drive;
  bool on;
  const char* file;
};

TEST(ScriptParse, EveryCommand) {
  const ParseCase cases[] = {
      {"wait 250", Kind::kWait, 250, 0, 0, 0, 0, 0, false, ""},
      {"key Enter", Kind::kKey, 0, 13, 0x1C, 0, 0, 0, false, ""},
      {"KEY esc", Kind::kKey, 0, 27, 0x01, 0, 0, 0, false, ""},
      {"key Tab", Kind::kKey, 0, 9, 0x0F, 0, 0, 0, false, ""},
      {"key Shift+Tab", Kind::kKey, 0, 0, 0x0F, 0, 0, 0, false, ""},
      {"key Space", Kind::kKey, 0, 32, 0x39, 0, 0, 0, false, ""},
      {"key Backspace", Kind::kKey, 0, 8, 0x0E, 0, 0, 0, false, ""},
      {"key Up", Kind::kKey, 0, 0, 0x48, 0, 0, 0, false, ""},
      {"key Down", Kind::kKey, 0, 0, 0x50, 0, 0, 0, false, ""},
      {"key Left", Kind::kKey, 0, 0, 0x4B, 0, 0, 0, false, ""},
      {"key Right", Kind::kKey, 0, 0, 0x4D, 0, 0, 0, false, ""},
      {"key Home", Kind::kKey, 0, 0, 0x47, 0, 0, 0, false, ""},
      {"key End", Kind::kKey, 0, 0, 0x4F, 0, 0, 0, false, ""},
      {"key PgUp", Kind::kKey, 0, 0, 0x49, 0, 0, 0, false, ""},
      {"key PgDn", Kind::kKey, 0, 0, 0x51, 0, 0, 0, false, ""},
      {"key Ins", Kind::kKey, 0, 0, 0x52, 0, 0, 0, false, ""},
      {"key Del", Kind::kKey, 0, 0, 0x53, 0, 0, 0, false, ""},
      {"key F1", Kind::kKey, 0, 0, 0x3B, 0, 0, 0, false, ""},
      {"key F10", Kind::kKey, 0, 0, 0x44, 0, 0, 0, false, ""},
      {"key a", Kind::kKey, 0, 'a', 0x1E, 0, 0, 0, false, ""},
      {"key Q", Kind::kKey, 0, 'Q', 0x10, 0, 0, 0, false, ""},
      {"key 0", Kind::kKey, 0, '0', 0x0B, 0, 0, 0, false, ""},
      {"key #", Kind::kKey, 0, '#', 0x04, 0, 0, 0, false, ""},
      {"key /", Kind::kKey, 0, '/', 0x35, 0, 0, 0, false, ""},
      {"key \xC3\xA9", Kind::kKey, 0, 0x82, 0, 0, 0, 0, false, ""},  // é
      {"move 10 20", Kind::kMove, 0, 0, 0, 10, 20, 0, false, ""},
      {"click 639 479", Kind::kClick, 0, 0, 0, 639, 479, 0, false, ""},
      {"dblclick 5 6", Kind::kDoubleClick, 0, 0, 0, 5, 6, 0, false, ""},
      {"press 1 2", Kind::kPress, 0, 0, 0, 1, 2, 0, false, ""},
      {"release", Kind::kRelease, 0, 0, 0, 0, 0, 0, false, ""},
      {"insert B disk one.img", Kind::kInsert, 0, 0, 0, 0, 0, 1, false, "disk one.img"},
      {"insert b b", Kind::kInsert, 0, 0, 0, 0, 0, 1, false, "b"},
      {"insert A  a b.img  # the second", Kind::kInsert, 0, 0, 0, 0, 0, 0, false, "a b.img"},
      {"key Esc # comment", Kind::kKey, 0, 27, 0x01, 0, 0, 0, false, ""},
      {"key # # the hash key", Kind::kKey, 0, '#', 0x04, 0, 0, 0, false, ""},
      {"wait 5\t# tab before", Kind::kWait, 5, 0, 0, 0, 0, 0, false, ""},
      {"insert a: blank:new.imd", Kind::kInsert, 0, 0, 0, 0, 0, 0, false, "blank:new.imd"},
      {"eject b", Kind::kEject, 0, 0, 0, 0, 0, 1, false, ""},
      {"protect A on", Kind::kProtect, 0, 0, 0, 0, 0, 0, true, ""},
      {"protect B off  # comment", Kind::kProtect, 0, 0, 0, 0, 0, 1, false, ""},
      {"screenshot shots/a.png", Kind::kScreenshot, 0, 0, 0, 0, 0, 0, false, "shots/a.png"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.line);
    host::ScriptParse p = ParseScript(std::string("# heading\n\n") + c.line + "\n");
    ASSERT_EQ(p.error_line, 0) << p.error;
    ASSERT_EQ(p.commands.size(), 1u);
    const ScriptCommand& got = p.commands[0];
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.line, 3);
    EXPECT_EQ(got.ms, c.ms);
    EXPECT_EQ(got.ascii, c.ascii);
    EXPECT_EQ(got.scan, c.scan);
    EXPECT_EQ(got.x, c.x);
    EXPECT_EQ(got.y, c.y);
    EXPECT_EQ(got.drive, c.drive);
    EXPECT_EQ(got.on, c.on);
    EXPECT_EQ(got.file, c.file);
  }
}

TEST(ScriptParse, TypeGivesOneKeyPerCharacterKeepingBlanks) {
  host::ScriptParse p = ParseScript("type A b#\xC3\xBC\r\n");
  ASSERT_EQ(p.error_line, 0) << p.error;
  std::vector<std::pair<uint8_t, uint8_t>> keys;
  for (const auto& c : p.commands) {
    EXPECT_EQ(c.kind, Kind::kKey);
    EXPECT_EQ(c.line, 1);
    keys.push_back({c.ascii, c.scan});
  }
  std::vector<std::pair<uint8_t, uint8_t>> want = {{'A', 0x1E}, {' ', 0x39}, {'b', 0x30}, {'#', 0x04}, {0x81, 0}};
  EXPECT_EQ(keys, want);
}

TEST(ScriptParse, MalformedLinesNameTheirLine) {
  struct Bad {
    const char* text;
    int line;
    const char* message_part;
  };
  const Bad cases[] = {
      {"jump 3\n", 1, "unknown command 'jump'"},
      {"wait 10\nwait\n", 2, "wait MS"},
      {"wait -5\n", 1, "milliseconds"},
      {"# x\nwait 1s\n", 2, "milliseconds"},
      {"key\n", 1, "key name"},
      {"wait 1\n\nkey F13\n", 3, "unknown key 'F13'"},
      {"key ab\n", 1, "unknown key"},
      {"type\n", 1, "text"},
      {"click 640 10\n", 1, "0 to 639"},
      {"move 10\n", 1, "move X Y"},
      {"press 1 480\n", 1, "0 to 639"},
      {"release now\n", 1, "release"},
      {"insert C x.img\n", 1, "A or B"},
      {"insert A\n", 1, "insert A|B FILE"},
      {"eject\n", 1, "eject A|B"},
      {"protect A maybe\n", 1, "on or off"},
      {"screenshot\n", 1, "screenshot FILE"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    host::ScriptParse p = ParseScript(c.text);
    EXPECT_EQ(p.error_line, c.line);
    EXPECT_NE(p.error.find(c.message_part), std::string::npos) << p.error;
    EXPECT_TRUE(p.commands.empty());
  }
}

TEST(ScriptParse, ByteOrderMarkIsSkipped) {
  host::ScriptParse p = ParseScript("\xEF\xBB\xBFkey Esc\r\nkey Enter\n");
  ASSERT_EQ(p.error_line, 0) << p.error;
  ASSERT_EQ(p.commands.size(), 2u);
  EXPECT_EQ(p.commands[0].ascii, 27);
}

TEST(ScriptParse, BadBytesShowAsEscapesAndLongLinesAsAPrefix) {
  host::ScriptParse nul = ParseScript(std::string("key\0 Esc\n", 9));
  EXPECT_EQ(nul.error, "unknown command 'key\\x00'");
  host::ScriptParse bom_late = ParseScript("wait 1\n\xEF\xBB\xBFkey Esc\n");
  EXPECT_EQ(bom_late.error_line, 2);
  EXPECT_NE(bom_late.error.find("'\xEF\xBB\xBFkey'"), std::string::npos) << bom_late.error;
  // A long bad word is quoted by its first characters only.
  host::ScriptParse long_word = ParseScript("key " + std::string(3000, 'x') + "\n");
  EXPECT_EQ(long_word.error, "unknown key '" + std::string(32, 'x') + "'...");
}

TEST(ScriptParse, LinesAndScriptsAreBounded) {
  // A line as long as allowed works; one more character is refused with a
  // short quote, whatever the command.
  std::string longest = "type " + std::string(host::kMaxScriptLine - 5, 'a');
  host::ScriptParse ok = ParseScript("wait 1\n" + longest + "\n");
  ASSERT_EQ(ok.error_line, 0) << ok.error;
  EXPECT_EQ(ok.commands.size(), host::kMaxScriptLine - 5 + 1);
  host::ScriptParse bad = ParseScript("wait 1\n" + longest + "a\n");
  EXPECT_EQ(bad.error_line, 2);
  EXPECT_NE(bad.error.find("longer than"), std::string::npos);
  EXPECT_LT(bad.error.size(), 100u);
  EXPECT_TRUE(bad.commands.empty());
  // Many lines each within the bound: the whole script is bounded too.
  std::string line = "type " + std::string(1000, 'b') + "\n";
  std::string big;
  while (big.size() <= host::kMaxScriptBytes) big += line;
  host::ScriptParse too_big = ParseScript(big);
  EXPECT_GT(too_big.error_line, 1);
  EXPECT_NE(too_big.error.find("past"), std::string::npos) << too_big.error;
  EXPECT_TRUE(too_big.commands.empty());
}

// A machine with a script attached, polled as the program would.
class Delivery : public ::testing::Test {
 protected:
  void Load(const std::string& text, std::optional<uint32_t> timeout = std::nullopt) {
    host::ScriptParse p = ParseScript(text);
    ASSERT_EQ(p.error_line, 0) << p.error;
    runner.reset();  // its hooks go before the next runner's come
    runner = std::make_unique<host::ScriptRunner>(m, disks, p.commands, timeout);
    runner->notify = [this](int line, const std::string& msg) { notes.push_back(std::to_string(line) + ": " + msg); };
    m.on_idle = [this] { runner->OnIdle(); };
  }
  // The time-out's host clock made the virtual one, for tests that measure
  // the time-out against what the program did.
  void HostTimeIsVirtual() {
    runner->wall_clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(int64_t(m.clock.Now()))); };
  }
  // INT 16h AH=1: the key waiting, or 0.
  uint16_t PeekKey() {
    platform::Regs r;
    r.ax = 0x0100;
    m.Int(0x16, r);
    return r.zero ? 0 : r.ax;
  }
  uint16_t TakeKey() {
    platform::Regs r;
    r.ax = 0x0000;
    m.Int(0x16, r);
    return r.ax;
  }
  platform::Regs ReadMouse() {
    platform::Regs r;
    r.ax = 3;
    m.Int(0x33, r);
    return r;
  }
  // What a program waiting for the user does once: read the mouse, find no
  // key, idle.
  void WaitOnce() {
    ReadMouse();
    PeekKey();
    m.Idle();
  }
  // Two rounds of that loop: from here on the program counts as waiting.
  void Wait() {
    WaitOnce();
    WaitOnce();
  }

  machine::Machine m{machine::MachineConfig{}};
  host::DiskSlots disks{m};
  std::unique_ptr<host::ScriptRunner> runner;
  std::vector<std::string> notes;
};

TEST_F(Delivery, KeysWaitUntilTheProgramHasFoundTheKeyboardEmptyAndIdled) {
  Load("key a\nkey Enter\n");
  // A flush of type-ahead ends at its first empty poll: a few polls in a
  // row with no idle pass get nothing.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(PeekKey(), 0) << i;
  // A program that keeps finding nothing is waiting: the machine idles it
  // after eight empty polls, and two such rounds are the waiting loop.
  int polls = 7;
  uint16_t key = 0;
  while (polls < 40 && key == 0) {
    key = PeekKey();
    ++polls;
  }
  EXPECT_EQ(key, 0x1E61);
  EXPECT_EQ(polls, 17);
  // The key stays until taken; the next one is not pushed behind it.
  EXPECT_EQ(PeekKey(), 0x1E61);
  EXPECT_EQ(m.keyboard.Count(), 1u);
  EXPECT_EQ(TakeKey(), 0x1E61);
  EXPECT_EQ(PeekKey(), 0);
  m.Idle();
  EXPECT_EQ(PeekKey(), 0) << "one round of the loop is not yet waiting";
  m.Idle();
  EXPECT_EQ(PeekKey(), 0x1C0D);
  EXPECT_EQ(TakeKey(), 0x1C0D);
  EXPECT_TRUE(runner->Done());
}

// A prompt that opens with a beep: the flush before it, the beep's delay
// (idle passes, no polls), then the flush of type-ahead and the loop. The
// next key must reach the loop, not the flush that would throw it away.
TEST_F(Delivery, AKeyAfterABeepReachesTheLoopNotTheFlush) {
  Load("key Tab\nkey Enter\n");
  uint16_t key = 0;
  for (int i = 0; i < 4 && key == 0; ++i) {
    WaitOnce();
    key = PeekKey();
  }
  ASSERT_EQ(key, 0x0F09);
  EXPECT_EQ(TakeKey(), 0x0F09);
  ReadMouse();
  EXPECT_EQ(PeekKey(), 0);
  for (int i = 0; i < 4; ++i) m.Idle();  // the beep
  ReadMouse();
  EXPECT_EQ(PeekKey(), 0) << "the flush after the beep";
  for (int i = 0; i < 4 && key != 0x1C0D; ++i) {
    WaitOnce();
    key = PeekKey();
  }
  EXPECT_EQ(key, 0x1C0D);
  EXPECT_TRUE(runner->Done());
}

// Work started by a key (a delete on a diskette): the program flushes,
// then idles while the drive works, polling nothing. The screenshot waits
// until it is back in its loop.
TEST_F(Delivery, AScreenshotWaitsForWorkThatIdlesWithoutPolling) {
  Load("key Enter\nscreenshot after.png\n");
  bool work_done = false;
  std::vector<bool> done_at_shot;
  runner->screenshot = [&](const std::string&) {
    done_at_shot.push_back(work_done);
    return std::string();
  };
  while (PeekKey() == 0) WaitOnce();
  TakeKey();
  ReadMouse();
  PeekKey();
  for (int i = 0; i < 10; ++i) {
    m.Idle();
    m.RunFor(3 * machine::kMillisecond);
  }
  work_done = true;
  EXPECT_TRUE(done_at_shot.empty());
  Wait();
  EXPECT_EQ(done_at_shot, std::vector<bool>{true});
}

TEST_F(Delivery, AWaitLetsVirtualTimePassFirst) {
  Load("wait 500\nkey x\n");
  machine::Nanos start = m.clock.Now();
  uint16_t key = 0;
  for (int i = 0; i < 10000 && key == 0; ++i) {
    key = PeekKey();
    if (key == 0) m.Idle();
  }
  EXPECT_EQ(key, 0x2D78);
  EXPECT_GE(m.clock.Now() - start, 500 * machine::kMillisecond);
  EXPECT_LT(m.clock.Now() - start, 700 * machine::kMillisecond);
}

TEST_F(Delivery, ClickIsHeldUntilReadDownThenReleasedUntilReadUp) {
  Load("click 100 200\nkey Esc\n");
  platform::Regs r = ReadMouse();
  EXPECT_EQ(r.bx, 0);
  Wait();
  r = ReadMouse();  // the program waits: the press is handed over now
  EXPECT_EQ(r.bx, 0);
  // However long the program takes, the button stays down until it reads it.
  m.RunFor(200 * machine::kMillisecond);
  r = ReadMouse();
  EXPECT_EQ(r.bx, 1);
  EXPECT_EQ(r.cx, 100);
  EXPECT_EQ(r.dx, 200);
  EXPECT_FALSE(runner->Done());
  r = ReadMouse();
  EXPECT_EQ(r.bx, 0);
  EXPECT_EQ(PeekKey(), 0);  // the key after it waits for the program to wait again
  Wait();
  EXPECT_EQ(PeekKey(), 0x011B);
}

TEST_F(Delivery, DoubleClickGivesTwoPressesReadInTurn) {
  Load("dblclick 3 4\n");
  Wait();
  std::vector<uint16_t> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(ReadMouse().bx);
  EXPECT_EQ(seen, (std::vector<uint16_t>{0, 1, 0, 1, 0, 0}));
  EXPECT_TRUE(runner->Done());
}

TEST_F(Delivery, DragPressesMovesAndReleases) {
  Load("press 10 10\nmove 50 60\nrelease\n");
  Wait();
  ReadMouse();
  platform::Regs r = ReadMouse();
  EXPECT_EQ(r.bx, 1);
  EXPECT_EQ(r.cx, 10);
  EXPECT_FALSE(runner->Done());
  r = ReadMouse();  // moved and released once the press had been read
  EXPECT_EQ(r.cx, 50);
  EXPECT_EQ(r.dx, 60);
  EXPECT_EQ(r.bx, 0);
  EXPECT_TRUE(runner->Done());
}

TEST_F(Delivery, DiskCommandsAndScreenshots) {
  testing_support::TempDir dir;
  std::string img = dir.path + "/new.img";
  std::vector<std::string> shots;
  Load("insert B blank:" + img + "\nprotect B on\nscreenshot " + dir.path +
       "/s.png\ninsert A /nonexistent/x.img\neject B\nkey q\n");
  runner->screenshot = [&](const std::string& f) {
    shots.push_back(f + (disks.File(1) == img ? " with B" : ""));
    EXPECT_TRUE(m.drive_b.Medium() && m.drive_b.Medium()->WriteProtected());
    return std::string();
  };
  m.Idle();
  EXPECT_TRUE(shots.empty()) << "the program has not waited for input yet";
  WaitOnce();
  EXPECT_TRUE(shots.empty()) << "one round of its loop is not yet waiting";
  WaitOnce();
  EXPECT_EQ(disks.File(1), img);
  // A disk change is input the program may act on: what follows waits for
  // it to wait again.
  EXPECT_TRUE(shots.empty());
  Wait();
  EXPECT_EQ(shots, std::vector<std::string>{dir.path + "/s.png with B"});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("4: /nonexistent/x.img", 0), 0u) << notes[0];
  EXPECT_EQ(disks.File(1), img);
  Wait();
  EXPECT_TRUE(disks.File(1).empty());
  EXPECT_FALSE(runner->Done());  // the key waits for a poll
}

TEST_F(Delivery, ScreenshotAfterAKeyWaitsUntilTheProgramHasHandledIt) {
  Load("key x\nscreenshot after.png\n");
  std::vector<size_t> keys_at_shot;
  runner->screenshot = [&](const std::string&) {
    keys_at_shot.push_back(m.keyboard.Count());
    return std::string();
  };
  for (int i = 0; i < 4 && m.keyboard.Empty(); ++i) WaitOnce();
  ASSERT_FALSE(m.keyboard.Empty());
  // However long the key waits in the buffer, no picture is taken of a
  // program that has not read it.
  for (int i = 0; i < 5; ++i) m.Idle();
  EXPECT_TRUE(keys_at_shot.empty());
  EXPECT_EQ(TakeKey(), 0x2D78);
  // Handling it: the screenshot still waits until the program waits again.
  m.Idle();
  EXPECT_TRUE(keys_at_shot.empty());
  WaitOnce();
  WaitOnce();
  EXPECT_EQ(keys_at_shot, std::vector<size_t>{0});
  EXPECT_TRUE(runner->Done());
}

TEST_F(Delivery, TimeoutCountsFromTheProgramWaitingAfterTheScript) {
  for (uint32_t timeout : {0u, 2u}) {
    SCOPED_TRACE(timeout);
    Load("key z\n", timeout);
    HostTimeIsVirtual();
    machine::Nanos delivered = 0;
    int code = -1;
    try {
      for (int i = 0; i < 1000000; ++i) {
        if (PeekKey() != 0) {
          TakeKey();
          delivered = m.clock.Now();
        }
        m.Idle();
      }
    } catch (const host::RunEnded& e) {
      code = e.code;
    }
    EXPECT_EQ(code, 124);
    EXPECT_GT(delivered, 0u) << "the last key is taken before the time-out";
    // Two empty polls and an idle pass (a timer tick each) make it wait.
    EXPECT_GE(m.clock.Now() - delivered, timeout * machine::kSecond);
    EXPECT_LT(m.clock.Now() - delivered, timeout * machine::kSecond + 250 * machine::kMillisecond);
  }
}

TEST_F(Delivery, AProgramAtWorkThatLooksForEscNowAndThenIsNotTimedOut) {
  Load("key z\n", 2);
  HostTimeIsVirtual();
  int code = -1;
  machine::Nanos work_end = 0;
  try {
    while (PeekKey() == 0) WaitOnce();
    TakeKey();
    // Ten seconds of work, a look at the keyboard every 300 ms.
    for (int i = 0; i < 33; ++i) {
      m.RunFor(300 * machine::kMillisecond);
      PeekKey();
    }
    work_end = m.clock.Now();
    for (int i = 0; i < 1000; ++i) WaitOnce();
  } catch (const host::RunEnded& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 124);
  ASSERT_GT(work_end, 0u) << "timed out during the work";
  EXPECT_GE(m.clock.Now() - work_end, 2 * machine::kSecond);
  EXPECT_LT(m.clock.Now() - work_end, 2 * machine::kSecond + 250 * machine::kMillisecond);
}

// The time-out is host time: a program whose clock races ahead while it
// waits (warp pacing) is not ended by its own clock, only by the host's.
TEST_F(Delivery, TimeoutCountsHostTimeNotTheVirtualClock) {
  Load("key z\n", 2);
  std::chrono::steady_clock::time_point host{};
  runner->wall_clock = [&] { return host; };
  int code = -1;
  machine::Nanos waited = 0;
  try {
    while (PeekKey() == 0) WaitOnce();
    TakeKey();
    const machine::Nanos start = m.clock.Now();
    // A minute of the program's time, no host time.
    while (m.clock.Now() - start < 60 * machine::kSecond) WaitOnce();
    waited = m.clock.Now() - start;
    host += std::chrono::milliseconds(1999);
    for (int i = 0; i < 5; ++i) WaitOnce();
    host += std::chrono::milliseconds(1);
    WaitOnce();
  } catch (const host::RunEnded& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 124);
  EXPECT_GE(waited, 60 * machine::kSecond) << "ended by the virtual clock";
  EXPECT_EQ(host, std::chrono::steady_clock::time_point(std::chrono::seconds(2)));
}

// Answers the host gives for nobody that only lead the program back to the
// same wait do not start the count again: the run ends once the time is up
// however often they come. Work that moves on after them does start it
// again, and so do a person's keys.
TEST_F(Delivery, AnswersThatLeadNowhereDoNotHoldOffTheTimeout) {
  enum Then { kNothing, kProgress, kTyped };
  for (Then then : {kNothing, kProgress, kTyped}) {
    SCOPED_TRACE(then);
    Load("key z\n", 5);
    std::chrono::steady_clock::time_point host{};
    runner->wall_clock = [&] { return host; };
    int code = -1, rounds = 0;
    try {
      while (PeekKey() == 0) WaitOnce();
      TakeKey();
      for (; rounds < 40; ++rounds) {
        Wait();
        host += std::chrono::milliseconds(100);
        WaitOnce();
        if (then == kTyped) runner->Type({{13, 0x1C}});
        else runner->Answer({{13, 0x1C}});  // OK, pressed by the host
        while (PeekKey() == 0) WaitOnce();
        ASSERT_EQ(TakeKey(), 0x1C0D);
        // Five seconds of disk work that finds no disk, looking for Esc.
        for (int i = 0; i < 16; ++i) {
          m.RunFor(300 * machine::kMillisecond);
          host += std::chrono::milliseconds(300);
          PeekKey();
          if (then == kProgress) runner->NoteProgress();
        }
      }
    } catch (const host::RunEnded& e) {
      code = e.code;
    }
    if (then == kNothing) {
      EXPECT_EQ(code, 124);
      // The count began at the first wait: the wait near 5.0 s is short of
      // five seconds, the next one is not.
      EXPECT_EQ(rounds, 2) << "ends at the first wait past five seconds";
    } else {
      EXPECT_EQ(code, -1);
      EXPECT_EQ(rounds, 40);
    }
  }
}

}  // namespace
