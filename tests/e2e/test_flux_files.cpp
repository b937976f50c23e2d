// Flux image files behind the drives, run by the real program: every layout
// it formats onto blank SCP and HFE files, a mkfs.fat disk copied onto
// them, each read back as sectors and as a raw image the tools judge.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fat_judges.h"
#include "support/harness.h"
#include "machine/disk_formats.h"
#include "support/headless_run.h"
#include "support/kryoflux_set.h"

using testing_support::TempDir;
using namespace format_judges;

namespace {

constexpr int kKeySourceLayout = 1;
constexpr int kKeyDrive = 71, kKeySize = 73, kKeyLayout = 75, kKeyMode = 77, kKeyLabel = 80, kKeySerial = 82;
constexpr int kKeyRepeat = 86, kKeyWarn = 89, kKeySkew = 90, kKeyVerify = 91;

std::map<int, std::string> FormatSettings(const char* size, const char* layout) {
  return {{kKeyDrive, "0"},   {kKeySize, size},  {kKeyLayout, layout}, {kKeyMode, "2"},   {kKeyLabel, "FLUXDISK"},
          {kKeySerial, "ABCD-1234"}, {kKeyRepeat, "0"}, {kKeyWarn, "0"},       {kKeySkew, "1"}, {kKeyVerify, "1"},
          {kKeySourceLayout, layout}};
}

// The sectors of a flux file as the program's loader decodes them, as a
// raw image.
std::vector<uint8_t> DecodedSectors(const std::string& file) {
  std::string err;
  auto disk = machine::LoadDiskImage(file, &err);
  EXPECT_TRUE(disk) << file << ": " << err;
  if (!disk) return {};
  EXPECT_TRUE(machine::RawHoldsExactly(*disk)) << file;
  auto g = machine::RawGeometryOfDisk(*disk);
  EXPECT_TRUE(g) << file;
  return g ? machine::DiskToRaw(*disk, *g) : std::vector<uint8_t>{};
}

// The flux file in a drive of `drive` copied by the program onto a blank
// raw image, which must hold exactly the decoded sectors and pass the tools.
void ExpectCopiesToRaw(const std::string& dir, const std::string& file, const char* drive, const char* layout,
                       unsigned sectors, unsigned cylinders) {
  testing_support::WriteSettings(dir, FormatSettings("2", layout));
  const std::string raw = dir + "/back.img";
  std::remove(raw.c_str());
  auto r = testing_support::RunHeadless(dir, std::string("--drive-a ") + drive + " --drive-b " + drive + " --disk-a " +
                                                 file + " --disk-b blank:" + raw, "/AC /C2");
  ASSERT_EQ(r.code, 0) << r.out;
  const std::vector<uint8_t> back = ReadBytes(raw);
  ASSERT_EQ(back.size(), size_t(sectors) * 512 * 2 * cylinders) << r.out;
  EXPECT_TRUE(back == DecodedSectors(file)) << "the raw copy differs from the decoded flux file";
  ExpectFsckClean(raw);
  EXPECT_EQ(MdirLabel(raw), "FLUXDISK");
}

struct LayoutCase {
  const char* drive;
  const char* size;  // settings value
  const char* layout;
  unsigned sectors, cylinders;
};

TEST(FluxFiles, EveryLayoutFormatsOntoBlankScpAndHfeAndReadsBack) {
  const LayoutCase cases[] = {
      {"360K", "5", "0", 9, 40},   {"720K", "4", "0", 9, 80},   {"1.2M", "3", "0", 15, 80},
      {"1.44M", "2", "0", 18, 80}, {"2.88M", "1", "0", 36, 80}, {"360K", "5", "1", 10, 40},
      {"720K", "4", "1", 10, 80},  {"1.2M", "3", "1", 16, 80},  {"1.44M", "2", "1", 19, 80},
      // A 360 KB disk in a 1.2 MB drive (300 kbit/s, double steps).
      {"1.2M", "5", "0", 9, 40},   {"1.2M", "5", "1", 10, 40},  {"2.88M", "2", "1", 19, 80},
  };
  for (const auto& c : cases) {
    for (const char* ext : {".scp", ".hfe"}) {
      // 1 Mbit/s tracks have no HFE form (below).
      if (c.sectors == 36 && std::string(ext) == ".hfe") continue;
      SCOPED_TRACE(::testing::Message() << c.drive << " drive, size " << c.size << ", layout " << c.layout << ", "
                                        << ext);
      TempDir dir;
      const std::string file = dir.path + "/new" + ext;
      testing_support::WriteSettings(dir.path, FormatSettings(c.size, c.layout));
      auto r = testing_support::RunHeadless(dir.path, std::string("--drive-a ") + c.drive + " --disk-a blank:" + file,
                                            "/AF /C2");
      ASSERT_EQ(r.code, 0) << r.out;
      ASSERT_EQ(machine::ImageKindForFile(file), std::string(ext) == ".scp" ? machine::ImageKind::kScp
                                                                             : machine::ImageKind::kHfe);
      const std::vector<uint8_t> sectors = DecodedSectors(file);
      ASSERT_EQ(sectors.size(), size_t(c.sectors) * 512 * 2 * c.cylinders);
      ExpectCopiesToRaw(dir.path, file, c.drive, c.layout, c.sectors, c.cylinders);
    }
  }
}

// 1 Mbit/s tracks do not fit an HFE file: the formatted disk is kept as an
// ImageDisk file beside it, and the user is told where.
TEST(FluxFiles, ExtraDensityOntoHfeIsSavedBesideAsImageDisk) {
  TempDir dir;
  const std::string file = dir.path + "/ed.hfe";
  testing_support::WriteSettings(dir.path, FormatSettings("1", "0"));
  auto r = testing_support::RunHeadless(dir.path, "--drive-a 2.88M --disk-a blank:" + file, "/AF /C2");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(dir.path + "/ed.imd"), std::string::npos) << r.out;
  std::string err;
  auto disk = machine::LoadDiskImage(dir.path + "/ed.imd", &err);
  ASSERT_TRUE(disk) << err;
  EXPECT_EQ(disk->Tracks().size(), 160u);
}

TEST(FluxFiles, MkfsDiskCopiesOntoScpAndHfe) {
  for (const char* ext : {".scp", ".hfe"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    const std::string src = dir.path + "/src.img";
    std::string out;
    ASSERT_EQ(RunCommand("mkfs.fat -C '" + src + "' 1440 -n FLUXDISK -i 12345678 >/dev/null", &out), 0) << out;
    WriteBytes(dir.path + "/a.bin", std::vector<uint8_t>(70000, 0x5A));
    ASSERT_EQ(RunCommand(Mtools("mcopy", src, "'" + dir.path + "/a.bin' ::A.BIN"), &out), 0) << out;
    const std::string file = dir.path + "/copy" + ext;
    testing_support::WriteSettings(dir.path, FormatSettings("2", "0"));
    auto r = testing_support::RunHeadless(dir.path, "--disk-a " + src + " --disk-b blank:" + file, "/AC /C2");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(DecodedSectors(file) == ReadBytes(src));
    ExpectCopiesToRaw(dir.path, file, "1.44M", "0", 18, 80);
  }
}

// A KryoFlux set captured from a known disk: the program copies it onto a
// raw image identical to that disk. The set itself is never written: a
// changed disk from it goes beside it as an ImageDisk file.
TEST(FluxFiles, KryoFluxSetCopiesToTheDiskItWasReadFrom) {
  TempDir dir;
  const std::string src = dir.path + "/src.img";
  std::string out;
  ASSERT_EQ(RunCommand("mkfs.fat -C '" + src + "' 720 -n FLUXDISK -i 12345678 >/dev/null", &out), 0) << out;
  WriteBytes(dir.path + "/a.bin", std::vector<uint8_t>(30000, 0xA5));
  ASSERT_EQ(RunCommand(Mtools("mcopy", src, "'" + dir.path + "/a.bin' ::A.BIN"), &out), 0) << out;
  std::string err;
  auto disk = machine::LoadDiskImage(src, &err);
  ASSERT_TRUE(disk) << err;
  const std::string set = dir.path + "/set";
  testing_support::WriteKryoFluxSet(*disk, set);
  const std::string raw = dir.path + "/back.img";
  testing_support::WriteSettings(dir.path, FormatSettings("4", "0"));
  auto r = testing_support::RunHeadless(dir.path, "--drive-a 720K --drive-b 720K --disk-a " + set + " --disk-b blank:" + raw,
                                        "/AC /C2");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(ReadBytes(raw) == ReadBytes(src));
  ExpectFsckClean(raw);

  // Formatted over, it is saved beside the set, which stays as it was.
  const auto before = std::filesystem::last_write_time(set + "/track00.0.raw");
  r = testing_support::RunHeadless(dir.path, "--drive-a 720K --disk-a " + set, "/AF /C2");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(dir.path + "/set.imd"), std::string::npos) << r.out;
  EXPECT_EQ(std::filesystem::last_write_time(set + "/track00.0.raw"), before);
  EXPECT_TRUE(machine::LoadDiskImage(dir.path + "/set.imd", &err)) << err;
}

// Named with a trailing slash, a changed set is still saved beside it, and
// the user hears that the set is read only and where the copy went.
TEST(FluxFiles, AChangedKryoFluxSetIsSavedBesideItHoweverItIsNamed) {
  TempDir dir;
  const std::string src = dir.path + "/src.img";
  std::string out;
  ASSERT_EQ(RunCommand("mkfs.fat -C '" + src + "' 720 -n FLUXDISK >/dev/null", &out), 0) << out;
  std::string err;
  auto disk = machine::LoadDiskImage(src, &err);
  ASSERT_TRUE(disk) << err;
  testing_support::WriteKryoFluxSet(*disk, dir.path + "/set");
  testing_support::WriteSettings(dir.path, FormatSettings("4", "0"));
  for (const char* named : {"/set/", "/set//"}) {
    SCOPED_TRACE(named);
    std::filesystem::remove(dir.path + "/set.imd");
    auto r = testing_support::RunHeadless(dir.path, "--drive-a 720K --disk-a " + dir.path + named, "/AF /C2");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("the disk in A: comes from a KryoFlux stream set, which is read only and stays as it was; "
                         "the changed disk is saved as " + dir.path + "/set.imd"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/set/.imd"));
    // The formatted disk, as a raw image, is a clean FAT12 disk.
    auto saved = machine::LoadDiskImage(dir.path + "/set.imd", &err);
    ASSERT_TRUE(saved) << err;
    const std::string raw = dir.path + "/saved.img";
    WriteBytes(raw, machine::DiskToRaw(*saved, *machine::RawGeometryOfDisk(*saved)));
    ExpectFsckClean(raw);
  }
}

}  // namespace
