// Converting a FAT12 disk to another standard format through the store:
// disks made here with mkfs.fat and mcopy, converted by RelayoutFileSystem
// and laid down by FetchCylinder as an image-file write pass does, judged by
// fsck.fat and mtools; corrupt file systems are refused with message 36
// without touching the store.
#include "copy/relayout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "config/message_numbers.h"
#include "state/geometry_state.h"
#include "fdc/fdc_driver.h"
#include "fdc/format_table.h"
#include "state/format_state.h"
#include "frame/startup.h"
#include "support/harness.h"
#include "platform/memory.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

using testing_support::ProgramHarness;
using testing_support::ReadWholeFile;
using testing_support::TempDir;
using namespace trevilon;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

std::string Shell(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (rc) *rc = WEXITSTATUS(status);
  return out;
}

uint16_t Get16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// A FAT12 disk of `kb` with the corpus: nested directories, a directory of
// many entries, deleted entries in the root and below, read-only, hidden
// and system files, empty files, sizes from 1 byte up, a volume label.
std::string MakeCorpusDisk(const std::string& dir, unsigned kb, const std::string& mkfs_options = "") {
  std::string img = dir + "/src.img";
  std::string data = dir + "/data";
  fs::create_directories(data);
  std::mt19937 rng(kb);
  auto file = [&](const std::string& name, size_t size) {
    std::ofstream f(data + "/" + name, std::ios::binary);
    for (size_t i = 0; i < size; ++i) f.put(char(i % 7 == 0 ? rng() : 'a' + i % 26));
  };
  // The sizes lie on and just beside multiples of 512 and 1024, the cluster sizes of the disks
  // converted here, so last clusters turn up full, nearly full and holding a single byte.
  for (size_t size : {0, 1, 511, 512, 513, 1024, 1025, 2047, 5000, 40000, 150000}) file("F" + std::to_string(size), size);
  std::string m = " -i " + img + " ";
  std::string cmd = "mkfs.fat -C -n CORPUS " + mkfs_options + " " + img + " " + std::to_string(kb) + " >/dev/null";
  cmd += " && mmd" + m + "::D1 ::D1/D2 ::D1/D2/D3 ::MANY ::EMPTYDIR";
  for (size_t size : {1, 512, 1025, 5000, 40000}) cmd += " && mcopy" + m + data + "/F" + std::to_string(size) + " ::F" + std::to_string(size) + ".BIN";
  cmd += " && mcopy" + m + data + "/F0 ::EMPTY.TXT";
  cmd += " && mcopy" + m + data + "/F513 ::GONE.TXT && mcopy" + m + data + "/F150000 ::BIG.DAT";
  cmd += " && mcopy" + m + data + "/F2047 ::D1/A.TXT && mcopy" + m + data + "/F511 ::D1/D2/B.TXT";
  cmd += " && mcopy" + m + data + "/F1024 ::D1/D2/D3/C.TXT && mcopy" + m + data + "/F0 ::D1/D2/D3/E.TXT";
  cmd += " && mcopy" + m + data + "/F1 ::D1/GONE2.TXT && mdel" + m + "::GONE.TXT ::D1/GONE2.TXT";
  // Forty entries and the two dot entries take 42 * 32 = 1344 bytes, so MANY spans three 512-byte
  // clusters or two of 1024, and its own chain has to be converted too.
  for (int i = 0; i < 40; ++i) cmd += " && mcopy" + m + data + "/F" + (i % 2 ? "1" : "513") + " ::MANY/M" + std::to_string(i) + ".TXT";
  cmd += " && mattrib" + m + "+r ::F1.BIN && mattrib" + m + "+h ::D1/A.TXT && mattrib" + m + "+s +r ::D1/D2/B.TXT";
  int rc = 0;
  std::string out = Shell(cmd, &rc);
  EXPECT_EQ(rc, 0) << out;
  return img;
}

// Free space depends on the format, so those lines are dropped; the rest must match between source
// and target. A last line without a newline is kept as well.
std::string Listing(const std::string& img) {
  std::string out = Shell("mdir -/ -a -i " + img + " :: && mattrib -/ -i " + img + " ::");
  std::string kept;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (line.find("bytes free") == std::string::npos) kept += line + "\n";
    start = end + 1;
  }
  return kept;
}

class RelayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(16384); }
  void Start(uint32_t extended_kb) {
    h_.reset();
    machine::MachineConfig c;
    c.extended_kb = extended_kb;
    c.dos.mounts.push_back({'C', dir_.path});
    h_ = std::make_unique<ProgramHarness>(c);
    AllocateBuffers();
    SwapTrackBuffers();
    InitExtendedStore();
    ShowErrorMessages = 0;
  }

  // What the analysis and the read pass leave for a conversion of `raw` to
  // the standard format `code`: geometry, used cylinders, the store filled.
  void ReadSource(const Bytes& raw, uint8_t code) {
    SourceSectors = raw[0x18];
    SourceCylinders = uint8_t(Get16(raw, 0x13) / (2 * SourceSectors));
    SourceClusterSectors = raw[0x0D];
    uint16_t fat = Get16(raw, 0x16);
    uint16_t root = uint16_t(Get16(raw, 0x11) * 32 / 512);
    SourceDataStart = uint8_t(raw[0x10] * fat + 1 + root);
    TargetFormatCode = code;
    LoadStandardFormat();
    TargetSectors = StdSectors;
    TargetCylinders = uint8_t(StdLastCylinder + 1);
    TargetDataStart = uint8_t(TargetRootEntries * 32 / 512 + 2 * TargetFatSectors + 1);
    // Used cylinders only: those holding an allocated cluster, and cylinder 0.
    std::fill(std::begin(CylinderStatus), std::end(CylinderStatus), 0);
    unsigned per = 2u * SourceSectors;
    unsigned highest = (per * SourceCylinders - SourceDataStart) / SourceClusterSectors + 1;
    for (unsigned k = 2; k <= highest; ++k) {
      uint16_t w = Get16(raw, 512 + k + k / 2);
      uint16_t e = k & 1 ? uint16_t(w >> 4) : uint16_t(w & 0xFFF);
      if (e == 0) continue;
      for (unsigned s = 0; s < SourceClusterSectors; ++s)
        CylinderStatus[(SourceDataStart + (k - 2) * SourceClusterSectors + s) / per] = 1;
    }
    CylinderStatus[0] = 1;
    std::copy(std::begin(CylinderStatus), std::end(CylinderStatus), std::begin(CylinderStored));
    BytesToCopy = 16896;
    for (unsigned c = 0; c < SourceCylinders; ++c)
      if (CylinderStatus[c]) BytesToCopy += per * 512;
    ASSERT_TRUE(PrepareStore());
    for (unsigned c = 0; c < SourceCylinders; ++c) {
      if (!CylinderStatus[c]) continue;
      platform::WriteMemory(SpareBuffer, 0, raw.data() + c * per * 512, per * 512);
      StoreStepDone = 0;
      StoreCylinder();
    }
    ASSERT_FALSE(TrackStore.StoreFailed);
  }

  // The write pass to an image file: the target disk, cylinders not written
  // left blank.
  // A drive target exchanges the track buffers before each cylinder.
  Bytes WriteTarget(bool drive_target = false) {
    uint32_t t = 2u * TargetSectors * 512;
    Bytes out(size_t(t) * TargetCylinders, 0);
    EXPECT_TRUE(RewindStore());
    EXPECT_TRUE(RestoreClusterPlan());
    TargetDrive = drive_target ? 1 : 2;
    StoreStepDone = 0;
    FetchCylinder();
    for (unsigned c = 0; c < TargetCylinders; ++c) {
      if (!CylinderStatus[c]) continue;
      if (drive_target) SwapTrackBuffers();
      platform::ReadMemory(drive_target ? DmaBuffer : SpareBuffer, 0, out.data() + size_t(c) * t, t);
      StoreStepDone = 0;
      FetchCylinder();
    }
    EXPECT_FALSE(TrackStore.StoreFailed);
    return out;
  }

  // The stored cylinders as a plain write pass fetches them.
  Bytes StoreContents() {
    Bytes all;
    TrackStore.RelayoutFetch = 0;
    EXPECT_TRUE(RewindStore());
    for (unsigned c = 0; c < kImageCylinders; ++c) {
      if (!CylinderStored[c]) continue;
      StoreStepDone = 0;
      FetchCylinder();
      Bytes cyl(CylinderBytes);
      platform::ReadMemory(SpareBuffer, 0, cyl.data(), cyl.size());
      all.insert(all.end(), cyl.begin(), cyl.end());
    }
    TrackStore.StoreFailed = 0;
    return all;
  }

  TempDir dir_;
  std::unique_ptr<ProgramHarness> h_;
};

struct Pair {
  unsigned source_kb;
  uint8_t target;
  const char* name;
  const char* mkfs_options = "";
};

class ConversionTest : public RelayoutTest, public ::testing::WithParamInterface<Pair> {};

TEST_P(ConversionTest, TargetPassesFsckAndHoldsTheSameTree) {
  std::string src = MakeCorpusDisk(dir_.path, GetParam().source_kb, GetParam().mkfs_options);
  std::string file = ReadWholeFile(src);
  Bytes raw(file.begin(), file.end());
  ASSERT_FALSE(raw.empty());
  ReadSource(raw, GetParam().target);
  ASSERT_TRUE(RelayoutFileSystem()) << "LastError " << LastError;
  EXPECT_EQ(TrackStore.RelayoutFetch, 1);
  Bytes out = WriteTarget();
  std::string dst = dir_.path + "/dst.img";
  std::ofstream(dst, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));

  int rc = 0;
  std::string fsck = Shell("fsck.fat -n " + dst, &rc);
  EXPECT_EQ(rc, 0) << fsck;
  EXPECT_EQ(std::count(fsck.begin(), fsck.end(), '\n'), 2) << fsck;  // version and summary only
  EXPECT_EQ(Listing(dst), Listing(src));
  Shell("mkdir -p " + dir_.path + "/a " + dir_.path + "/b && mcopy -s -n -i " + src + " ::* " + dir_.path +
      "/a && mcopy -s -n -i " + dst + " ::* " + dir_.path + "/b");
  std::string diff = Shell("diff -r " + dir_.path + "/a " + dir_.path + "/b", &rc);
  EXPECT_EQ(rc, 0) << diff;
  EXPECT_EQ(fs::file_size(dir_.path + "/b/BIG.DAT"), 150000u);
  EXPECT_EQ(fs::file_size(dir_.path + "/b/D1/D2/D3/C.TXT"), 1024u);
  EXPECT_NE(Listing(dst).find("M39      TXT"), std::string::npos);
  // The root holds no deleted entry any more; the entries in use come first.
  size_t root = 512 + 2 * TargetFatSectors * 512;
  bool ended = false;
  for (size_t at = root; at < root + TargetRootEntries * 32; at += 32) {
    EXPECT_NE(out[at], 0xE5);
    if (out[at] == 0) ended = true;
    else EXPECT_FALSE(ended) << "entry in use after the end";
  }
  // The target's geometry as the format says.
  EXPECT_EQ(out[0x18], TargetSectors);
  EXPECT_EQ(Get16(out, 0x13), 2 * TargetSectors * TargetCylinders);
  EXPECT_EQ(out[0x0D], TargetClusterSectors);

  // Laid down for a drive target: the same disk.
  EXPECT_EQ(WriteTarget(true), out);

  // The same conversion with the store in the temporary file.
  Start(0);
  ASSERT_EQ(XmsInUse, 0);
  ReadSource(raw, GetParam().target);
  ASSERT_EQ(TempFileOpen, 1);
  ASSERT_TRUE(RelayoutFileSystem());
  EXPECT_EQ(WriteTarget(), out);
  DeleteTempFile();
}

// Between one-sector and two-sector clusters, the pairs merge clusters (1440 to 720), split them
// (720 to 1440) or keep their size (360 to 720). gtest needs the names taken from the pairs to be
// unique.
INSTANTIATE_TEST_SUITE_P(Pairs, ConversionTest,
                         ::testing::Values(Pair{1440, formatcode::k720, "From1440To720"},
                                           Pair{720, formatcode::k1440, "From720To1440"},
                                           Pair{1200, formatcode::k1440, "From1200To1440"},
                                           Pair{360, formatcode::k720, "From360To720"},
                                           Pair{2880, formatcode::k1440, "From2880To1440"},
                                           Pair{1440, formatcode::k360, "From1440To360"},
                                           Pair{1440, formatcode::k2880, "From1440To2880"},
                                           Pair{720, formatcode::k1200, "From720To1200"},
                                           Pair{1440, formatcode::k720, "OneFatSource", "-f 1"},
                                           // A 21-sector disk of 1.68 MB.
                                           Pair{1680, formatcode::k1440, "From1680To1440", "-g 2/21 -f 2 -r 224 -s 1 -M 0xF0"}),
                         [](const auto& i) { return std::string(i.param.name); });

// One file: its chain and the marker that fits it to the target's clusters.
TEST_F(RelayoutTest, MarkersFitChainsToTheTargetClusters) {
  struct Case {
    unsigned source_kb;
    uint8_t target;
    size_t size;
    std::vector<uint16_t> plan;  // after the system-area word
    uint16_t target_clusters;
  };
  // One byte takes one 512-byte cluster, so a 1024-byte target cluster needs padding; 1024 bytes
  // take two, which fill one target cluster exactly. The other way round, a 1024-byte source
  // cluster splits into two, but 100 bytes need only the first half, so the chain is trimmed.
  for (const Case& k : std::vector<Case>{{1440, formatcode::k720, 1, {2, plan::kChainEndPad}, 1},
                                         {1440, formatcode::k720, 1024, {2, 3, plan::kChainEnd}, 1},
                                         {720, formatcode::k1440, 1024, {2, plan::kChainEnd}, 2},
                                         {720, formatcode::k1440, 100, {2, plan::kChainEndTrim}, 1}}) {
    SCOPED_TRACE(std::to_string(k.source_kb) + " " + std::to_string(k.size));
    // gtest has already run SetUp once; calling it again gives each case a new store. The
    // directory stays, so the old image is removed below, because mkfs.fat -C refuses a file that
    // exists.
    SetUp();
    std::string img = dir_.path + "/one.img", file = dir_.path + "/one.bin";
    std::ofstream(file, std::ios::binary) << std::string(k.size, 'q');
    Shell("rm -f " + img + " && mkfs.fat -C " + img + " " + std::to_string(k.source_kb) + " && mcopy -i " + img + " " +
          file + " ::ONE.BIN");
    std::string s = ReadWholeFile(img);
    ReadSource(Bytes(s.begin(), s.end()), k.target);
    ASSERT_TRUE(RelayoutFileSystem());
    // ClusterPlanWord takes byte offsets. Word 0 is the system area, so word i of the expected
    // plan lies at 2 + 2 * i, and the end marker follows the last one.
    for (size_t i = 0; i < k.plan.size(); ++i) EXPECT_EQ(ClusterPlanWord(uint16_t(2 + 2 * i)), k.plan[i]) << i;
    EXPECT_EQ(ClusterPlanWord(uint16_t(2 + 2 * k.plan.size())), plan::kEnd);
    // Target clusters are numbered from 2, so the next free number less 2 is how many the file
    // took.
    EXPECT_EQ(Relayout.NextFreeCluster - 2, k.target_clusters);
  }
}

TEST_F(RelayoutTest, EmptyDiskWritesOnlyTheSystemArea) {
  std::string img = dir_.path + "/empty.img";
  Shell("mkfs.fat -C " + img + " 1440");
  std::string s = ReadWholeFile(img);
  Bytes raw(s.begin(), s.end());
  ReadSource(raw, formatcode::k720);
  ASSERT_TRUE(RelayoutFileSystem());
  EXPECT_EQ(ClusterPlanWord(0), plan::kSystemArea);
  EXPECT_EQ(ClusterPlanWord(2), plan::kEnd);
  EXPECT_EQ(CylinderStatus[0], 1);
  EXPECT_EQ(CylinderStatus[1], 0);
  EXPECT_EQ(Relayout.NextFreeCluster, 2);
}

// Corrupt file systems: refused with message 36, the store as it was.
TEST_F(RelayoutTest, CorruptFileSystemsAreRefused) {
  std::string img = MakeCorpusDisk(dir_.path, 1440);
  std::string s = ReadWholeFile(img);
  const Bytes good(s.begin(), s.end());
  // Cluster numbers and FAT access on the 1.44 MB corpus disk.
  const unsigned data = 33;
  auto root_entry = [&](const Bytes& b, const std::string& name) -> size_t {
    for (size_t at = 19 * 512; at < 33 * 512; at += 32)
      if (std::string(b.begin() + long(at), b.begin() + long(at) + 11) == name) return at;
    ADD_FAILURE() << name;
    return 19 * 512;
  };
  auto set_fat = [](Bytes& b, unsigned k, uint16_t v) {
    for (size_t fat : {size_t(512), size_t(512 + 9 * 512)}) {
      size_t at = fat + k + k / 2;
      uint16_t w = Get16(b, at);
      w = k & 1 ? uint16_t((w & 0x000F) | (v << 4)) : uint16_t((w & 0xF000) | (v & 0xFFF));
      b[at] = uint8_t(w);
      b[at + 1] = uint8_t(w >> 8);
    }
  };
  auto cluster_of = [&](const Bytes& b, const std::string& name) { return Get16(b, root_entry(b, name) + 26); };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  const std::vector<Case> cases = {
      {"directory chain loops to itself",
       [&](Bytes& b) {
         unsigned d1 = cluster_of(b, "D1         ");
         set_fat(b, d1, uint16_t(d1));
       }},
      {"subdirectory entry points at its parent",
       [&](Bytes& b) {
         unsigned d1 = cluster_of(b, "D1         ");
         size_t d1_at = (data + d1 - 2) * 512;
         b[d1_at + 2 * 32 + 26] = uint8_t(d1);  // the first entry after ".."
         b[d1_at + 2 * 32 + 27] = uint8_t(d1 >> 8);
         b[d1_at + 2 * 32 + 11] = 0x10;
       }},
      {"two files share a cluster",
       [&](Bytes& b) {
         uint16_t c = cluster_of(b, "F1      BIN");
         size_t at = root_entry(b, "F512    BIN");
         b[at + 26] = uint8_t(c);
         b[at + 27] = uint8_t(c >> 8);
       }},
      {"chain far longer than the size", [&](Bytes& b) {
         size_t at = root_entry(b, "F5000   BIN");
         b[at + 28] = 1;
         b[at + 29] = 0;
       }},
      {"chain shorter than the size", [&](Bytes& b) {
         size_t at = root_entry(b, "F1      BIN");
         b[at + 29] = 0x40;  // 16 KB in one cluster
       }},
      {"cluster outside the file system", [&](Bytes& b) {
         size_t at = root_entry(b, "F512    BIN");
         b[at + 26] = 0xA0;
         b[at + 27] = 0x0F;
       }},
      {"chain through a free cluster", [&](Bytes& b) { set_fat(b, cluster_of(b, "F5000   BIN"), 0); }},
      {"chain into a bad cluster", [&](Bytes& b) { set_fat(b, cluster_of(b, "F5000   BIN"), 0xFF7); }},
      {"file without a first cluster", [&](Bytes& b) {
         size_t at = root_entry(b, "F1025   BIN");
         b[at + 26] = b[at + 27] = 0;
       }},
      {"subdirectory without dot entries", [&](Bytes& b) {
         unsigned d1 = cluster_of(b, "D1         ");
         b[(data + d1 - 2) * 512] = 'X';
       }},
      {"chain into a cylinder the store does not hold", [&](Bytes& b) {
         // A free cluster on the last cylinder, which the read pass skipped.
         size_t at = root_entry(b, "F512    BIN");
         b[at + 26] = uint8_t(2840 & 0xFF);
         b[at + 27] = uint8_t(2840 >> 8);
       }},
      {"no room for the FAT", [&](Bytes& b) {
         b[0x16] = 30;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes raw = good;
    k.damage(raw);
    SetUp();
    ReadSource(raw, formatcode::k720);
    Bytes before = StoreContents();
    LastError = 0;
    EXPECT_FALSE(RelayoutFileSystem());
    EXPECT_EQ(LastError, msg::kConvertedDataTooLarge);
    EXPECT_EQ(TrackStore.RelayoutFetch, 0);
    EXPECT_EQ(StoreContents(), before);
    DeleteTempFile();
  }
}

// An image source without a cylinder that a file's clusters lie on: the
// file system cannot be laid out (36), no store failure (33) is reported.
TEST_F(RelayoutTest, ClustersOnCylindersTheImageLacksAreRefused) {
  std::string img = MakeCorpusDisk(dir_.path, 1440);
  std::string s = ReadWholeFile(img);
  ReadSource(Bytes(s.begin(), s.end()), formatcode::k720);
  unsigned last = 0;
  for (unsigned c = 1; c < kImageCylinders; ++c)
    if (CylinderStatus[c]) last = c;
  ASSERT_GT(last, 1u);
  CylinderStatus[last] = 0;  // the image file does not hold it
  EXPECT_FALSE(RelayoutFileSystem());
  EXPECT_EQ(LastError, msg::kConvertedDataTooLarge);
  EXPECT_FALSE(TrackStore.StoreFailed);
}

// A boot sector that puts the root directory (or a FAT) on a cylinder the
// image file lacks: the re-layout would read outside the store. It is the
// source that cannot be laid out (36); the store neither fails (33) nor
// changes.
TEST_F(RelayoutTest, SystemAreaOnCylindersTheImageLacksIsRefusedWith36) {
  std::string img = MakeCorpusDisk(dir_.path, 1440);
  std::string s = ReadWholeFile(img);
  Bytes raw(s.begin(), s.end());
  raw[0x16] = 19;  // two FATs of 19 sectors: the root starts at sector 39, on cylinder 1
  ReadSource(raw, formatcode::k720);
  ASSERT_EQ(CylinderStatus[1], 1);
  CylinderStatus[1] = 0;  // the image file does not hold it
  LastError = 0;
  EXPECT_FALSE(RelayoutFileSystem());
  EXPECT_EQ(LastError, msg::kConvertedDataTooLarge);
  EXPECT_FALSE(TrackStore.StoreFailed);
  EXPECT_EQ(TrackStore.RelayoutFetch, 0);
}

TEST_F(RelayoutTest, DataThatDoesNotFitIsRefused) {
  std::string img = dir_.path + "/full.img";
  std::string big = dir_.path + "/big.bin";
  // 800000 bytes need 782 clusters of 1024 bytes, but a 720 KB disk has (1440 - 14) / 2 = 713. The
  // source holds the file in 1563 of its 2847 clusters of 512 bytes.
  std::ofstream(big, std::ios::binary) << std::string(800000, 'x');
  Shell("mkfs.fat -C " + img + " 1440 && mcopy -i " + img + " " + big + " ::BIG.BIN");
  std::string s = ReadWholeFile(img);
  Bytes raw(s.begin(), s.end());
  ReadSource(raw, formatcode::k720);
  Bytes before = StoreContents();
  EXPECT_FALSE(RelayoutFileSystem());
  EXPECT_EQ(LastError, msg::kConvertedDataTooLarge);
  EXPECT_EQ(StoreContents(), before);
}

}  // namespace
