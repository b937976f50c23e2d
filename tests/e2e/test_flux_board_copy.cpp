// The program copies from a flux board (the simulated one on a pseudo-
// terminal) to an image and back, and drive to drive on the board's two
// units; the disks are judged by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "support/harness.h"
#include "realdrive/sim_board.h"
#include "support/trevilon_run.h"

namespace {

using realdrive::testing::SimBoard;
using realdrive::testing::SimDisk;
using testing_support::ReadWholeFile;
using testing_support::RunResult;
using testing_support::RunTrevilon;

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

const realdrive::testing::SimImageShape k144{80, 2, 18, 500, 300, false};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The 1.44 MB image the simulated disk holds, decoded apart from the program.
std::string ImageOf(const SimDisk& d) {
  std::string img(80 * 2 * 18 * 512, '\0');
  for (int t = 0; t < 160; ++t) {
    flux::Flux f;
    f.sample_hz = 72e6;
    uint32_t last = 0;
    if (auto it = d.tracks.find(t); it != d.tracks.end())
      for (uint32_t p : it->second) f.intervals.push_back(p - last), last = p;
    const flux::DecodedTrack dt =
        flux::DecodeTrack(flux::FluxToCells(f, flux::CellNs(flux::Encoding::kMfm, 500)), flux::Encoding::kMfm);
    for (const flux::FoundSector& s : dt.sectors)
      if (s.outcome == flux::SectorOutcome::kOk && s.c == t / 2 && s.h == t % 2 && s.r >= 1 && s.r <= 18)
        std::copy(s.data.begin(), s.data.end(), img.begin() + long((t * 18 + s.r - 1) * 512));
  }
  return img;
}

class FluxBoardCopy : public ::testing::Test {
 protected:
  std::string Disk(const std::string& name, const std::string& file) {
    const std::string img = dir.path + "/" + name, txt = dir.path + "/" + file;
    EXPECT_EQ(Shell("mkfs.fat -C " + img + " 1440"), 0);
    std::ofstream(txt) << "the file " << file << std::string(30000, 'x');
    EXPECT_EQ(Shell("mcopy -i " + img + " " + txt + " ::" + file), 0);
    return img;
  }
  RunResult Run(std::vector<std::string> more) const {
    std::vector<std::string> a = {"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p", "--answer", "yes"};
    a.insert(a.end(), more.begin(), more.end());
    return RunTrevilon(a, dir.path);
  }
  // The disk is fine and holds the file.
  void Judge(const std::string& img, const std::string& file) {
    EXPECT_EQ(Shell("fsck.fat -n " + img), 0);
    EXPECT_EQ(Shell("mdir -i " + img + " ::" + file), 0);
    const std::string out = dir.path + "/got_" + file;
    EXPECT_EQ(Shell("mcopy -n -i " + img + " ::" + file + " " + out), 0);
    EXPECT_EQ(ReadWholeFile(out), ReadWholeFile(dir.path + "/" + file));
  }
  testing_support::TempDir dir;
};

TEST_F(FluxBoardCopy, FromTheBoardToAnImageAndBack) {
  SimBoard::Options o;
  o.speed[0] = 1.02;
  SimBoard sim(o);
  const std::string src = Disk("src.img", "FROM.TXT");
  sim.Insert(0, realdrive::testing::DiskFromImage(Bytes(ReadWholeFile(src)), k144, o.sample_hz));

  const std::string out = dir.path + "/out.img";
  RunResult r = Run({"--disk-a", sim.Path(), "--disk-b", "blank:" + out, "/AC", "/C2"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("A: is " + sim.Path() + ": flux board"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadWholeFile(out) == ReadWholeFile(src));
  Judge(out, "FROM.TXT");

  // And an image onto the disk in the board's drive.
  const std::string back = Disk("back.img", "BACK.TXT");
  r = Run({"--disk-a", back, "--disk-b", sim.Path(), "/AC", "/C2"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string written = dir.path + "/written.img";
  std::ofstream(written, std::ios::binary) << ImageOf(sim.Disk(0));
  EXPECT_TRUE(ReadWholeFile(written) == ReadWholeFile(back));
  Judge(written, "BACK.TXT");
}

TEST_F(FluxBoardCopy, DriveToDriveOnTheBoardsTwoUnits) {
  SimBoard sim;
  const std::string src = Disk("src.img", "UNIT.TXT"), old = Disk("old.img", "OLD.TXT");
  sim.Insert(0, realdrive::testing::DiskFromImage(Bytes(ReadWholeFile(src)), k144, 72e6));
  sim.Insert(1, realdrive::testing::DiskFromImage(Bytes(ReadWholeFile(old)), k144, 72e6));
  RunResult r = Run({"--disk-a", sim.Path(), "--disk-b", sim.Path(), "/AC", "/C2"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("drive 1 on its cable"), std::string::npos) << r.out;
  const std::string written = dir.path + "/unit1.img";
  std::ofstream(written, std::ios::binary) << ImageOf(sim.Disk(1));
  EXPECT_TRUE(ReadWholeFile(written) == ReadWholeFile(src));
  Judge(written, "UNIT.TXT");
}

}  // namespace
