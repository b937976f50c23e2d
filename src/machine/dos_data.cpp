// The DOS data structures a program finds: its environment (with its own
// path after it, as DOS 3+ puts it), its PSP and command tail, the memory
// blocks around them, the list of lists with the drive parameter blocks,
// a block device header and the NUL device, and the case-map routine of the
// country information.
#include "machine/dos.h"

#include <algorithm>
#include <string>
#include <vector>

#include "machine/dos_internal.h"
#include "machine/hostfs.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {

using namespace dos_internal;

void Dos::LayOutProgram(uint32_t conventional_kb) {
  Memory& mem = m_.memory;
  using namespace layout;

  // Environment: NAME=value strings, an empty one, then a word count of 1
  // and the program's path (DOS 3+).
  std::vector<uint8_t> env;
  for (const auto& s : config_.environment) {
    env.insert(env.end(), s.begin(), s.end());
    env.push_back(0);
  }
  env.push_back(0);
  env.push_back(1);
  env.push_back(0);
  env.insert(env.end(), config_.program_path.begin(), config_.program_path.end());
  env.push_back(0);
  env.resize(std::min<size_t>(env.size(), size_t(kEnvironmentParagraphs) * 16));
  mem.WriteBlock(uint32_t(kEnvironmentSegment) << 4, env.data(), env.size());
  WriteMcb(mem, kEnvironmentMcb, Mcb{'M', kPspSegment, kEnvironmentParagraphs});

  // The program's block and its PSP.
  WriteMcb(mem, kProgramMcb, Mcb{'M', kPspSegment, kProgramParagraphs}, "TREVILON");
  uint32_t psp = uint32_t(kPspSegment) << 4;
  mem.Write16(psp + 0x00, 0x20CD);  // INT 20h
  uint16_t top = uint16_t(std::min<uint32_t>(conventional_kb, 640) * 64);
  mem.Write16(psp + 0x02, top);
  mem.Write16(psp + 0x2C, kEnvironmentSegment);
  // Command tail: the parameters joined by blanks; a tail too long for the
  // 127 bytes of the PSP is cut there, the whole line going into CMDLINE.
  std::string tail;
  for (const auto& a : config_.args) tail += " " + a;
  if (tail.size() > 126) tail.resize(126);
  mem.Write8(psp + 0x80, uint8_t(tail.size()));
  mem.WriteBlock(psp + 0x81, tail.data(), tail.size());
  mem.Write8(psp + 0x81 + uint32_t(tail.size()), 0x0D);
  dta_seg_ = kPspSegment;
  dta_off_ = 0x80;

  // Everything above the program up to the top of memory is one free block.
  first_mcb_ = kEnvironmentMcb;
  uint16_t free_size = top > kFirstFreeMcb + 1 ? uint16_t(top - kFirstFreeMcb - 1) : 0;
  WriteMcb(mem, kFirstFreeMcb, Mcb{'Z', 0, free_size});
}

void Dos::LayOutDosData() {
  Memory& mem = m_.memory;
  const uint32_t base = uint32_t(layout::kDosDataSegment) << 4;
  const uint16_t seg = layout::kDosDataSegment;

  // Drive parameter blocks: A: and B: always (as DOS keeps them whether or
  // not a drive is fitted), then one for each mounted drive, chained by the
  // far pointer at 19h; the byte at 18h is the "accessed" flag.
  std::vector<char> drives = {'A', 'B'};
  for (char l = 'C'; l <= 'Z'; ++l)
    if (fs_->IsDrive(l)) drives.push_back(l);
  for (size_t i = 0; i < drives.size(); ++i) {
    char l = drives[i];
    uint32_t d = base + kDpbOffset + uint32_t(i) * kDpbSize;
    for (uint32_t k = 0; k < kDpbSize; ++k) mem.Write8(d + k, 0);
    uint16_t bps = 512, reserved = 1, root_entries, spf, total_clusters;
    uint8_t spc, media;
    if (l <= 'B') {
      Floppy f = FloppyOf(FloppyType(l));
      spc = f.sectors_per_cluster;
      root_entries = f.root_entries;
      spf = f.sectors_per_fat;
      media = f.media;
      uint16_t first_data = uint16_t(reserved + 2 * spf + root_entries * 32 / bps);
      total_clusters = uint16_t((f.total_sectors - first_data) / spc);
    } else {
      uint64_t free_bytes = 0, total_bytes = 0;
      fs_->SpaceOf(l, &free_bytes, &total_bytes);
      spc = kHostSectorsPerCluster;
      root_entries = 512;
      spf = 256;
      media = 0xF8;
      total_clusters = std::min<uint16_t>(HostClusters(total_bytes), 0xFFF0);
    }
    uint16_t first_dir = uint16_t(reserved + 2 * spf);
    uint16_t first_data = uint16_t(first_dir + root_entries * 32 / bps);
    uint8_t shift = 0;
    while ((1u << shift) < spc) ++shift;
    mem.Write8(d + 0x00, uint8_t(l - 'A'));
    mem.Write8(d + 0x01, uint8_t(l <= 'B' ? l - 'A' : 0));
    mem.Write16(d + 0x02, bps);
    mem.Write8(d + 0x04, uint8_t(spc - 1));
    mem.Write8(d + 0x05, shift);
    mem.Write16(d + 0x06, reserved);
    mem.Write8(d + 0x08, 2);
    mem.Write16(d + 0x09, root_entries);
    mem.Write16(d + 0x0B, first_data);
    mem.Write16(d + 0x0D, uint16_t(total_clusters + 1));
    mem.Write16(d + 0x0F, spf);
    mem.Write16(d + 0x11, first_dir);
    mem.Write16(d + 0x13, kBlockDeviceOffset);
    mem.Write16(d + 0x15, seg);
    mem.Write8(d + 0x17, media);
    mem.Write8(d + 0x18, 0x00);  // accessed
    bool last = i + 1 == drives.size();
    mem.Write16(d + 0x19, last ? 0xFFFF : uint16_t(kDpbOffset + (i + 1) * kDpbSize));
    mem.Write16(d + 0x1B, last ? 0xFFFF : seg);
    mem.Write16(d + 0x1D, 2);
    mem.Write16(d + 0x1F, 0xFFFF);  // free clusters not known
    mem.Write8(base + kMediaIdOffset + uint32_t(l - 'A'), media);
  }

  // A block device driver header the DPBs can point to.
  const uint32_t dev = base + kBlockDeviceOffset;
  mem.Write32(dev + 0x00, 0xFFFFFFFF);
  mem.Write16(dev + 0x04, 0x0800);  // removable media
  mem.Write8(dev + 0x0A, uint8_t(drives.size()));

  // List of lists; the word before it is the first memory control block.
  const uint32_t lol = base + kListOfListsOffset;
  mem.Write16(lol - 2, first_mcb_ ? first_mcb_ : layout::kEnvironmentMcb);
  mem.Write16(lol + 0x00, kDpbOffset);
  mem.Write16(lol + 0x02, seg);
  mem.Write16(lol + 0x10, 512);  // largest sector size
  mem.Write8(lol + 0x20, uint8_t(drives.size()));
  char last = fs_->LastDrive();
  mem.Write8(lol + 0x21, uint8_t(std::max(5, last ? last - 'A' + 1 : 0)));
  // NUL device header, inside the list as in DOS.
  mem.Write32(lol + 0x22, 0xFFFFFFFF);
  mem.Write16(lol + 0x26, 0x8004);
  mem.WriteBlock(lol + 0x2C, "NUL     ", 8);

  // Upper-casing of code page 437 letters above 7Fh, called far by programs
  // that use the country information.
  m_.cpu.DefineRoutine(FarPtr{kCaseMapOffset, layout::kDosCodeSegment}, [](Regs& r) {
    static const uint8_t kFrom[] = {0x81, 0x82, 0x84, 0x86, 0x87, 0x91, 0x94, 0xA4};
    static const uint8_t kTo[] = {0x9A, 0x90, 0x8E, 0x8F, 0x80, 0x92, 0x99, 0xA5};
    for (size_t i = 0; i < sizeof kFrom; ++i)
      if (r.al() == kFrom[i]) r.set_al(kTo[i]);
  });
}

}  // namespace machine
