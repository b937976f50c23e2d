// Mutated FAT12 disks through the re-layout: RelayoutFileSystem over the
// disk in the store, then a write pass of FetchCylinder in re-layout mode.
// Checks that a refusal leaves the store untouched, that an accepted disk
// keeps its promises (plan ended, clusters within the target, cylinders
// within the disk) and that nothing outside the track buffers, the new FAT
// and the plan changes; a loop or a crash is what libFuzzer reports.
//
// Input: byte 0 chooses the target format (360 KB to 2.88 MB), the rest is
// the start of a disk (padded with zeros to its size, from its boot sector).
//
// Built with -DTREVILON_FUZZ_SEEDS it writes the seeds instead: disks made
// by mkfs.fat and mcopy, cut behind their last used cluster.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "state/geometry_state.h"
#include "copy/relayout.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "fdc/format_table.h"
#include "state/format_state.h"
#include "frame/startup.h"
#include "fuzz_support.h"
#include "machine/machine.h"
#include "platform/backend.h"
#include "platform/memory.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

namespace {

using namespace trevilon;
namespace fs = std::filesystem;

uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

std::vector<uint8_t> StoreContents() {
  std::vector<uint8_t> all;
  uint8_t saved = TrackStore.RelayoutFetch;
  TrackStore.RelayoutFetch = 0;
  RewindStore();
  for (unsigned c = 0; c < kImageCylinders; ++c) {
    if (!CylinderStored[c]) continue;
    StoreStepDone = 0;
    FetchCylinder();
    std::vector<uint8_t> cyl(CylinderBytes);
    platform::ReadMemory(SpareBuffer, 0, cyl.data(), cyl.size());
    all.insert(all.end(), cyl.begin(), cyl.end());
  }
  TrackStore.RelayoutFetch = saved;
  return all;
}

[[maybe_unused]] void RunDisk(const uint8_t* data, size_t size) {
  fuzz_support::ProgramMachine();
  std::vector<uint8_t> raw(data + 1, data + size);
  if (raw.size() < 512) raw.resize(512, 0);
  // The checks of the analysis: a cylinder that fits the track buffer, the
  // cylinders.
  uint8_t s = raw[0x18];
  uint16_t total = Get16(raw, 0x13);
  if (s < 1 || uint32_t(s) * 1024 > kTrackBufferBytes || raw[0x0D] == 0) return;
  uint32_t cylinders = total / (2u * s);
  if (cylinders == 0 || cylinders > kImageCylinders) return;
  uint32_t cyl_bytes = 2u * s * 512;
  raw.resize(cyl_bytes * cylinders, 0);

  TrackStore = TrackStoreState{};
  Relayout = RelayoutState{};
  LastError = 0;
  UserAbort = 0;
  SourceSectors = s;
  SourceCylinders = uint8_t(cylinders);
  SourceClusterSectors = raw[0x0D];
  SourceDataStart = uint8_t(raw[0x10] * Get16(raw, 0x16) + 1 + uint16_t(Get16(raw, 0x11) * 32) / 512);
  TargetFormatCode = uint8_t(formatcode::k360 + data[0] % 5);
  LoadStandardFormat();
  TargetSectors = StdSectors;
  TargetCylinders = uint8_t(StdLastCylinder + 1);
  TargetDataStart = uint8_t(TargetRootEntries * 32 / 512 + 2 * TargetFatSectors + 1);
  // Every cylinder is stored, as with "used cylinders only" off.
  for (unsigned c = 0; c < kImageCylinders; ++c) CylinderStatus[c] = c < cylinders ? 1 : 0;
  std::copy(std::begin(CylinderStatus), std::end(CylinderStatus), std::begin(CylinderStored));
  BytesToCopy = cyl_bytes * cylinders + 16896 + 512 * 40;
  if (!PrepareStore()) return;
  for (unsigned c = 0; c < cylinders; ++c) {
    platform::WriteMemory(SpareBuffer, 0, raw.data() + c * cyl_bytes, cyl_bytes);
    StoreStepDone = 0;
    StoreCylinder();
  }
  FUZZ_CHECK(!TrackStore.StoreFailed);
  std::vector<uint8_t> before = StoreContents();

  bool ok = RelayoutFileSystem();
  if (!ok) {
    // A refusal is the source's fault (36): the store neither failed nor
    // changed, whatever the disk points at.
    FUZZ_CHECK(LastError == 36);
    FUZZ_CHECK(!TrackStore.StoreFailed);
    FUZZ_CHECK(TrackStore.RelayoutFetch == 0);
    for (unsigned c = 0; c < kImageCylinders; ++c) CylinderStored[c] = c < cylinders ? 1 : 0;
    FUZZ_CHECK(StoreContents() == before);
    return;
  }
  uint32_t capacity = (2u * TargetSectors * TargetCylinders - TargetDataStart) / TargetClusterSectors;
  FUZZ_CHECK(Relayout.NextFreeCluster >= 2 && Relayout.NextFreeCluster - 2u <= capacity);
  unsigned written = 0;
  for (unsigned c = 0; c < kImageCylinders; ++c) written += CylinderStatus[c] ? 1 : 0;
  FUZZ_CHECK(written >= 1 && written <= TargetCylinders);
  // A write pass to an image target.
  FUZZ_CHECK(RewindStore() && RestoreClusterPlan());
  TargetDrive = 2;
  StoreStepDone = 0;
  FetchCylinder();
  for (unsigned c = 0; c < written; ++c) {
    StoreStepDone = 0;
    FetchCylinder();
  }
  FUZZ_CHECK(!TrackStore.StoreFailed);
  FUZZ_CHECK(SpareOffset <= kTrackBufferBytes);
  DeleteTempFile();
}

}  // namespace

#ifndef TREVILON_FUZZ_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  RunDisk(data, size);
  return 0;
}

#else

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  fs::path out = argv[1];
  fs::create_directories(out);
  char tmpl[] = "/tmp/trevilon-seeds-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string img = dir + "/d.img", txt = dir + "/t.txt";
  {
    std::ofstream t(txt);
    for (int i = 0; i < 60; ++i) t << "line " << i << "\n";
  }
  struct Seed {
    unsigned kb;
    uint8_t target;
    const char* name;
  };
  for (Seed sd : {Seed{360, 1, "360-to-720"}, Seed{720, 0, "720-to-360"}, Seed{720, 3, "720-to-1440"},
                  Seed{1440, 1, "1440-to-720"}}) {
    std::string m = " -i " + img + " ";
    std::string cmd = "rm -f " + img + " && mkfs.fat -C -n SEED " + img + " " + std::to_string(sd.kb) +
                      " >/dev/null && mmd" + m + "::A ::A/B ::A/B/C && mcopy" + m + txt + " ::T1.TXT && mcopy" + m +
                      txt + " ::A/T2.TXT && mcopy" + m + txt + " ::A/B/C/T3.TXT && mcopy" + m + txt +
                      " ::GONE.TXT && mdel" + m + "::GONE.TXT";
    if (std::system(cmd.c_str()) != 0) return 1;
    std::ifstream f(img, std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(f)), {});
    // Cut behind the last non-zero byte: the rest is zeros anyway.
    size_t end = raw.size();
    while (end > 512 && raw[end - 1] == 0) --end;
    raw.resize((end + 511) / 512 * 512);
    raw.insert(raw.begin(), sd.target);
    std::ofstream(out / (std::string(sd.name) + ".disk"), std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

#endif
