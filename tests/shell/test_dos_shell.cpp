// The DOS shell and the user command lines: placeholder replacement, values
// turned into quoted host words, and the run itself with the host side
// standing in (a recording runner), through the real program start.
#include "shell/dos_shell.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "config/language_file.h"
#include "config/messages.h"
#include "state/settings_state.h"
#include "fdc/fdc_driver.h"
#include "support/program_dir.h"
#include "frame/startup.h"
#include "gui/graphics.h"
#include "support/harness.h"
#include "host/command_runner.h"
#include "host/disk_slots.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "support/program_start.h"
#include "screens/main_screen.h"
#include "store/memory_manager.h"

using testing_support::ProgramHarness;
using namespace trevilon;

namespace {

struct SubstituteCase {
  const char* text;
  const char* placeholder;
  const char* value;
  const char* expected;
};

class SubstituteTest : public ::testing::TestWithParam<SubstituteCase> {};

TEST_P(SubstituteTest, ReplacesTheFirstOccurrenceOrItsUpperCaseForm) {
  const auto& c = GetParam();
  std::string text = c.text;
  SubstitutePlaceholder(text, c.placeholder, c.value);
  EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubstituteTest,
    ::testing::Values(SubstituteCase{"COPY %d*.* C:\\ %D", "%d", "A:", "COPY A:*.* C:\\ %D"},
                      SubstituteCase{"COPY %D*.*", "%d", "A:", "COPY A:*.*"},
                      SubstituteCase{"%d %d", "%d", "B:", "B: %d"},
                      SubstituteCase{"echo %e", "%f", "x", "echo %e"},
                      SubstituteCase{"%e", "%e", "255", "255"}));

TEST(Substitute, KeepsAtMost255Characters) {
  std::string text = "%f" + std::string(250, 'x');
  SubstitutePlaceholder(text, "%f", std::string(20, 'y'));
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text.substr(0, 20), std::string(20, 'y'));
}

// What /bin/sh makes of `words`: one line per argument.
std::vector<std::string> ShellArguments(const std::string& words) {
  std::string cmd = "printf '<%s>\\n' " + words;
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::string all;
  while (size_t n = fread(buf, 1, sizeof buf, p)) all.append(buf, n);
  pclose(p);
  size_t at = 0;
  while (at < all.size()) {
    size_t nl = all.find(">\n", at);
    if (nl == std::string::npos) break;
    out.push_back(all.substr(at + 1, nl - at - 1));
    at = nl + 2;
  }
  return out;
}

TEST(ShellQuote, EveryValueArrivesAsOneArgumentAndRunsNothing) {
  testing_support::TempDir dir;
  std::string marker = dir.path + "/ran";
  for (std::string v : {std::string("plain"), std::string("two words"), std::string("it's \"quoted\""),
                        std::string("$HOME $(touch ") + marker + ")", std::string("a;touch ") + marker,
                        std::string("`touch ") + marker + "`", std::string("50% %d %W\\n"), std::string(""),
                        std::string("-n"), std::string("*"), std::string("tab\there\nnewline")}) {
    auto args = ShellArguments(ShellQuote(v));
    ASSERT_EQ(args.size(), 1u) << v;
    EXPECT_EQ(args[0], v);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ShellQuote, AValueHoldsNoPlaceholderOfItsOwn) {
  std::string line = "cp %f %e";
  SubstituteCommandValue(line, "%f", "x%e%W.img", CommandValue::kText);
  SubstituteCommandValue(line, "%e", "0", CommandValue::kText);
  EXPECT_EQ(line.find("%e"), std::string::npos);
  EXPECT_EQ(line.find("%W"), std::string::npos);
  auto args = ShellArguments(line.substr(3));
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "x%e%W.img");
  EXPECT_EQ(args[1], "0");
}

// The program started as far as its main loop, in a program directory with
// the shipped files; the host side of the facility records what it is asked.
class RunTest : public ::testing::Test {
 protected:
  explicit RunTest(bool with_comspec = true) : h_(Config(dir_.path, with_comspec)) {
    m().swap_run.run = [this](const machine::SwapRunRequest& r) {
      Seen s;
      s.request = r;
      s.video_mode = m().vga.Mode();
      s.timer_vector_is_systems = m().cpu.Vector(0x08) == OldTimerVector;
      s.xms_blocks = m().xms.HandleCount();
      s.console = h_.console;
      seen_.push_back(s);
      if (after_run_) after_run_();
      return exit_code_;
    };
    h_.Run([] { testing_support::StartToMainScreen(); });
  }
  ~RunTest() override { RestoreInterruptVectors(); }

  static machine::MachineConfig Config(const std::string& dir, bool with_comspec) {
    machine::MachineConfig c = testing_support::WithProgramDir(dir);
    std::filesystem::create_directory(dir + "/Disks");
    if (!with_comspec) c.dos.environment = {"PATH=C:\\"};
    return c;
  }
  machine::Machine& m() { return *h_.machine; }
  // A key arrives `ms` from now.
  void KeyIn(uint64_t ms) {
    m().clock.ScheduleIn(ms * machine::kMillisecond, [this] { m().keyboard.Push(13, 0x1C); });
  }

  struct Seen {
    machine::SwapRunRequest request;
    uint8_t video_mode = 0;
    bool timer_vector_is_systems = false;
    size_t xms_blocks = 0;
    std::string console;
  };
  testing_support::TempDir dir_;
  ProgramHarness h_;
  std::vector<Seen> seen_;
  int exit_code_ = 0;
  std::function<void()> after_run_;
};

TEST_F(RunTest, DosShellRunsTheInterpreterInTextModeAndComesBackToTheMainScreen) {
  std::vector<uint8_t> before(640 * 480), after(640 * 480);
  m().vga.RenderIndexed(before.data());
  ASSERT_FALSE(h_.Run([] { DosShell(); }).has_value());
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].request.program, "C:\\COMMAND.COM");
  EXPECT_EQ(seen_[0].request.arguments, "");
  EXPECT_EQ(seen_[0].video_mode, 0x03);
  EXPECT_TRUE(seen_[0].timer_vector_is_systems);
  EXPECT_NE(seen_[0].console.find(std::string(kShellTitle) + "\r\n"), std::string::npos);
  // Back: graphics, hooks, the main screen as it was.
  EXPECT_EQ(m().vga.Mode(), 0x12);
  EXPECT_NE(m().cpu.Vector(0x08), OldTimerVector);
  EXPECT_FALSE(m().vga.ScreenOff());
  m().vga.RenderIndexed(after.data());
  EXPECT_EQ(before, after);
}

TEST_F(RunTest, ModeOneGivesTheExtendedStoreBackAndModeThreeKeepsIt) {
  ASSERT_TRUE(XmsInUse);
  ASSERT_EQ(m().xms.HandleCount(), 1u);
  uint16_t handle = XmsHandle;
  h_.Run([] { RunDosCommand("t", "/C true", kInitAfterCopyProgram); });
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].xms_blocks, 1u);
  EXPECT_EQ(XmsHandle, handle);
  h_.Run([] { RunDosCommand("t", "/C true", kInitAfterProgram); });
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[1].xms_blocks, 0u);
  EXPECT_EQ(m().xms.HandleCount(), 1u);
  EXPECT_TRUE(XmsInUse);  // a new store afterwards
}

TEST_F(RunTest, WaitPlaceholderIsTakenOutOfCommandAndTitleAndWaitsForAKey) {
  after_run_ = [this] { KeyIn(2000); };
  machine::Nanos start = m().clock.Now();
  h_.Run([] { RunDosCommand("zip %W", "/C zip a: %W", kInitAfterProgram); });
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].request.arguments, "/C zip a: ");
  EXPECT_NE(seen_[0].console.find("zip \r\n"), std::string::npos);
  EXPECT_GE(m().clock.Now() - start, 2000 * machine::kMillisecond);
}

TEST_F(RunTest, LowerCaseWaitIsPassedOnAndDoesNotWait) {
  after_run_ = [this] { KeyIn(5000); };
  machine::Nanos start = m().clock.Now();
  h_.Run([] { RunDosCommand("x", "/C echo %w", kInitAfterProgram); });
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].request.arguments, "/C echo %w");
  EXPECT_LT(m().clock.Now() - start, 5000 * machine::kMillisecond);
}

TEST_F(RunTest, AnInterpreterThatCannotStartIsReportedAndAKeyAwaited) {
  exit_code_ = machine::SwapRun::kCannotRun;
  KeyIn(1000);
  LastError = 7;
  h_.Run([] { DosShell(); });
  EXPECT_NE(h_.console.find("\r\n\r\nCould not execute COMMAND.COM\r\n"), std::string::npos) << h_.console;
  EXPECT_EQ(LastError, 7);
  EXPECT_EQ(m().vga.Mode(), 0x12);
}

TEST_F(RunTest, CommandButtonNamesSurviveTheReload) {
  platform::FarPtr slot = LanguageSlot(kCommandButtonKey + 2);
  ASSERT_FALSE(slot.IsNull());
  platform::WriteLengthText(slot.seg, slot.off, "Backup");
  h_.Run([] { DosShell(); });
  EXPECT_EQ(FarText(LanguageSlot(kCommandButtonKey + 2)), "Backup");
}

TEST_F(RunTest, ALongCommandArrivesWhole) {
  std::string line = "/C echo " + std::string(300, 'x') + " end";
  h_.Run([&] { RunDosCommand("long", line, kInitAfterProgram); });
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].request.arguments, line);
}

TEST_F(RunTest, DosPathsBecomeQuotedHostPaths) {
  std::string line = "ls %p %d %f %e";
  std::string expected_dir = std::filesystem::canonical(dir_.path).string();
  h_.Run([&] {
    SubstituteCommandValue(line, "%p", "C:\\DISKS", CommandValue::kDosPath);
    SubstituteCommandValue(line, "%d", "A:", CommandValue::kDrive);
    SubstituteCommandValue(line, "%f", "C:\\DISKS\\NEW.IMG", CommandValue::kDosPath);
    SubstituteCommandValue(line, "%e", "0", CommandValue::kText);
  });
  auto args = ShellArguments(line.substr(3));
  ASSERT_EQ(args.size(), 4u) << line;
  EXPECT_EQ(args[0], expected_dir + "/Disks");
  EXPECT_EQ(args[1], "A:");
  EXPECT_EQ(args[2], expected_dir + "/Disks/NEW.IMG");
  EXPECT_EQ(args[3], "0");
  std::string drive = "%d";
  h_.Run([&] { SubstituteCommandValue(drive, "%d", "C:", CommandValue::kDrive); });
  EXPECT_EQ(ShellArguments(drive), std::vector<std::string>{expected_dir});
  std::string floppy = "%f";
  h_.Run([&] { SubstituteCommandValue(floppy, "%f", "B:\\DIR\\F.TXT", CommandValue::kDosPath); });
  EXPECT_EQ(ShellArguments(floppy), std::vector<std::string>{"b:/DIR/F.TXT"});
  // A name no DOS directory can hold is passed as typed, still one word.
  std::string odd = "%f";
  std::string name = "C:\\a b'c$(touch " + dir_.path + "/ran);`touch " + dir_.path + "/ran`.img";
  h_.Run([&] { SubstituteCommandValue(odd, "%f", name, CommandValue::kDosPath); });
  EXPECT_EQ(ShellArguments(odd), std::vector<std::string>{name});
  EXPECT_FALSE(std::filesystem::exists(dir_.path + "/ran"));
}

TEST_F(RunTest, ACommandLineRunsAsTypedWithEveryValueOneQuotedWord) {
  host::DiskSlots disks(m());
  host::CommandRunner shell(m(), disks, "/bin/sh", false);
  m().swap_run.run = [&](const machine::SwapRunRequest& r) { return shell.Run(r); };
  std::string name = "C:\\DISKS\\it's \"$HOME\";`touch ran`$(touch ran).img";
  CommandLines[1] = "printf '<%s>\\n' %f %d %e > Out.txt";
  bool ran = false;
  h_.Run([&] {
    ran = RunCommandLine(2, {{"%f", name, CommandValue::kDosPath}, {"%d", "C:", CommandValue::kDrive},
                             {"%e", "255", CommandValue::kText}},
                         kInitAfterProgram);
  });
  EXPECT_TRUE(ran);
  std::string dir = std::filesystem::canonical(dir_.path).string();
  // The host got the line as typed (Out.txt, not OUT.TXT).
  EXPECT_EQ(testing_support::ReadWholeFile(dir_.path + "/Out.txt"), "<" + name + ">\n<" + dir + ">\n<255>\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path + "/ran"));
  EXPECT_EQ(m().vga.Mode(), 0x12);
  // No command chosen, or an empty line: nothing runs.
  CommandLines[2].clear();
  h_.Run([&] { ran = RunCommandLine(0, {}, kInitAfterProgram) || RunCommandLine(3, {}, kInitAfterProgram); });
  EXPECT_FALSE(ran);
}

TEST_F(RunTest, ALanguageFileGoneDuringTheCommandEndsTheProgramWithItsMessage) {
  after_run_ = [this] { std::filesystem::remove(dir_.path + "/TREVILON.LNG"); };
  auto code = h_.Run([] { DosShell(); });
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(h_.console.find(MessageText(67)), std::string::npos) << h_.console;
  // The hooks were taken off before the command and stay off.
  EXPECT_EQ(m().cpu.Vector(0x08), OldTimerVector);
  EXPECT_EQ(m().cpu.Vector(0x0E), OldDisketteVector);
}

class RunWithoutComspecTest : public RunTest {
 protected:
  RunWithoutComspecTest() : RunTest(false) {}
};

TEST_F(RunWithoutComspecTest, NoComspecIsReportedAndTheMainScreenComesBack) {
  KeyIn(1000);
  h_.Run([] { DosShell(); });
  EXPECT_TRUE(seen_.empty());
  EXPECT_NE(h_.console.find("Could not execute COMMAND.COM"), std::string::npos);
  EXPECT_EQ(m().vga.Mode(), 0x12);
}

}  // namespace
