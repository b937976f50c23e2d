// The host side of the command interpreter: the shell's arguments, its
// environment and directory, the disks handed to it and taken back, in the
// caller's terminal and on the text screen, with a real /bin/sh and mtools.
#include "host/command_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/harness.h"
#include "host/disk_slots.h"
#include "host/script.h"

namespace fs = std::filesystem;

namespace {

struct ArgvCase {
  const char* arguments;
  std::vector<std::string> argv;
};

class ShellArgvTest : public ::testing::TestWithParam<ArgvCase> {};

TEST_P(ShellArgvTest, DosArgumentTextBecomesShellArguments) {
  EXPECT_EQ(host::ShellArgv("/bin/sh", GetParam().arguments), GetParam().argv);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellArgvTest,
    ::testing::Values(ArgvCase{"", {"/bin/sh"}}, ArgvCase{"/C mdir a:", {"/bin/sh", "-c", "mdir a:"}},
                      ArgvCase{"/c Echo Hi", {"/bin/sh", "-c", "Echo Hi"}},
                      ArgvCase{"  /C  two  blanks", {"/bin/sh", "-c", " two  blanks"}},
                      ArgvCase{"ls", {"/bin/sh", "-c", "ls"}}));

TEST(HostShell, OptionThenShellVariableThenBinSh) {
  const char* old = std::getenv("SHELL");
  std::string saved = old ? old : "";
  setenv("SHELL", "/bin/bash", 1);
  EXPECT_EQ(host::HostShell(std::string("/usr/bin/dash")), "/usr/bin/dash");
  EXPECT_EQ(host::HostShell(std::nullopt), "/bin/bash");
  unsetenv("SHELL");
  EXPECT_EQ(host::HostShell(std::nullopt), "/bin/sh");
  if (old) setenv("SHELL", saved.c_str(), 1);
}

int Shell(const std::string& cmd) { return std::system(("sh -c '" + cmd + "' >/dev/null 2>&1").c_str()); }

class CommandRunnerTest : public ::testing::Test {
 protected:
  CommandRunnerTest() {
    fs::create_directory(dir.path + "/c");
    image = dir.path + "/a \"disk\".img";
    EXPECT_EQ(Shell("mkfs.fat -C " + dir.path + "/plain.img 1440 && echo hello > " + dir.path + "/hello.txt && mcopy -i " +
                    dir.path + "/plain.img " + dir.path + "/hello.txt ::HELLO.TXT"),
              0);
    fs::rename(dir.path + "/plain.img", image);
    machine::MachineConfig c;
    c.dos.mounts = {{'C', dir.path + "/c"}};
    m = std::make_unique<machine::Machine>(c);
    disks = std::make_unique<host::DiskSlots>(*m);
    EXPECT_EQ(disks->Insert(0, image), "");
  }
  std::string Out() { return testing_support::ReadWholeFile(dir.path + "/c/out.txt"); }
  testing_support::TempDir dir;
  std::string image;
  std::unique_ptr<machine::Machine> m;
  std::unique_ptr<host::DiskSlots> disks;
};

TEST_F(CommandRunnerTest, ShellRunsInTheCurrentDirectoryWithDrivesAndMtools) {
  host::CommandRunner runner(*m, *disks, "/bin/sh", false);
  int code = runner.Run({"C:\\COMMAND.COM", "/C pwd > out.txt; echo \"$TREVILON_A|$TREVILON_C\" >> out.txt; "
                                            "mtype a:HELLO.TXT >> out.txt; exit 3"});
  EXPECT_EQ(code, 3);
  std::string canonical_c = fs::canonical(dir.path + "/c").string();
  EXPECT_EQ(Out(), canonical_c + "\n" + fs::absolute(image).string() + "|" + dir.path + "/c\nhello\n");
}

TEST_F(CommandRunnerTest, AnImageTheCommandChangedIsReadAgain) {
  host::CommandRunner runner(*m, *disks, "/bin/sh", false);
  const machine::Disk* before = m->Drive(0).Medium();
  // Unchanged: the disk stays as it is.
  EXPECT_EQ(runner.Run({"C:\\COMMAND.COM", "/C mdir a: > /dev/null"}), 0);
  EXPECT_EQ(m->Drive(0).Medium(), before);
  EXPECT_EQ(runner.Run({"C:\\COMMAND.COM", "/C echo new > n.txt && mcopy n.txt a:NEW.TXT"}), 0);
  const machine::Disk* after = m->Drive(0).Medium();
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  // The root directory (cylinder 0, head 1, sectors 2 to 15) holds the new file.
  bool found = false;
  for (uint8_t r = 2; r <= 15; ++r)
    if (const machine::Sector* s = after->FindSector(0, 1, r))
      found |= std::string(s->data.begin(), s->data.end()).find("NEW     TXT") != std::string::npos;
  EXPECT_TRUE(found);
}

TEST_F(CommandRunnerTest, AShellThatDoesNotExistCannotRun) {
  host::CommandRunner runner(*m, *disks, dir.path + "/no-such-shell", false);
  EXPECT_EQ(runner.Run({"C:\\COMMAND.COM", "/C true"}), machine::SwapRun::kCannotRun);
  host::CommandRunner not_executable(*m, *disks, image, false);
  EXPECT_EQ(not_executable.Run({"C:\\COMMAND.COM", "/C true"}), machine::SwapRun::kCannotRun);
}

TEST_F(CommandRunnerTest, OnTheTextScreenTheShellHasATerminalOfEightyByTwentyFive) {
  host::CommandRunner runner(*m, *disks, "/bin/sh", true);
  EXPECT_EQ(runner.Run({"C:\\COMMAND.COM", "/C printf 'hi\\n'; stty size; [ -t 0 ] && echo tty; echo $TERM"}), 0);
  host::TextTerminal& screen = runner.Terminal();
  auto row = [&](int r) {
    std::string s = screen.RowText(r);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(row(0), "hi");
  EXPECT_EQ(row(1), "25 80");
  EXPECT_EQ(row(2), "tty");
  EXPECT_EQ(row(3), "xterm");
}

TEST_F(CommandRunnerTest, KeysFromTheKeyboardReachTheShell) {
  host::CommandRunner runner(*m, *disks, "/bin/sh", true);
  for (char c : std::string("exit 42\r")) {
    host::BiosKey k = host::KeyForChar(uint8_t(c));
    m->keyboard.Push(k.ascii, k.scan);
  }
  EXPECT_EQ(runner.Run({"C:\\COMMAND.COM", ""}), 42);
}

TEST(MtoolsConfig, NamesTheImagesForMdir) {
  testing_support::TempDir dir;
  std::string image = dir.path + "/b disk.img";
  ASSERT_EQ(Shell("mkfs.fat -C " + dir.path + "/plain.img 720 && mcopy -i " + dir.path + "/plain.img /etc/hostname ::HOST.TXT"),
            0);
  fs::rename(dir.path + "/plain.img", image);
  std::string images[2] = {"", image};
  std::ofstream(dir.path + "/rc") << host::MtoolsConfig(images);
  std::string out = dir.path + "/out";
  ASSERT_EQ(std::system(("MTOOLSRC='" + dir.path + "/rc' mdir -b b: > '" + out + "' 2>&1").c_str()), 0);
  EXPECT_NE(testing_support::ReadWholeFile(out).find("HOST.TXT"), std::string::npos) << testing_support::ReadWholeFile(out);
}

}  // namespace
