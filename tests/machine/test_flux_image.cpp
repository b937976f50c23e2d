// Flux image files as media: SCP and HFE through the loaders and savers,
// faults kept as the medium's flags, sector places kept, KryoFlux sets
// read, and files the codec cannot represent refused or saved elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "flux/kryoflux_stream.h"
#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "flux/scp_file.h"
#include "machine/disk.h"
#include "machine/disk_formats.h"
#include "machine/flux_image.h"
#include "machine/fat_scratch.h"
#include "support/kryoflux_set.h"

namespace machine {
namespace {

std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(bytes);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Each raw size (and so each layout a raw image can hold) through SCP and
// HFE: every sector identical, at the same cell, same rate and speed.
TEST(FluxImage, RawLayoutsComeBackIdenticalThroughScpAndHfe) {
  FatScratch dir("fluxrt");
  for (uint32_t kb : {360u, 400u, 720u, 800u, 1200u, 1440u, 1520u, 1680u, 2880u}) {
    SCOPED_TRACE(kb);
    std::string err;
    auto disk = DiskFromRaw(Pattern(kb * 1024, kb), &err);
    ASSERT_TRUE(disk) << err;
    for (const char* ext : {".scp", ".hfe"}) {
      SCOPED_TRACE(ext);
      const std::string file = dir.Path("d" + std::to_string(kb) + ext);
      const bool hfe = std::string(ext) == ".hfe";
      if (hfe && kb == 2880) {
        // 1 Mbit/s cells of both sides do not fit HFE's 16-bit track length.
        EXPECT_FALSE(HfeHolds(*disk));
        EXPECT_FALSE(CanSaveInPlace(*disk, file));
        continue;
      }
      EXPECT_EQ(ImageKindForFile(file), hfe ? ImageKind::kHfe : ImageKind::kScp);
      ASSERT_TRUE(CanSaveInPlace(*disk, file));
      ASSERT_TRUE(SaveDiskImage(*disk, file, &err)) << err;
      EXPECT_EQ(ImageKindForFile(file), hfe ? ImageKind::kHfe : ImageKind::kScp);
      auto back = LoadDiskImage(file, &err);
      ASSERT_TRUE(back) << err;
      EXPECT_EQ(back->Form(), disk->Form());
      ASSERT_EQ(back->Tracks().size(), disk->Tracks().size());
      for (size_t i = 0; i < disk->Tracks().size(); ++i) {
        const Track &a = disk->Tracks()[i], &b = back->Tracks()[i];
        ASSERT_EQ(b.cylinder, a.cylinder);
        ASSERT_EQ(b.head, a.head);
        ASSERT_EQ(b.rate, a.rate);
        ASSERT_EQ(b.rpm, a.rpm);
        ASSERT_EQ(b.sectors, a.sectors) << "cylinder " << int(a.cylinder) << " head " << int(a.head);
      }
      auto g = RawGeometryOfDisk(*back);
      ASSERT_TRUE(g);
      EXPECT_EQ(DiskToRaw(*back, *g), Pattern(kb * 1024, kb));
    }
  }
}

// A track the program can make (own IDs, skew, odd sizes, faults) keeps
// everything a controller would see.
TEST(FluxImage, FaultsDeletedMarksAndPlacesSurvive) {
  FatScratch dir("fluxfaults");
  Disk disk(FormFactor::k35);
  Track t;
  t.cylinder = 3;
  t.head = 1;
  t.rate = kRate500;
  t.rpm = 300;
  const uint8_t ids[] = {7, 1, 9, 200, 3};
  for (int i = 0; i < 5; ++i) {
    Sector s;
    s.c = uint8_t(i == 3 ? 77 : 3);  // one with a wrong cylinder in its ID
    s.h = 1;
    s.r = ids[i];
    s.n = uint8_t(i == 2 ? 3 : 2);
    s.data = Pattern(SectorSizeForCode(s.n), uint32_t(i));
    t.sectors.push_back(s);
  }
  t.sectors[1].deleted = true;
  t.sectors[2].data_crc_error = true;
  t.sectors[4].no_data = true;
  t.sectors[4].data.clear();
  t.LayOut(0x30);
  disk.PutTrack(t);
  for (const char* ext : {".scp", ".hfe"}) {
    SCOPED_TRACE(ext);
    std::string err;
    const std::string file = dir.Path(std::string("f") + ext);
    ASSERT_TRUE(SaveDiskImage(disk, file, &err)) << err;
    auto back = LoadDiskImage(file, &err);
    ASSERT_TRUE(back) << err;
    ASSERT_EQ(back->Tracks().size(), 1u);
    EXPECT_EQ(back->Tracks()[0].sectors, disk.Tracks()[0].sectors);
  }
}

// A sector with no data field in the middle of a full track: the medium
// keeps it short, the track form needs its whole field of gap. The IDs
// behind it move later until the gaps absorb it; none is lost.
TEST(FluxImage, MissingDataFieldInAFullTrackLosesNoSector) {
  FatScratch dir("fluxnodata");
  std::string err;
  auto disk = DiskFromRaw(Pattern(1440 * 1024, 9), &err);
  ASSERT_TRUE(disk);
  Track t = *disk->FindTrack(0, 0);
  t.sectors[4].no_data = true;
  t.sectors[4].data.clear();
  t.LayOut(0x6C);
  disk->PutTrack(t);
  const std::string file = dir.Path("nodata.scp");
  ASSERT_TRUE(SaveDiskImage(*disk, file, &err)) << err;
  auto back = LoadDiskImage(file, &err);
  ASSERT_TRUE(back) << err;
  const Track* b = back->FindTrack(0, 0);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->sectors.size(), 18u);
  for (size_t i = 0; i < 18; ++i) {
    EXPECT_EQ(b->sectors[i].r, t.sectors[i].r);
    EXPECT_EQ(b->sectors[i].no_data, i == 4);
    EXPECT_EQ(b->sectors[i].data, t.sectors[i].data);
    EXPECT_FALSE(b->sectors[i].data_crc_error);
  }
  EXPECT_EQ(b->sectors.back().id_cell, t.sectors.back().id_cell);
}

// A hand-made SCP with one sector's data damaged (flux flipped inside it)
// and one stretch of no transitions over another sector's ID: those two
// come in with their faults and every other sector reads.
TEST(FluxImage, DamagedSectorsInAnScpKeepTheirFaultsAlone) {
  FatScratch dir("fluxdamage");
  std::vector<flux::Flux> slots(flux::kScpTrackSlots);
  flux::TrackLayout layout = flux::StandardTrack(flux::Encoding::kMfm, 500, 300);
  for (int r = 1; r <= 18; ++r) {
    flux::SectorLayout s;
    s.r = uint8_t(r);
    s.gap3 = 0x6C;
    s.data = Pattern(512, uint32_t(r));
    layout.sectors.push_back(s);
  }
  flux::EncodedTrack enc = flux::EncodeTrack(layout);
  flux::BitCells cells = enc.cells;
  // Sector 5: cells in the middle of its data toggled.
  const size_t data5 = enc.id_cells[4] + (12 + 10 + 22 + 12 + 4 + 100) * 16;
  for (size_t i = data5; i < data5 + 64; ++i) cells.Set(i, !cells.At(i));
  // Sector 12: its ID wiped (no transitions at all).
  for (size_t i = enc.id_cells[11]; i < enc.id_cells[11] + 30 * 16; ++i) cells.Set(i, false);
  flux::FluxOptions o;
  o.speed = 1.02;
  o.jitter = 0.08;
  slots[0] = flux::CellsToFlux(cells, flux::kScpBaseHz, o);
  const std::string file = dir.Path("damaged.scp");
  WriteBytes(file, flux::WriteScp(slots, {}));
  std::string err;
  auto disk = LoadDiskImage(file, &err);
  ASSERT_TRUE(disk) << err;
  ASSERT_EQ(disk->Tracks().size(), 1u);
  const Track& t = disk->Tracks()[0];
  EXPECT_EQ(t.rate, kRate500);
  EXPECT_EQ(t.rpm, 300);
  ASSERT_EQ(t.sectors.size(), 17u);  // sector 12's ID is gone
  for (const Sector& s : t.sectors) {
    SCOPED_TRACE(int(s.r));
    EXPECT_NE(s.r, 12);
    EXPECT_EQ(s.data_crc_error, s.r == 5);
    if (s.r != 5) {
      EXPECT_EQ(s.data, Pattern(512, s.r));
    }
    EXPECT_FALSE(s.no_data);
    EXPECT_FALSE(s.id_crc_error);
  }
  // In physical order, each near where the encoder put it (the drive ran
  // 2 % fast: the places are scaled back to a nominal revolution).
  for (size_t i = 1; i < t.sectors.size(); ++i) EXPECT_LT(t.sectors[i - 1].id_cell, t.sectors[i].id_cell);
  EXPECT_NEAR(double(t.sectors[0].id_cell), double(enc.id_cells[0]), 16.0);
}

TEST(FluxImage, KryoFluxSetReadsAndIsReadOnly) {
  FatScratch dir("fluxkf");
  std::string err;
  const std::vector<uint8_t> raw = Pattern(720 * 1024, 720);
  auto disk = DiskFromRaw(raw, &err);
  ASSERT_TRUE(disk) << err;
  const std::string set = dir.Path("set");
  testing_support::WriteKryoFluxSet(*disk, set);
  auto back = LoadDiskImage(set, &err);
  ASSERT_TRUE(back) << err;
  EXPECT_EQ(ImageKindForFile(set), ImageKind::kKryoFlux);
  EXPECT_FALSE(CanSaveInPlace(*back, set));
  EXPECT_FALSE(SaveDiskImage(*back, set, &err));
  EXPECT_NE(err.find("read only"), std::string::npos) << err;
  ASSERT_TRUE(RawHoldsExactly(*back));
  auto g = RawGeometryOfDisk(*back);
  ASSERT_TRUE(g);
  EXPECT_EQ(DiskToRaw(*back, *g), raw);

  // A directory with no stream file in it is still no disk.
  std::filesystem::create_directory(dir.Path("empty"));
  EXPECT_FALSE(LoadDiskImage(dir.Path("empty"), &err));
  EXPECT_NE(err.find("is a directory"), std::string::npos) << err;
}

// Damaged flux files are refused with a reason, never a crash; a file
// named .scp that holds a raw image is a raw image (content decides).
TEST(FluxImage, ContentDecidesAndDamageIsRefused) {
  FatScratch dir("fluxbad");
  std::string err;
  auto disk = DiskFromRaw(Pattern(1440 * 1024, 3), &err);
  ASSERT_TRUE(disk);
  const std::string scp = dir.Path("disk.scp");
  ASSERT_TRUE(SaveDiskImage(*disk, scp, &err)) << err;
  std::vector<uint8_t> bytes;
  {
    std::ifstream f(scp, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  std::vector<uint8_t> broken = bytes;
  broken[bytes.size() / 2] ^= 0x40;  // the checksum no longer matches
  WriteBytes(dir.Path("broken.scp"), broken);
  EXPECT_FALSE(LoadDiskImage(dir.Path("broken.scp"), &err));
  EXPECT_NE(err.find("SuperCard Pro"), std::string::npos) << err;
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 3));
  WriteBytes(dir.Path("cut.scp"), cut);
  EXPECT_FALSE(LoadDiskImage(dir.Path("cut.scp"), &err));

  WriteBytes(dir.Path("raw.scp"), Pattern(1440 * 1024, 3));
  EXPECT_EQ(ImageKindForFile(dir.Path("raw.scp")), ImageKind::kRaw);
  // The SCP under a raw image's name is still read as SCP.
  WriteBytes(dir.Path("flux.img"), bytes);
  EXPECT_EQ(ImageKindForFile(dir.Path("flux.img")), ImageKind::kScp);
  auto back = LoadDiskImage(dir.Path("flux.img"), &err);
  ASSERT_TRUE(back) << err;
  EXPECT_EQ(DiskToRaw(*back, *RawGeometryOfDisk(*back)), Pattern(1440 * 1024, 3));
}

// An HFE disk whose tracks no longer share one rate cannot go back into
// its file; SCP keeps any mix.
TEST(FluxImage, MixedRatesFitScpButNotHfe) {
  std::string err;
  auto disk = DiskFromRaw(Pattern(1440 * 1024, 5), &err);
  ASSERT_TRUE(disk);
  Track t = *disk->FindTrack(10, 0);
  t.rate = kRate250;
  t.sectors.resize(9);
  t.LayOut(0x50);
  disk->PutTrack(t);
  EXPECT_FALSE(HfeHolds(*disk));
  EXPECT_TRUE(ScpHolds(*disk));
  std::vector<uint8_t> out;
  EXPECT_FALSE(DiskToHfe(*disk, &out, &err));
}

}  // namespace
}  // namespace machine
