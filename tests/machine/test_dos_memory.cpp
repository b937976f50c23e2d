// DOS memory blocks (48h, 49h, 4Ah) over the memory control block chain.
#include <gtest/gtest.h>

#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {
namespace {

class DosMemory : public ::testing::Test {
 protected:
  Regs Call(uint16_t ax, uint16_t bx, uint16_t es = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.es = es;
    m.Int(0x21, r);
    return r;
  }
  Regs Alloc(uint16_t paragraphs) { return Call(0x4800, paragraphs); }
  Regs Free(uint16_t seg) { return Call(0x4900, 0, seg); }
  Regs Resize(uint16_t seg, uint16_t paragraphs) { return Call(0x4A00, paragraphs, seg); }
  uint8_t Kind(uint16_t seg) { return m.memory.Read8(uint32_t(seg - 1) << 4); }
  uint16_t Owner(uint16_t seg) { return m.memory.Read16((uint32_t(seg - 1) << 4) + 1); }
  uint16_t Size(uint16_t seg) { return m.memory.Read16((uint32_t(seg - 1) << 4) + 3); }

  MachineConfig config;
  Machine m{config};
  // 640 KiB end at A000h; the free block's MCB sits at kFirstFreeMcb.
  static constexpr uint16_t kAllFree = 0xA000 - layout::kFirstFreeMcb - 1;
};

TEST_F(DosMemory, AllocatesFirstFitWithRealControlBlocks) {
  EXPECT_EQ(m.dos.LargestFreeParagraphs(), kAllFree);
  Regs a = Alloc(0x100);
  ASSERT_FALSE(a.carry);
  EXPECT_EQ(a.ax, layout::kFirstFreeMcb + 1);
  EXPECT_EQ(Kind(a.ax), 'M');
  EXPECT_EQ(Owner(a.ax), layout::kPspSegment);
  EXPECT_EQ(Size(a.ax), 0x100);
  Regs b = Alloc(4);
  ASSERT_FALSE(b.carry);
  EXPECT_EQ(b.ax, a.ax + 0x101);
  // The rest is one free block ending the chain.
  uint16_t rest = uint16_t(b.ax + 5);
  EXPECT_EQ(Kind(rest), 'Z');
  EXPECT_EQ(Owner(rest), 0);
  EXPECT_EQ(Size(rest), kAllFree - 0x101 - 5);
  EXPECT_EQ(m.dos.LargestFreeParagraphs(), kAllFree - 0x101 - 5);
}

TEST_F(DosMemory, FailedAllocationReportsTheLargestBlock) {
  Regs r = Alloc(0xFFFF);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, doserr::kInsufficientMemory);
  EXPECT_EQ(r.bx, kAllFree);
  // An allocation of exactly the largest block takes all of it.
  Regs all = Alloc(kAllFree);
  ASSERT_FALSE(all.carry);
  EXPECT_EQ(Kind(all.ax), 'Z');
  r = Alloc(1);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.bx, 0);
}

TEST_F(DosMemory, FreeMergesNeighboursAndRefusesStrangers) {
  uint16_t a = Alloc(0x100).ax, b = Alloc(0x200).ax, c = Alloc(0x300).ax;
  EXPECT_FALSE(Free(b).carry);
  EXPECT_EQ(Owner(b), 0);
  // A hole of 200h paragraphs: too small for 201h, which goes after c.
  Regs r = Alloc(0x201);
  EXPECT_EQ(r.ax, c + 0x301);
  EXPECT_FALSE(Free(r.ax).carry);
  EXPECT_FALSE(Free(a).carry);
  // a and b merged: 100h + 1 + 200h paragraphs from a's place.
  r = Alloc(0x301);
  EXPECT_EQ(r.ax, a);
  for (uint16_t bad : {uint16_t(b), uint16_t(c + 1), uint16_t(0x1234), uint16_t(0), uint16_t(0xFFFF)}) {
    if (bad == a) continue;
    Regs f = Free(bad);
    EXPECT_TRUE(f.carry) << std::hex << bad;
    EXPECT_EQ(f.ax, doserr::kInvalidBlock) << std::hex << bad;
  }
  EXPECT_FALSE(Free(c).carry);
  EXPECT_EQ(Free(c).ax, doserr::kInvalidBlock);  // twice
}

TEST_F(DosMemory, ResizeGrowsShrinksAndReportsTheRoom) {
  uint16_t a = Alloc(0x100).ax;
  uint16_t b = Alloc(0x100).ax;
  ASSERT_FALSE(Free(b).carry);
  uint16_t c = Alloc(0x80).ax;  // into b's former place, leaving 7Fh free after it
  EXPECT_EQ(c, b);
  // a cannot grow: c follows it directly.
  Regs r = Resize(a, 0x101);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, doserr::kInsufficientMemory);
  EXPECT_EQ(r.bx, 0x100);
  // c grows into the free space after it, up to all of it.
  r = Resize(c, 0xFFFF);
  EXPECT_TRUE(r.carry);
  uint16_t room = r.bx;
  EXPECT_EQ(room, kAllFree - 0x101);  // from c up to the top of memory
  EXPECT_FALSE(Resize(c, room).carry);
  EXPECT_EQ(Size(c), room);
  EXPECT_EQ(Kind(c), 'Z');
  EXPECT_EQ(m.dos.LargestFreeParagraphs(), 0);
  // Shrinking gives the tail back as a free block.
  EXPECT_FALSE(Resize(c, 0x10).carry);
  EXPECT_EQ(Size(c), 0x10);
  EXPECT_EQ(Kind(c), 'M');
  EXPECT_EQ(m.dos.LargestFreeParagraphs(), room - 0x11);
  EXPECT_EQ(Resize(0x1234, 1).ax, doserr::kInvalidBlock);
}

TEST_F(DosMemory, BrokenChainIsReported) {
  uint16_t a = Alloc(0x10).ax;
  m.memory.Write8(uint32_t(a - 1) << 4, 'X');
  EXPECT_EQ(Alloc(1).ax, doserr::kMcbDestroyed);
  EXPECT_EQ(Free(a).ax, doserr::kMcbDestroyed);
  EXPECT_EQ(Resize(a, 1).ax, doserr::kMcbDestroyed);
}

TEST(DosMemorySize, TopFollowsConventionalMemory) {
  MachineConfig c;
  c.conventional_kb = 256;
  Machine m(c);
  EXPECT_EQ(m.dos.LargestFreeParagraphs(), 256 * 64 - layout::kFirstFreeMcb - 1);
  EXPECT_EQ(m.memory.Read16((uint32_t(layout::kPspSegment) << 4) + 2), 256 * 64);
}

}  // namespace
}  // namespace machine
