#include <gtest/gtest.h>

#include "fdc/fdc_driver.h"
#include "support/harness.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "store/memory_manager.h"

using testing_support::ProgramHarness;
using namespace trevilon;

namespace {

TEST(MemoryLayout, UnalignedBlock) {
  ProgramHarness h;
  LayOutBlock(0x2345);
  EXPECT_EQ(BufferA, 0x3000);
  EXPECT_EQ(BufferB, 0x4000);
  EXPECT_EQ(WorkArea2, 0x39C4);
  EXPECT_EQ(WorkArea3, 0x3ECA);
  EXPECT_EQ(WorkArea1, 0x49C4);
  EXPECT_EQ(WorkSegment, 0x59B4);
  EXPECT_EQ(WorkSegment + kWorkSegmentParagraphs - 0x2345, 0x439E);
}

TEST(MemoryLayout, AlignedBlockHasNoGap) {
  ProgramHarness h;
  LayOutBlock(0x3000);
  EXPECT_EQ(BufferA, 0x3000);
  EXPECT_EQ(WorkSegment + kWorkSegmentParagraphs - 0x3000, 0x36E3);
}

TEST(MemoryManager, AllocatesAndShrinksTheBlock) {
  ProgramHarness h;
  uint16_t before = h.machine->dos.LargestFreeParagraphs();
  ASSERT_FALSE(h.Run([] { AllocateBuffers(); }).has_value());
  EXPECT_EQ(BufferA & 0x0FFF, 0);
  EXPECT_EQ(BufferB, BufferA + 0x1000);
  uint16_t used = uint16_t(WorkSegment + kWorkSegmentParagraphs - ConvBlock);
  // The block was shrunk to its layout; the rest is free again.
  EXPECT_EQ(h.machine->dos.LargestFreeParagraphs(), before - used - 1);
  SwapTrackBuffers();
  EXPECT_EQ(DmaBuffer, BufferA);
  FreeConventionalBlock();
  EXPECT_EQ(h.machine->dos.LargestFreeParagraphs(), before);
}

TEST(MemoryManager, NotEnoughMemoryEndsWithMessageAndOne) {
  machine::MachineConfig c;
  c.conventional_kb = 256;
  ProgramHarness h(c);
  auto code = h.Run([] { AllocateBuffers(); });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, kExitUnnumberedFailure);  // the text has no message number
  EXPECT_EQ(h.console, "Not enough memory to run Trevilon !\r\n");
}

struct XmsCase {
  uint32_t free_kb;
  uint8_t in_use;
  uint16_t block_kb;
};
class XmsTest : public ::testing::TestWithParam<XmsCase> {};

TEST_P(XmsTest, BlockSize) {
  machine::MachineConfig c;
  c.extended_kb = GetParam().free_kb;
  ProgramHarness h(c);
  InitExtendedStore();
  EXPECT_EQ(XmsInUse, GetParam().in_use);
  if (GetParam().in_use) {
    EXPECT_EQ(XmsKb, GetParam().block_kb);
    EXPECT_EQ(h.machine->xms.HandleKb(XmsHandle), GetParam().block_kb);
  } else {
    EXPECT_EQ(h.machine->xms.HandleCount(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, XmsTest,
                         ::testing::Values(XmsCase{0, 0, 0}, XmsCase{424, 0, 0}, XmsCase{425, 1, 361},
                                           XmsCase{8192, 1, 3200}, XmsCase{40, 0, 0}));

TEST(MemoryManager, XmsMoveRoundTrip) {
  ProgramHarness h;
  ASSERT_FALSE(h.Run([] { AllocateBuffers(); }).has_value());
  SwapTrackBuffers();
  InitExtendedStore();
  ASSERT_EQ(XmsInUse, 1);
  SpareOffset = 0x0200;
  std::vector<uint8_t> data(1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  platform::WriteMemory(SpareBuffer, SpareOffset, data.data(), data.size());
  XmsMove(0, 1024, 512 * 1024);
  platform::FillMemory(SpareBuffer, SpareOffset, 0, 1024);
  XmsMove(1, 1024, 512 * 1024);
  std::vector<uint8_t> back(1024);
  platform::ReadMemory(SpareBuffer, SpareOffset, back.data(), back.size());
  EXPECT_EQ(back, data);
  // The move record in the work segment: length, handles, far pointer offset first.
  EXPECT_EQ(platform::Peek32(WorkSegment, 0), 1024u);
  EXPECT_EQ(platform::Peek16(WorkSegment, 4), XmsHandle);
  EXPECT_EQ(platform::Peek16(WorkSegment, 12), SpareOffset);
  EXPECT_EQ(platform::Peek16(WorkSegment, 14), SpareBuffer);
  ReleaseMemory();
  EXPECT_EQ(h.machine->xms.HandleCount(), 0u);
}

}  // namespace
