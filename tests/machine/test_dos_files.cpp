// A virtual PC with a temporary host directory as C: (and another as D:),
// and helpers that call INT 21h with strings in the program's data segment.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "machine/hostfs.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine::testing {
namespace {

namespace fs = std::filesystem;

inline std::string MakeTempDir() {
  std::string t = (fs::temp_directory_path() / "trevilon-dos-XXXXXX").string();
  char* p = ::mkdtemp(t.data());
  return p ? std::string(p) : std::string();
}

class DosTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kSeg = layout::kDataSegment;
  static constexpr uint16_t kPathA = 0x0000, kPathB = 0x0100, kBuf = 0x0400;

  void SetUp() override {
    c_root_ = MakeTempDir();
    d_root_ = MakeTempDir();
    outside_ = MakeTempDir();
    ASSERT_FALSE(c_root_.empty() || d_root_.empty() || outside_.empty());
    config_.dos.mounts = {{'C', c_root_}, {'D', d_root_}};
  }
  void TearDown() override {
    m_.reset();
    for (const auto& d : {c_root_, d_root_, outside_}) {
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  }
  // Builds the machine; tests adjust config_ before.
  Machine& M() {
    if (!m_) {
      m_ = std::make_unique<Machine>(config_);
      m_->console_out = [this](std::string_view s) { console_ += s; };
    }
    return *m_;
  }

  void WriteHost(const std::string& rel, const std::string& content) {
    fs::path p = fs::path(c_root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string ReadHost(const std::string& rel) {
    std::ifstream in(fs::path(c_root_) / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  uint16_t Put(uint16_t off, const std::string& s) {
    M().memory.WriteBlock(platform::Linear(kSeg, off), s.c_str(), s.size() + 1);
    return off;
  }
  std::string GetZ(uint16_t seg, uint16_t off, size_t max = 128) {
    std::string s;
    for (size_t i = 0; i < max; ++i) {
      char c = char(M().memory.Read8(platform::Linear(seg, uint16_t(off + i))));
      if (!c) break;
      s += c;
    }
    return s;
  }
  Regs Call(Regs r) {
    M().Int(0x21, r);
    return r;
  }
  Regs PathCall(uint16_t ax, const std::string& path, uint16_t cx = 0) {
    Regs r;
    r.ax = ax;
    r.cx = cx;
    r.ds = kSeg;
    r.dx = Put(kPathA, path);
    return Call(r);
  }
  // Opens (or with `create` creates) a file; fails the test on error.
  uint16_t OpenOk(const std::string& path, uint8_t access) {
    Regs r = PathCall(uint16_t(0x3D00 | access), path);
    EXPECT_FALSE(r.carry) << path << " error " << r.ax;
    return r.ax;
  }
  Regs Write(uint16_t h, const std::string& data) {
    M().memory.WriteBlock(platform::Linear(kSeg, kBuf), data.data(), data.size());
    Regs r;
    r.ax = 0x4000;
    r.bx = h;
    r.cx = uint16_t(data.size());
    r.ds = kSeg;
    r.dx = kBuf;
    return Call(r);
  }
  // Reads up to n bytes; the text read, or "<error N>".
  std::string Read(uint16_t h, uint16_t n) {
    Regs r;
    r.ax = 0x3F00;
    r.bx = h;
    r.cx = n;
    r.ds = kSeg;
    r.dx = kBuf;
    r = Call(r);
    if (r.carry) return "<error " + std::to_string(r.ax) + ">";
    std::string s(r.ax, '\0');
    M().memory.ReadBlock(platform::Linear(kSeg, kBuf), s.data(), s.size());
    return s;
  }
  // Seeks; the new position, or -error.
  int64_t Seek(uint16_t h, uint8_t origin, int32_t off) {
    Regs r;
    r.ax = uint16_t(0x4200 | origin);
    r.bx = h;
    r.cx = uint16_t(uint32_t(off) >> 16);
    r.dx = uint16_t(off);
    r = Call(r);
    if (r.carry) return -int64_t(r.ax);
    return int64_t(uint32_t(r.dx) << 16 | r.ax);
  }
  // The error of a handle call (Close 3Eh, Commit 68h), 0 when it succeeded.
  uint16_t HandleCall(uint8_t ah, uint16_t h) {
    Regs r;
    r.ax = uint16_t(ah << 8);
    r.bx = h;
    r = Call(r);
    return r.carry ? r.ax : 0;
  }
  uint16_t Close(uint16_t h) { return HandleCall(0x3E, h); }
  void SetDta(uint16_t off) {
    Regs r;
    r.ax = 0x1A00;
    r.ds = kSeg;
    r.dx = off;
    Call(r);
  }
  uint16_t Commit(uint16_t h) { return HandleCall(0x68, h); }
  // Error code of a call, 0 when it succeeded.
  static uint16_t Err(const Regs& r) { return r.carry ? r.ax : 0; }

  MachineConfig config_;
  std::unique_ptr<Machine> m_;
  std::string c_root_, d_root_, outside_;
  std::string console_;
};


TEST_F(DosTest, CreateWriteSeekTruncateReadRoundTrip) {
  Regs r = PathCall(0x3C00, "C:\\DATA.BIN");
  ASSERT_FALSE(r.carry) << r.ax;
  uint16_t h = r.ax;
  EXPECT_GE(h, 5);  // 0..4 are the standard devices
  r = Write(h, "0123456789");
  ASSERT_FALSE(r.carry);
  EXPECT_EQ(r.ax, 10);
  EXPECT_EQ(Seek(h, 0, 2), 2);
  EXPECT_EQ(Read(h, 3), "234");
  EXPECT_EQ(Seek(h, 1, -1), 4);
  EXPECT_EQ(Read(h, 100), "456789");
  EXPECT_EQ(Read(h, 100), "");  // at the end
  EXPECT_EQ(Seek(h, 2, -2), 8);
  // A zero-byte write cuts the file at the position ...
  EXPECT_EQ(Seek(h, 0, 4), 4);
  r = Write(h, "");
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(Seek(h, 2, 0), 4);
  // ... and extends it when the position lies beyond the end.
  EXPECT_EQ(Seek(h, 0, 70000), 70000);  // above 64 KiB: DX:AX carries it
  EXPECT_FALSE(Write(h, "").carry);
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(fs::file_size(fs::path(c_root_) / "DATA.BIN"), 70000u);
  EXPECT_EQ(ReadHost("DATA.BIN").substr(0, 4), "0123");

  // The handle is gone after closing.
  EXPECT_EQ(Read(h, 1), "<error 6>");
  EXPECT_EQ(Close(h), doserr::kInvalidHandle);
  EXPECT_EQ(Seek(h, 0, 0), -int64_t(doserr::kInvalidHandle));
  EXPECT_EQ(Err(Write(h, "x")), doserr::kInvalidHandle);

  // Create on an existing file truncates it.
  h = PathCall(0x3C00, "c:\\data.bin").ax;
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(fs::file_size(fs::path(c_root_) / "DATA.BIN"), 0u);
}

// DOS hands the host a file's bytes in larger pieces than the program
// writes them; whatever can see the file sees them all the same.
TEST_F(DosTest, HeldBackWritesReachEveryReaderOfTheFile) {
  std::string body;
  for (int i = 0; i < 10000; ++i) body += char('a' + i % 26);
  const uint16_t h = PathCall(0x3C00, "C:\\LOG.BIN").ax;
  for (size_t at = 0; at < body.size(); at += 1000) ASSERT_EQ(Write(h, body.substr(at, 1000)).ax, 1000);
  // Another handle on the file reads it whole.
  const uint16_t r = OpenOk("C:\\LOG.BIN", 0);
  EXPECT_EQ(Read(r, 20000), body);
  EXPECT_EQ(Close(r), 0);
  // A directory search gives its size, a seek from the end its end.
  ASSERT_EQ(Write(h, std::string(500, '.')).ax, 500);
  const uint16_t kDta = 0x0200;
  SetDta(kDta);
  ASSERT_FALSE(PathCall(0x4E00, "C:\\LOG.BIN").carry);
  EXPECT_EQ(M().memory.Read32(platform::Linear(kSeg, kDta + 0x1A)), 10500u);
  EXPECT_EQ(Seek(h, 2, 0), 10500);
  // A commit puts down what was held back while the file stays open.
  ASSERT_EQ(Write(h, "X").ax, 1);
  EXPECT_EQ(Commit(h), 0);
  EXPECT_EQ(ReadHost("LOG.BIN").size(), 10501u);
  // A header rewritten at the start between records at the end, as an
  // image writer does.
  EXPECT_EQ(Seek(h, 0, 0), 0);
  ASSERT_EQ(Write(h, "HDR").ax, 3);
  EXPECT_EQ(Seek(h, 2, 0), 10501);
  ASSERT_EQ(Write(h, "END").ax, 3);
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(ReadHost("LOG.BIN"), "HDR" + body.substr(3) + std::string(500, '.') + "X" + "END");
  // A program that ends without closing leaves its bytes on the host.
  const uint16_t w = PathCall(0x3C00, "C:\\OPEN.TXT").ax;
  ASSERT_EQ(Write(w, "left open").ax, 9);
  Regs e;
  e.ax = 0x4C00;
  EXPECT_THROW(Call(e), ProgramExit);
  EXPECT_EQ(ReadHost("OPEN.TXT"), "left open");
}

// A create (or truncate) writes beside the name: the old file stays whole
// on the host, and a new one stays away, until the close puts the new file
// in place; through DOS the name is the new file at once. A run that ends
// before the close leaves the name as it was, and nothing else behind.
TEST_F(DosTest, ACreatedFileTakesItsNameOnTheHostOnlyWhenItIsClosed) {
  WriteHost("OLD.IMG", "the old image");
  const uint16_t old_h = PathCall(0x3C00, "C:\\OLD.IMG").ax;
  const uint16_t new_h = PathCall(0x3C00, "C:\\NEW.IMG").ax;
  ASSERT_EQ(Write(old_h, "new").ax, 3);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Write(new_h, std::string(10000, 'n')).ax, 10000);
  EXPECT_EQ(ReadHost("OLD.IMG"), "the old image");
  EXPECT_FALSE(fs::exists(fs::path(c_root_) / "NEW.IMG"));
  // DOS sees the new files: by name, in a search (sizes), by attributes.
  const uint16_t r = OpenOk("C:\\OLD.IMG", 0);
  EXPECT_EQ(Read(r, 20), "new");
  EXPECT_EQ(Close(r), 0);
  const uint16_t kDta = 0x0200;
  SetDta(kDta);
  std::vector<std::pair<std::string, uint32_t>> listed;
  for (Regs f = PathCall(0x4E00, "C:\\*.*"); !f.carry; f = Call([] { Regs n; n.ax = 0x4F00; return n; }()))
    listed.emplace_back(GetZ(kSeg, kDta + 0x1E, 13), M().memory.Read32(platform::Linear(kSeg, kDta + 0x1A)));
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, uint32_t>>{{"NEW.IMG", 70000}, {"OLD.IMG", 3}}));
  EXPECT_FALSE(PathCall(0x4300, "C:\\NEW.IMG").carry);
  // It cannot be renamed while it is written.
  Regs ren;
  ren.ax = 0x5600;
  ren.ds = ren.es = kSeg;
  ren.dx = Put(kPathA, "C:\\NEW.IMG");
  ren.di = Put(kPathB, "C:\\OTHER.IMG");
  EXPECT_EQ(Err(Call(ren)), doserr::kAccessDenied);
  EXPECT_EQ(Close(old_h), 0);
  EXPECT_EQ(ReadHost("OLD.IMG"), "new");
  // A commit puts a file in place as a close does; it is written on there.
  const uint16_t log_h = PathCall(0x3C00, "C:\\LOG.TXT").ax;
  ASSERT_EQ(Write(log_h, "one").ax, 3);
  EXPECT_EQ(Commit(log_h), 0);
  EXPECT_EQ(ReadHost("LOG.TXT"), "one");
  ASSERT_EQ(Write(log_h, "two").ax, 3);
  EXPECT_EQ(Close(log_h), 0);
  EXPECT_EQ(ReadHost("LOG.TXT"), "onetwo");
  // The run ends with NEW.IMG still open: it never takes the name.
  m_.reset();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(c_root_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"LOG.TXT", "OLD.IMG"}));
}

// A file deleted while it is written takes the old file's name with it.
TEST_F(DosTest, AFileDeletedWhileItIsCreatedLeavesNothing) {
  WriteHost("GONE.TXT", "old");
  const uint16_t h = PathCall(0x3C00, "C:\\GONE.TXT").ax;
  ASSERT_EQ(Write(h, "new").ax, 3);
  EXPECT_EQ(Err(PathCall(0x4100, "C:\\GONE.TXT")), 0);
  EXPECT_EQ(Close(h), 0);
  EXPECT_TRUE(fs::is_empty(c_root_));
}

// What a reader reads ahead never hides a write made since, through DOS or,
// once DOS is told, by something outside it.
TEST_F(DosTest, ReadsAheadSeeWhatIsWrittenMeanwhile) {
  std::string body(100000, '-');
  WriteHost("DATA", body);
  const uint16_t r = OpenOk("C:\\DATA", 0);
  EXPECT_EQ(Read(r, 1000), body.substr(0, 1000));
  EXPECT_EQ(Read(r, 1000), body.substr(1000, 1000));
  const uint16_t w = OpenOk("C:\\DATA", 1);
  EXPECT_EQ(Seek(w, 0, 2500), 2500);
  ASSERT_EQ(Write(w, "XYZ").ax, 3);
  body.replace(2500, 3, "XYZ");
  EXPECT_EQ(Read(r, 1000), body.substr(2000, 1000));
  EXPECT_EQ(Close(w), 0);
  {
    std::fstream f(fs::path(c_root_) / "DATA", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(5000);
    f << "host";
  }
  body.replace(5000, 4, "host");
  M().dos.SyncHostFiles();
  EXPECT_EQ(Read(r, 10000), body.substr(3000, 10000));
  // Out of sequence: read where it is asked.
  EXPECT_EQ(Seek(r, 0, 99990), 99990);
  EXPECT_EQ(Read(r, 100), body.substr(99990));
  EXPECT_EQ(Close(r), 0);
}

// A host program the program runs (EXEC of COMSPEC) sees what DOS held back,
// and what it writes is what the program reads after it, read-ahead or not.
TEST_F(DosTest, AHostProgramSeesWhatIsHeldBackAndIsSeenAfterIt) {
  WriteHost("IN.TXT", std::string(5000, 'o'));
  const uint16_t r = OpenOk("C:\\IN.TXT", 0);
  EXPECT_EQ(Read(r, 100), std::string(100, 'o'));
  const uint16_t w = PathCall(0x3C00, "C:\\OUT.TXT").ax;
  ASSERT_EQ(Write(w, "for the host").ax, 12);
  std::string seen;
  M().swap_run.run = [&](const SwapRunRequest&) {
    seen = ReadHost("OUT.TXT");
    WriteHost("IN.TXT", std::string(5000, 'n'));
    return 0;
  };
  // EXEC C:\COMMAND.COM with an empty tail; the parameter block at 300h.
  M().memory.Write16(platform::Linear(kSeg, 0x300), 0);
  M().memory.Write16(platform::Linear(kSeg, 0x302), 0x310);
  M().memory.Write16(platform::Linear(kSeg, 0x304), kSeg);
  M().memory.Write8(platform::Linear(kSeg, 0x310), 0);
  M().memory.Write8(platform::Linear(kSeg, 0x311), 0x0D);
  Regs x;
  x.ax = 0x4B00;
  x.ds = kSeg;
  x.dx = Put(kPathA, "C:\\COMMAND.COM");
  x.es = kSeg;
  x.bx = 0x300;
  ASSERT_FALSE(Call(x).carry) << x.ax;
  EXPECT_EQ(seen, "for the host");
  EXPECT_EQ(Read(r, 100), std::string(100, 'n'));
  EXPECT_EQ(Close(r), 0);
  EXPECT_EQ(Close(w), 0);
}

// Bytes the host refuses when DOS passes them on (an I/O error, here a file
// size limit) fail every later write of the file, its reads, its commit and
// its close: nothing may look written after them.
TEST_F(DosTest, AWriteTheHostCannotTakeFailsTheFileUntilItIsClosed) {
  const uint16_t h = PathCall(0x3C00, "C:\\BIG.BIN").ax;
  testing_support::FileSizeLimit limit(20000);
  ASSERT_TRUE(limit.Set());
  std::vector<uint16_t> counts;
  for (int i = 0; i < 400; ++i) counts.push_back(Write(h, std::string(1000, 'b')).ax);
  const uint16_t commit = Commit(h);
  const std::string read = (Seek(h, 0, 0), Read(h, 10));
  const uint16_t closed = Close(h);
  limit.Lift();
  auto first_short = std::find_if(counts.begin(), counts.end(), [](uint16_t n) { return n < 1000; });
  ASSERT_NE(first_short, counts.end());
  EXPECT_TRUE(std::all_of(first_short, counts.end(), [](uint16_t n) { return n == 0; }));
  EXPECT_EQ(commit, doserr::kAccessDenied);
  EXPECT_EQ(read, "<error 5>");
  EXPECT_EQ(closed, doserr::kAccessDenied);
  EXPECT_LE(ReadHost("BIG.BIN").size(), 20000u);
}

TEST_F(DosTest, AccessModesAreEnforced) {
  WriteHost("F.TXT", "abc");
  uint16_t ro = OpenOk("F.TXT", 0);
  EXPECT_EQ(Err(Write(ro, "x")), doserr::kAccessDenied);
  uint16_t wo = OpenOk("F.TXT", 1);
  EXPECT_EQ(Read(wo, 1), "<error 5>");
  EXPECT_EQ(Write(wo, "X").ax, 1);
  EXPECT_EQ(Close(wo), 0);
  EXPECT_EQ(Read(ro, 3), "Xbc");
  EXPECT_EQ(Close(ro), 0);
  EXPECT_EQ(Err(PathCall(0x3D03, "F.TXT")), doserr::kInvalidAccess);
  EXPECT_EQ(Seek(OpenOk("F.TXT", 0), 3, 0), -int64_t(doserr::kInvalidFunction));
}

TEST_F(DosTest, StandardHandles) {
  EXPECT_EQ(Write(1, "hello ").ax, 6);
  EXPECT_EQ(Write(2, "world").ax, 5);
  EXPECT_EQ(console_, "hello world");
  EXPECT_EQ(Read(0, 10), "");  // no console input: end of file
  // The lowest free handle is taken, so closing stdout lets a file take 1.
  EXPECT_EQ(Close(1), 0);
  WriteHost("X.TXT", "");
  EXPECT_EQ(OpenOk("X.TXT", 1), 1);
  Write(1, "into the file");
  EXPECT_EQ(console_, "hello world");
  EXPECT_EQ(Close(1), 0);
  EXPECT_EQ(ReadHost("X.TXT"), "into the file");
}

TEST_F(DosTest, HandleTableHoldsTwentyEntries) {
  WriteHost("F", "");
  for (int i = 5; i < 20; ++i) EXPECT_EQ(OpenOk("F", 0), i);
  EXPECT_EQ(Err(PathCall(0x3D00, "F")), doserr::kTooManyOpenFiles);
  EXPECT_EQ(Err(PathCall(0x3C00, "G")), doserr::kTooManyOpenFiles);
  EXPECT_FALSE(fs::exists(fs::path(c_root_) / "G"));
}

TEST_F(DosTest, NamesAreLookedUpWithoutRegardToCase) {
  WriteHost("README.txt", "read me");
  WriteHost("Sub/Deeper/File.Dat", "deep");
  uint16_t h = OpenOk("readme.TXT", 0);
  EXPECT_EQ(Read(h, 50), "read me");
  EXPECT_EQ(Read(OpenOk("C:\\SUB\\deeper\\FILE.DAT", 0), 50), "deep");
  EXPECT_EQ(Read(OpenOk("c:/sub/DEEPER/file.dat", 0), 50), "deep");  // forward slashes
  // A trailing dot is the same name without extension; new files get DOS's upper case.
  Regs r = PathCall(0x3C00, "c:\\sub\\new.txt");
  ASSERT_FALSE(r.carry);
  EXPECT_EQ(Close(r.ax), 0);  // a created file takes its name at the close
  EXPECT_TRUE(fs::exists(fs::path(c_root_) / "Sub" / "NEW.TXT"));
  WriteHost("NOEXT", "n");
  EXPECT_EQ(Read(OpenOk("noext.", 0), 5), "n");
  // Of host names that differ only in case, the first in host order is
  // the one DOS reaches: capitals sort first.
  for (const char* host : {"twin.txt", "Twin.txt", "TWIN.TXT"}) WriteHost(std::string("Twins/") + host, host);
  EXPECT_EQ(Read(OpenOk("C:\\TWINS\\TWIN.TXT", 0), 50), "TWIN.TXT");
  fs::remove(fs::path(c_root_) / "Twins" / "TWIN.TXT");
  EXPECT_EQ(Read(OpenOk("C:\\twins\\twin.txt", 0), 50), "Twin.txt");
}

TEST_F(DosTest, LongHostNamesAreUnreachableAndLongDosNamesAreCut) {
  WriteHost("averylongname.txt", "hidden");
  WriteHost("abcdefghij.c", "shown");
  EXPECT_EQ(Err(PathCall(0x3D00, "AVERYLONGNAME.TXT")), doserr::kFileNotFound);
  EXPECT_EQ(Read(OpenOk("ABCDEFGHIJ.C", 0), 10), "shown");
  // DOS cuts an over-long name to 8.3.
  const Regs created = PathCall(0x3C00, "LONGFILENAME.TEXT");
  ASSERT_FALSE(created.carry);
  EXPECT_EQ(Close(created.ax), 0);
  EXPECT_TRUE(fs::exists(fs::path(c_root_) / "LONGFILE.TEX"));
}

TEST_F(DosTest, PathsStayInsideTheMount) {
  WriteHost("etc/passwd", "inside");
  WriteHost("SUB/X", "");
  // ".." at the root stays at the root.
  EXPECT_EQ(Read(OpenOk("..\\..\\..\\etc\\passwd", 0), 20), "inside");
  EXPECT_EQ(Read(OpenOk("C:\\SUB\\..\\..\\..\\ETC\\PASSWD", 0), 20), "inside");
  ASSERT_FALSE(PathCall(0x3B00, "SUB").carry);
  EXPECT_EQ(Read(OpenOk("..\\..\\ETC\\.\\PASSWD", 0), 20), "inside");
}

TEST_F(DosTest, SymlinksLeadingOutsideAreRefused) {
  std::ofstream(fs::path(outside_) / "secret") << "secret";
  fs::create_directory_symlink(outside_, fs::path(c_root_) / "out");
  fs::create_symlink(fs::path(outside_) / "secret", fs::path(c_root_) / "evil.txt");
  fs::create_symlink(fs::path(outside_) / "nothing", fs::path(c_root_) / "dangle.txt");
  WriteHost("real.txt", "real");
  fs::create_symlink(fs::path(c_root_) / "real.txt", fs::path(c_root_) / "good.txt");

  struct Case {
    uint16_t ax;
    const char* path;
    uint16_t error;
  } cases[] = {
      {0x3D00, "C:\\OUT\\SECRET", doserr::kAccessDenied},
      {0x3D00, "EVIL.TXT", doserr::kAccessDenied},
      {0x3D02, "EVIL.TXT", doserr::kAccessDenied},
      {0x3C00, "EVIL.TXT", doserr::kAccessDenied},
      {0x3C00, "DANGLE.TXT", doserr::kAccessDenied},
      {0x3C00, "OUT\\NEW.TXT", doserr::kAccessDenied},
      {0x4100, "EVIL.TXT", doserr::kAccessDenied},
      {0x4300, "EVIL.TXT", doserr::kAccessDenied},
      {0x3B00, "OUT", doserr::kAccessDenied},
      {0x3900, "OUT\\DIR", doserr::kAccessDenied},
  };
  for (const auto& c : cases) EXPECT_EQ(Err(PathCall(c.ax, c.path)), c.error) << std::hex << c.ax << " " << c.path;
  EXPECT_FALSE(fs::exists(fs::path(outside_) / "nothing"));
  EXPECT_FALSE(fs::exists(fs::path(outside_) / "NEW.TXT"));
  EXPECT_FALSE(fs::exists(fs::path(outside_) / "DIR"));
  std::ifstream in(fs::path(outside_) / "secret");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
  // A link that stays inside works.
  EXPECT_EQ(Read(OpenOk("GOOD.TXT", 0), 10), "real");
}

TEST_F(DosTest, ErrorCodes) {
  WriteHost("FILE.TXT", "x");
  WriteHost("DIR/INNER.TXT", "y");
  struct Case {
    uint16_t ax;
    const char* path;
    uint16_t error;
  } cases[] = {
      {0x3D00, "C:\\MISSING.TXT", doserr::kFileNotFound},
      {0x3D00, "C:\\NODIR\\FILE.TXT", doserr::kPathNotFound},
      {0x3D00, "C:\\FILE.TXT\\X", doserr::kPathNotFound},  // a file is no directory
      {0x3D00, "Q:\\FILE.TXT", doserr::kPathNotFound},
      {0x3D00, "A:\\FILE.TXT", doserr::kDriveNotReady},  // a diskette drive with no disk in it
      {0x3D00, "C:\\DIR", doserr::kAccessDenied},
      {0x3D00, "C:\\FI*.TXT", doserr::kFileNotFound},
      {0x3C00, "C:\\NODIR\\NEW.TXT", doserr::kPathNotFound},
      {0x3C00, "C:\\DIR", doserr::kAccessDenied},
      {0x5B00, "C:\\FILE.TXT", doserr::kFileExists},
      {0x4100, "C:\\MISSING.TXT", doserr::kFileNotFound},
      {0x4100, "C:\\DIR", doserr::kAccessDenied},
      {0x4300, "C:\\MISSING.TXT", doserr::kFileNotFound},
      {0x3900, "C:\\DIR", doserr::kAccessDenied},
      {0x3900, "C:\\NODIR\\NEW", doserr::kPathNotFound},
      {0x3A00, "C:\\DIR", doserr::kAccessDenied},  // not empty
      {0x3A00, "C:\\NODIR", doserr::kPathNotFound},
      {0x3A00, "C:\\", doserr::kAccessDenied},
      {0x3B00, "C:\\NODIR", doserr::kPathNotFound},
      {0x3B00, "C:\\FILE.TXT", doserr::kPathNotFound},
      {0x3B00, "Q:\\", doserr::kInvalidDrive},
  };
  for (const auto& c : cases) EXPECT_EQ(Err(PathCall(c.ax, c.path)), c.error) << std::hex << c.ax << " " << c.path;
  EXPECT_EQ(ReadHost("FILE.TXT"), "x");

  // A name longer than 127 bytes is refused, whatever follows in memory.
  std::string longname(200, 'A');
  M().memory.WriteBlock(platform::Linear(kSeg, kPathA), longname.data(), longname.size());
  Regs r;
  r.ax = 0x3D00;
  r.ds = kSeg;
  r.dx = kPathA;
  EXPECT_EQ(Err(Call(r)), doserr::kPathNotFound);

  // Unknown functions.
  for (uint16_t ax : {0x9900, 0x7300, 0xFF00, 0x4407}) {
    Regs u;
    u.ax = ax;
    u = Call(u);
    EXPECT_TRUE(u.carry) << std::hex << ax;
    EXPECT_EQ(u.ax, doserr::kInvalidFunction);
  }
}

TEST_F(DosTest, ReadOnlyHostFiles) {
  WriteHost("RO.TXT", "locked");
  fs::permissions(fs::path(c_root_) / "RO.TXT", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(Err(PathCall(0x3D01, "RO.TXT")), doserr::kAccessDenied);
  EXPECT_EQ(Err(PathCall(0x3D02, "RO.TXT")), doserr::kAccessDenied);
  EXPECT_EQ(Err(PathCall(0x3C00, "RO.TXT")), doserr::kAccessDenied);
  EXPECT_EQ(Err(PathCall(0x4100, "RO.TXT")), doserr::kAccessDenied);
  EXPECT_EQ(Read(OpenOk("RO.TXT", 0), 10), "locked");
  Regs r = PathCall(0x4300, "RO.TXT");
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.cx, dosattr::kReadOnly | dosattr::kArchive);
  EXPECT_EQ(ReadHost("RO.TXT"), "locked");
}

TEST_F(DosTest, Attributes) {
  WriteHost("F.TXT", "f");
  fs::create_directory(fs::path(c_root_) / "D");
  Regs r = PathCall(0x4300, "F.TXT");
  EXPECT_EQ(r.cx, dosattr::kArchive);
  r = PathCall(0x4300, "D");
  EXPECT_EQ(r.cx, dosattr::kDirectory);
  // Setting read-only takes the host's write permission away, and back.
  EXPECT_EQ(Err(PathCall(0x4301, "F.TXT", dosattr::kReadOnly | dosattr::kArchive)), 0);
  auto perms = fs::status(fs::path(c_root_) / "F.TXT").permissions();
  EXPECT_EQ(perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write), fs::perms::none);
  EXPECT_EQ(Err(PathCall(0x3D01, "F.TXT")), doserr::kAccessDenied);
  EXPECT_EQ(Err(PathCall(0x4301, "F.TXT", dosattr::kArchive)), 0);
  EXPECT_NE(fs::status(fs::path(c_root_) / "F.TXT").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_FALSE(PathCall(0x3D01, "F.TXT").carry);
  EXPECT_EQ(Err(PathCall(0x4301, "F.TXT", dosattr::kDirectory)), doserr::kAccessDenied);
  EXPECT_EQ(Err(PathCall(0x4302, "F.TXT")), doserr::kInvalidFunction);

  // Created read-only: the host file is read-only, the handle still writes.
  r = PathCall(0x3C00, "NEW.TXT", dosattr::kReadOnly);
  ASSERT_FALSE(r.carry);
  EXPECT_EQ(Write(r.ax, "data").ax, 4);
  EXPECT_EQ(Close(r.ax), 0);
  EXPECT_EQ(ReadHost("NEW.TXT"), "data");
  EXPECT_EQ(PathCall(0x4300, "NEW.TXT").cx, dosattr::kReadOnly | dosattr::kArchive);
}

TEST_F(DosTest, Rename) {
  WriteHost("Old.Txt", "content");
  fs::create_directory(fs::path(c_root_) / "Sub");
  WriteHost("OTHER.TXT", "other");
  auto rename = [&](const std::string& a, const std::string& b) {
    Regs r;
    r.ax = 0x5600;
    r.ds = kSeg;
    r.dx = Put(kPathA, a);
    r.es = kSeg;
    r.di = Put(kPathB, b);
    return Err(Call(r));
  };
  EXPECT_EQ(rename("C:\\OLD.TXT", "D:\\OLD.TXT"), doserr::kNotSameDevice);
  EXPECT_EQ(rename("OLD.TXT", "D:NEW.TXT"), doserr::kNotSameDevice);
  EXPECT_EQ(rename("OLD.TXT", "OTHER.TXT"), doserr::kAccessDenied);
  EXPECT_EQ(rename("MISSING.TXT", "X.TXT"), doserr::kFileNotFound);
  EXPECT_EQ(rename("OLD.TXT", "NODIR\\X.TXT"), doserr::kPathNotFound);
  EXPECT_EQ(rename("old.txt", "c:\\sub\\moved.txt"), 0);
  EXPECT_EQ(fs::exists(fs::path(c_root_) / "Old.Txt"), false);
  std::ifstream in(fs::path(c_root_) / "Sub" / "MOVED.TXT");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "content");
  EXPECT_EQ(rename("SUB", "NEWSUB"), 0);  // directories too
  EXPECT_TRUE(fs::is_directory(fs::path(c_root_) / "NEWSUB"));
}

TEST_F(DosTest, DeleteAndDirectories) {
  EXPECT_EQ(Err(PathCall(0x3900, "C:\\NEWDIR")), 0);
  EXPECT_TRUE(fs::is_directory(fs::path(c_root_) / "NEWDIR"));
  EXPECT_EQ(Err(PathCall(0x3C00, "NEWDIR\\F.TXT")), 0);
  EXPECT_EQ(Err(PathCall(0x3A00, "NEWDIR")), doserr::kAccessDenied);
  EXPECT_EQ(Err(PathCall(0x4100, "newdir\\f.txt")), 0);
  EXPECT_FALSE(fs::exists(fs::path(c_root_) / "NEWDIR" / "F.TXT"));
  // The current directory cannot be removed.
  EXPECT_EQ(Err(PathCall(0x3B00, "NEWDIR")), 0);
  EXPECT_EQ(Err(PathCall(0x3A00, "C:\\NEWDIR")), doserr::kCurrentDirectory);
  EXPECT_EQ(Err(PathCall(0x3B00, "\\")), 0);
  EXPECT_EQ(Err(PathCall(0x3A00, "C:\\NEWDIR\\")), 0);
  EXPECT_FALSE(fs::exists(fs::path(c_root_) / "NEWDIR"));
}

TEST_F(DosTest, CurrentDirectoryAndDrive) {
  WriteHost("Sub/Inner/F.TXT", "in inner");
  std::ofstream(fs::path(d_root_) / "ON_D.TXT") << "on d";
  fs::create_directory(fs::path(d_root_) / "DDIR");
  auto cwd = [&](uint8_t dl) {
    Regs r;
    r.ax = 0x4700;
    r.dx = dl;
    r.ds = kSeg;
    r.si = kPathB;
    r = Call(r);
    return r.carry ? "<error " + std::to_string(r.ax) + ">" : GetZ(kSeg, kPathB, 64);
  };
  EXPECT_EQ(cwd(0), "");
  EXPECT_EQ(Err(PathCall(0x3B00, "sub\\inner")), 0);
  EXPECT_EQ(cwd(0), "SUB\\INNER");
  EXPECT_EQ(cwd(3), "SUB\\INNER");
  EXPECT_EQ(Read(OpenOk("F.TXT", 0), 20), "in inner");
  EXPECT_EQ(Err(PathCall(0x3B00, "..")), 0);
  EXPECT_EQ(cwd(0), "SUB");
  EXPECT_EQ(Err(PathCall(0x3B00, "C:/")), 0);
  EXPECT_EQ(cwd(0), "");
  EXPECT_EQ(cwd(1), "<error 21>");   // A: is a diskette drive without a disk
  EXPECT_EQ(cwd(17), "<error 15>");  // Q:
  EXPECT_EQ(cwd(200), "<error 15>");

  // Another drive's directory changes without changing the current drive.
  EXPECT_EQ(Err(PathCall(0x3B00, "D:DDIR")), 0);
  EXPECT_EQ(cwd(4), "DDIR");
  EXPECT_EQ(cwd(0), "");
  Regs r;
  r.ax = 0x1900;
  EXPECT_EQ(Call(r).al(), 2);
  // Select D:; AL tells how many drive letters there are.
  r.ax = 0x0E00;
  r.dx = 3;
  EXPECT_EQ(Call(r).al(), 5);
  r.ax = 0x1900;
  EXPECT_EQ(Call(r).al(), 3);
  EXPECT_EQ(Err(PathCall(0x3D00, "..\\ON_D.TXT")), 0);
  EXPECT_EQ(Read(OpenOk("C:SUB\\INNER\\F.TXT", 0), 20), "in inner");  // C:'s directory is the root
  // Selecting a drive that does not exist keeps the current one.
  r.ax = 0x0E00;
  r.dx = 16;
  Call(r);
  r.ax = 0x1900;
  EXPECT_EQ(Call(r).al(), 3);
}

TEST_F(DosTest, FindFirstAndNext) {
  WriteHost("A.TXT", "aaaa");
  WriteHost("b.txt", "bb");
  WriteHost("C.DAT", "c");
  WriteHost("NOEXT", "");
  WriteHost("averylongname.txt", "");
  WriteHost("abcdefghij.c", "");
  WriteHost(".hidden", "");
  WriteHost("SUBDIR/IN.TXT", "");
  struct tm tm = {};
  tm.tm_year = 101;
  tm.tm_mon = 6;
  tm.tm_mday = 4;
  tm.tm_hour = 13;
  tm.tm_min = 45;
  tm.tm_sec = 30;
  tm.tm_isdst = -1;
  auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  fs::last_write_time(fs::path(c_root_) / "A.TXT",
                      fs::file_time_type::clock::now() + (when - std::chrono::system_clock::now()));

  const uint16_t kDta = 0x0200;
  SetDta(kDta);
  auto find = [&](const std::string& pattern, uint8_t attr) {
    std::string names;
    Regs f;
    f.ax = 0x4E00;
    f.cx = attr;
    f.ds = kSeg;
    f.dx = Put(kPathA, pattern);
    f = Call(f);
    if (f.carry) return "<error " + std::to_string(f.ax) + ">";
    for (int guard = 0; guard < 100 && !f.carry; ++guard) {
      names += GetZ(kSeg, kDta + 0x1E, 13);
      if (M().memory.Read8(platform::Linear(kSeg, kDta + 0x15)) & dosattr::kDirectory) names += "/";
      names += " ";
      f = Regs{};
      f.ax = 0x4F00;
      f = Call(f);
    }
    EXPECT_EQ(f.ax, doserr::kNoMoreFiles);
    return names;
  };
  struct Case {
    const char* pattern;
    uint8_t attr;
    const char* names;
  } cases[] = {
      {"*.*", 0, "A.TXT ABCDEFGHIJ.C B.TXT C.DAT NOEXT "},
      {"*.*", dosattr::kDirectory, "A.TXT ABCDEFGHIJ.C B.TXT C.DAT NOEXT SUBDIR/ "},
      {"C:\\*.TXT", 0x37, "A.TXT B.TXT "},
      {"?.T?T", 0, "A.TXT B.TXT "},
      {"*", 0x10, "NOEXT SUBDIR/ "},
      {"*.C", 0, "ABCDEFGHIJ.C "},
      {"b.TXT", 0, "B.TXT "},
      {"SUBDIR", 0, "<error 18>"},
      {"SUBDIR", 0x10, "SUBDIR/ "},
      {"SUBDIR\\*.*", 0x10, "./ ../ IN.TXT "},
      {"SUBDIR\\*.*", 0, "IN.TXT "},
      {"*.XYZ", 0x37, "<error 18>"},
      {"NODIR\\*.*", 0x37, "<error 3>"},
      {"Q:\\*.*", 0x37, "<error 3>"},
      {"*.*", dosattr::kVolume, "<error 18>"},  // C: has no label
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.pattern, c.attr), c.names) << c.pattern << " " << int(c.attr);

  // The DTA fields of one entry.
  Regs f;
  f.ax = 0x4E00;
  f.cx = 0;
  f.ds = kSeg;
  f.dx = Put(kPathA, "A.TXT");
  ASSERT_FALSE(Call(f).carry);
  uint32_t dta = platform::Linear(kSeg, kDta);
  EXPECT_EQ(M().memory.Read8(dta + 0x15), dosattr::kArchive);
  EXPECT_EQ(M().memory.Read16(dta + 0x16), 13 << 11 | 45 << 5 | 15);
  EXPECT_EQ(M().memory.Read16(dta + 0x18), (2001 - 1980) << 9 | 7 << 5 | 4);
  EXPECT_EQ(M().memory.Read32(dta + 0x1A), 4u);
  EXPECT_EQ(GetZ(kSeg, kDta + 0x1E, 13), "A.TXT");

  // Two searches in two DTAs go on independently.
  const uint16_t kDta2 = 0x0300;
  f.dx = Put(kPathA, "*.TXT");
  ASSERT_FALSE(Call(f).carry);
  SetDta(kDta2);
  f.dx = Put(kPathA, "*.DAT");
  ASSERT_FALSE(Call(f).carry);
  EXPECT_EQ(GetZ(kSeg, kDta2 + 0x1E), "C.DAT");
  SetDta(kDta);
  f = Regs{};
  f.ax = 0x4F00;
  ASSERT_FALSE(Call(f).carry);
  EXPECT_EQ(GetZ(kSeg, kDta + 0x1E), "B.TXT");

  // A DTA full of garbage ends the search without harm.
  std::vector<uint8_t> junk(kDtaSize, 0xA5);
  M().memory.WriteBlock(dta, junk.data(), junk.size());
  f.ax = 0x4F00;
  EXPECT_EQ(Err(Call(f)), doserr::kNoMoreFiles);
}

TEST_F(DosTest, VolumeLabel) {
  config_.dos.volume_labels = {{'C', "TREVILONDSK"}};
  Regs f;
  f.ax = 0x4E00;
  f.cx = dosattr::kVolume;
  f.ds = kSeg;
  f.dx = Put(kPathA, "C:\\*.*");
  f = Call(f);
  ASSERT_FALSE(f.carry);
  Regs d;
  d.ax = 0x2F00;
  d = Call(d);
  EXPECT_EQ(GetZ(d.es, uint16_t(d.bx + 0x1E)), "TREVILON.DSK");
  EXPECT_EQ(M().memory.Read8(platform::Linear(d.es, uint16_t(d.bx + 0x15))), dosattr::kVolume);
}

TEST_F(DosTest, FreeSpaceAndAllocation) {
  struct statvfs vs {};
  ASSERT_EQ(::statvfs(c_root_.c_str(), &vs), 0);
  auto clusters = [](uint64_t bytes) { return uint16_t(std::min<uint64_t>(bytes / 32768, 65535)); };
  Regs r;
  r.ax = 0x3600;
  r.dx = 3;
  r = Call(r);
  EXPECT_EQ(r.ax, 64);
  EXPECT_EQ(r.cx, 512);
  EXPECT_EQ(r.dx, clusters(uint64_t(vs.f_blocks) * vs.f_frsize));
  // Free space moves as other processes write; allow for that.
  EXPECT_NEAR(r.bx, clusters(uint64_t(vs.f_bavail) * vs.f_frsize), 64);
  EXPECT_LE(r.bx, r.dx);
  for (uint8_t dl : {1, 17, 30}) {
    r = Regs{};
    r.ax = 0x3600;
    r.dx = dl;
    EXPECT_EQ(Call(r).ax, 0xFFFF) << int(dl);
  }
  r = Regs{};
  r.ax = 0x1C00;
  r.dx = 0;
  r = Call(r);
  EXPECT_EQ(r.al(), 64);
  EXPECT_EQ(r.cx, 512);
  EXPECT_EQ(M().memory.Read8(platform::Linear(r.ds, r.bx)), 0xF8);
  r = Regs{};
  r.ax = 0x1C00;
  r.dx = 1;
  EXPECT_EQ(Call(r).al(), 0xFF);
}

TEST_F(DosTest, DateAndTimeFollowVirtualTime) {
  std::tm start{};
  start.tm_year = 2024 - 1900;
  start.tm_mon = 1;  // February, a leap year
  start.tm_mday = 28;
  start.tm_hour = 23;
  start.tm_min = 59;
  start.tm_sec = 58;
  config_.dos.start_time = start;
  auto date = [&] {
    Regs r;
    r.ax = 0x2A00;
    return Call(r);
  };
  auto time = [&] {
    Regs r;
    r.ax = 0x2C00;
    return Call(r);
  };
  Regs d = date(), t = time();
  EXPECT_EQ(d.cx, 2024);
  EXPECT_EQ(d.dh(), 2);
  EXPECT_EQ(d.dl(), 28);
  EXPECT_EQ(d.al(), 3);  // Wednesday
  EXPECT_EQ(t.ch(), 23);
  EXPECT_EQ(t.cl(), 59);
  EXPECT_EQ(t.dh(), 58);
  M().RunFor(2 * kSecond + 370 * kMillisecond);
  d = date();
  t = time();
  EXPECT_EQ(d.cx, 2024);
  EXPECT_EQ(d.dh(), 2);
  EXPECT_EQ(d.dl(), 29);
  EXPECT_EQ(d.al(), 4);
  EXPECT_EQ(t.ch(), 0);
  EXPECT_EQ(t.cl(), 0);
  EXPECT_EQ(t.dh(), 0);
  EXPECT_GE(t.dl(), 37);  // calls themselves take a little virtual time
  EXPECT_LT(t.dl(), 40);
  M().RunFor(Nanos(86400) * kSecond);
  d = date();
  EXPECT_EQ(d.dh(), 3);
  EXPECT_EQ(d.dl(), 1);
  EXPECT_EQ(d.al(), 5);
}

TEST_F(DosTest, DateStartsAtHostTimeWhenUnset) {
  std::time_t before = std::time(nullptr);
  Regs r;
  r.ax = 0x2A00;
  r = Call(r);
  std::time_t after = std::time(nullptr);
  // Either side of a midnight passing during the test.
  std::tm a{}, b{};
  localtime_r(&before, &a);
  localtime_r(&after, &b);
  bool matches_a = r.cx == a.tm_year + 1900 && r.dh() == a.tm_mon + 1 && r.dl() == a.tm_mday && r.al() == a.tm_wday;
  bool matches_b = r.cx == b.tm_year + 1900 && r.dh() == b.tm_mon + 1 && r.dl() == b.tm_mday && r.al() == b.tm_wday;
  EXPECT_TRUE(matches_a || matches_b) << r.cx << "-" << int(r.dh()) << "-" << int(r.dl());
}

TEST_F(DosTest, ListOfListsLeadsToTheDiskParameterBlocksOfAAndB) {
  config_.drive_type[0] = 4;  // 1.44 MB
  config_.drive_type[1] = 1;  // 360 KB
  Regs r;
  r.ax = 0x5200;
  r = Call(r);
  EXPECT_EQ(r.es, layout::kDosDataSegment);
  Memory& mem = M().memory;
  uint32_t lol = platform::Linear(r.es, r.bx);
  platform::FarPtr a{mem.Read16(lol), mem.Read16(lol + 2)};
  ASSERT_FALSE(a.IsNull());
  platform::FarPtr b{mem.Read16(a.Linear() + 0x19), mem.Read16(a.Linear() + 0x1B)};
  EXPECT_EQ(mem.Read8(a.Linear()), 0);  // drive A:
  EXPECT_EQ(mem.Read8(b.Linear()), 1);  // drive B:
  EXPECT_EQ(mem.Read16(a.Linear() + 2), 512);
  EXPECT_EQ(mem.Read8(a.Linear() + 0x17), 0xF0);
  EXPECT_EQ(mem.Read8(b.Linear() + 0x17), 0xFD);
  EXPECT_EQ(mem.Read16(a.Linear() + 0x0D), 2848);  // highest cluster number of a 1.44 MB disk
  EXPECT_EQ(mem.Read16(b.Linear() + 0x0D), 355);
  // The accessed flags the program sets to FFh lie outside the chain pointers.
  mem.Write8(a.Linear() + 0x18, 0xFF);
  mem.Write8(b.Linear() + 0x18, 0xFF);
  platform::FarPtr again{mem.Read16(a.Linear() + 0x19), mem.Read16(a.Linear() + 0x1B)};
  EXPECT_EQ(again, b);
  EXPECT_EQ(mem.Read8(b.Linear()), 1);
  // The chain goes on through the mounted drives and ends with FFFF:FFFF.
  platform::FarPtr p = b;
  std::string letters = "AB";
  for (int guard = 0; guard < 30; ++guard) {
    p = platform::FarPtr{mem.Read16(p.Linear() + 0x19), mem.Read16(p.Linear() + 0x1B)};
    if (p.off == 0xFFFF && p.seg == 0xFFFF) break;
    letters += char('A' + mem.Read8(p.Linear()));
  }
  EXPECT_EQ(letters, "ABCD");
  // The version the chain layout depends on.
  Regs v;
  v.ax = 0x3000;
  v = Call(v);
  EXPECT_EQ(v.al(), 6);
  EXPECT_NE(v.bh(), 0xEE);
}

TEST_F(DosTest, CountryInformation) {
  config_.dos.date_format = 1;
  config_.dos.date_separator = '.';
  config_.dos.time_separator = ':';
  config_.dos.time_24h = 1;
  std::vector<uint8_t> buf(40, 0xCC);
  M().memory.WriteBlock(platform::Linear(kSeg, kBuf), buf.data(), buf.size());
  Regs r;
  r.ax = 0x3800;
  r.ds = kSeg;
  r.dx = kBuf;
  r = Call(r);
  ASSERT_FALSE(r.carry);
  EXPECT_EQ(r.bx, 49);
  M().memory.ReadBlock(platform::Linear(kSeg, kBuf), buf.data(), buf.size());
  EXPECT_EQ(buf[0] | buf[1] << 8, 1);  // D.M.Y
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[2])), "EUR");
  EXPECT_EQ(buf[6], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[7])), ".");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[9])), ",");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[0x0B])), ".");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[0x0D])), ":");
  EXPECT_EQ(buf[0x0F], 3);  // symbol after the amount, with a blank
  EXPECT_EQ(buf[0x10], 2);
  EXPECT_EQ(buf[0x11] & 1, 1);
  EXPECT_EQ(buf[34], 0xCC);  // 34 bytes, not more
  // The case-map routine it points to upper-cases code page 437 letters.
  platform::FarPtr map{uint16_t(buf[0x12] | buf[0x13] << 8), uint16_t(buf[0x14] | buf[0x15] << 8)};
  Regs c;
  c.ax = 0x0081;  // u umlaut
  M().CallFar(map, c);
  EXPECT_EQ(c.al(), 0x9A);
}

TEST_F(DosTest, CountryFollowsTheDateOrder) {
  config_.dos.date_format = 0;
  config_.dos.date_separator = '/';
  config_.dos.time_24h = 0;
  Regs r;
  r.ax = 0x3800;
  r.ds = kSeg;
  r.dx = kBuf;
  r = Call(r);
  EXPECT_EQ(r.bx, 1);
  Memory& mem = M().memory;
  uint32_t a = platform::Linear(kSeg, kBuf);
  EXPECT_EQ(mem.Read16(a), 0);
  EXPECT_EQ(mem.Read8(a + 2), '$');
  EXPECT_EQ(mem.Read8(a + 0x0B), '/');
  EXPECT_EQ(mem.Read8(a + 0x11) & 1, 0);
}

TEST_F(DosTest, IoCtl) {
  config_.drive_type[1] = 0;  // no B:
  WriteHost("F.TXT", "");
  auto ioctl = [&](uint16_t ax, uint16_t bx, uint16_t cx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.ds = kSeg;
    r.dx = kBuf;
    return Call(r);
  };
  for (uint16_t h : {0, 1, 2, 3, 4}) {
    Regs r = ioctl(0x4400, h);
    EXPECT_FALSE(r.carry);
    EXPECT_TRUE(r.dx & 0x80) << h;
  }
  uint16_t f = OpenOk("F.TXT", 2);
  Regs r = ioctl(0x4400, f);
  EXPECT_FALSE(r.dx & 0x80);
  EXPECT_EQ(r.dx & 0x3F, 2);  // C:
  EXPECT_TRUE(r.dx & 0x40);   // not written yet
  Write(f, "x");
  EXPECT_FALSE(ioctl(0x4400, f).dx & 0x40);
  EXPECT_EQ(Err(ioctl(0x4400, 19)), doserr::kInvalidHandle);
  EXPECT_EQ(Err(ioctl(0x4400, 0xFFFF)), doserr::kInvalidHandle);

  r = ioctl(0x4409, 3);
  EXPECT_FALSE(r.carry);
  EXPECT_FALSE(r.dx & 0x1000);
  EXPECT_EQ(Err(ioctl(0x4409, 17)), doserr::kInvalidDrive);

  // Device parameters: byte 1 is the device type.
  struct Case {
    uint8_t drive;
    uint16_t error;
    uint8_t type;
  } cases[] = {{1, 0, 7}, {2, doserr::kInvalidDrive, 0}, {3, 0, 5}, {4, 0, 5}, {5, doserr::kInvalidDrive, 0}};
  for (const auto& c : cases) {
    M().memory.Write8(platform::Linear(kSeg, kBuf), 4);
    r = ioctl(0x440D, c.drive, 0x0860);
    EXPECT_EQ(Err(r), c.error) << int(c.drive);
    if (!c.error) {
      EXPECT_NE(r.ax, 5);
      EXPECT_EQ(M().memory.Read8(platform::Linear(kSeg, kBuf)), 4);  // special-functions byte left alone
      EXPECT_EQ(M().memory.Read8(platform::Linear(kSeg, kBuf + 1)), c.type) << int(c.drive);
      EXPECT_EQ(M().memory.Read16(platform::Linear(kSeg, kBuf + 7)), 512);
    }
  }
  EXPECT_EQ(Err(ioctl(0x440D, 3, 0x0840)), doserr::kInvalidFunction);
}

TEST_F(DosTest, GarbageRegistersDoNotCrash) {
  WriteHost("F.TXT", "x");
  // Every function with pointers near the end of memory and odd values.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245 + 12345;
    return uint16_t(seed >> 8);
  };
  for (int ah = 0; ah < 0x70; ++ah) {
    if (ah == 0x4C || ah == 0x25) continue;  // ending the program, moving INT 21h away
    for (int k = 0; k < 20; ++k) {
      Regs r;
      r.ax = uint16_t(ah << 8 | (next() & 0xFF));
      r.bx = next();
      r.cx = next();
      r.dx = k % 2 ? 0xFFF0 : next();
      r.si = next();
      r.di = next();
      r.ds = k % 3 ? 0xFFFF : next();
      r.es = next();
      Call(r);
    }
  }
  // Still working afterwards.
  EXPECT_EQ(Read(OpenOk("F.TXT", 0), 5), "x");
}

}  // namespace
}  // namespace machine::testing
