// The 8237 DMA controller through its ports, and the device side Transfer().
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "machine/bus.h"
#include "machine/dma8237.h"
#include "machine/memory.h"

namespace machine {
namespace {

// Each test programs a DMA channel by writing its I/O ports through the bus, then plays the device
// by calling Transfer() and checks the result, the controller's registers and memory. Most tests
// use SetUpChannel(), which leaves the channel unmasked with its address, page and count loaded;
// others write the ports one by one to look at a single register. Memory is declared before the
// controller because the controller is constructed from it. GoogleTest builds a new fixture for
// each test, so masks, flip-flop and memory contents don't carry over.
struct DmaFixture : ::testing::Test {
  Memory memory{0};
  Bus bus;
  Dma8237 dma{memory};
  DmaFixture() {
    bus.Map(0x00, 0x0F, &dma);
    bus.Map(0x80, 0x8F, &dma);
  }
  // Programs a channel the way the program's DmaSetup does for channel 2.
  void SetUpChannel(int ch, uint8_t mode, uint8_t page, uint16_t address, uint16_t count_minus_1) {
    // Indexed by channel, so ch must be 0 to 3. The ports don't follow channel order: channel 2
    // has 0x81 and channel 0 has 0x87.
    static constexpr uint16_t kPagePort[4] = {0x87, 0x83, 0x81, 0x82};
    // Bit 2 set masks the channel named in the low two bits, so it can't serve a transfer while
    // half programmed. The last write of the sequence has bit 2 clear and unmasks it.
    bus.Write(0x0A, uint8_t(0x04 | ch));
    // The channel number is ORed in, so callers pass the mode with its low two bits clear: 0x44
    // for channel 2 is written as 0x46.
    bus.Write(0x0B, uint8_t(mode | ch));
    // Resets the flip-flop so that the next byte is taken as the low half; after an odd number of
    // earlier accesses the two halves would be swapped.
    bus.Write(0x0C, 0);
    bus.Write(uint16_t(ch * 2), uint8_t(address));
    bus.Write(uint16_t(ch * 2), uint8_t(address >> 8));
    bus.Write(kPagePort[ch], page);
    bus.Write(0x0C, 0);
    // The count register holds one less than the number of bytes, so 9 moves 10 bytes and 0 moves
    // one.
    bus.Write(uint16_t(ch * 2 + 1), uint8_t(count_minus_1));
    bus.Write(uint16_t(ch * 2 + 1), uint8_t(count_minus_1 >> 8));
    bus.Write(0x0A, uint8_t(ch));
  }
};

TEST_F(DmaFixture, PowerOnAllChannelsMasked) {
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_TRUE(dma.Masked(ch));
    EXPECT_FALSE(dma.Ready(ch));
  }
  uint8_t b[4] = {1, 2, 3, 4};
  DmaResult r = dma.Transfer(2, b, 4, DmaDirection::kToMemory);
  EXPECT_EQ(r.moved, 0u);
  EXPECT_TRUE(r.masked);
  EXPECT_FALSE(r.terminal_count);
}

TEST_F(DmaFixture, FlipFlopAddressAndCountReadBack) {
  bus.Write(0x0C, 0);
  bus.Write(0x04, 0x34);
  bus.Write(0x04, 0x12);
  bus.Write(0x05, 0xFF);
  bus.Write(0x05, 0x01);
  EXPECT_EQ(dma.BaseAddress(2), 0x1234);
  EXPECT_EQ(dma.CurrentAddress(2), 0x1234);
  EXPECT_EQ(dma.BaseCount(2), 0x01FF);
  bus.Write(0x0C, 0);
  // Reading goes through the same flip-flop as writing, low byte first.
  EXPECT_EQ(bus.Read(0x04), 0x34);
  EXPECT_EQ(bus.Read(0x04), 0x12);
  EXPECT_EQ(bus.Read(0x05), 0xFF);
  EXPECT_EQ(bus.Read(0x05), 0x01);
  // The flip-flop is shared by all channels and toggles on every access.
  bus.Write(0x0C, 0);
  bus.Write(0x00, 0xAA);  // low byte of channel 0
  bus.Write(0x02, 0xBB);  // high byte of channel 1
  EXPECT_EQ(dma.BaseAddress(0) & 0xFF, 0xAA);
  EXPECT_EQ(dma.BaseAddress(1) >> 8, 0xBB);
}

TEST_F(DmaFixture, PageRegistersMapToChannels) {
  bus.Write(0x87, 0x01);
  bus.Write(0x83, 0x02);
  bus.Write(0x81, 0x03);
  bus.Write(0x82, 0x04);
  EXPECT_EQ(dma.Page(0), 1);
  EXPECT_EQ(dma.Page(1), 2);
  EXPECT_EQ(dma.Page(2), 3);
  EXPECT_EQ(dma.Page(3), 4);
  EXPECT_EQ(bus.Read(0x81), 3);
  bus.Write(0x80, 0x55);  // a spare page register is plain storage
  EXPECT_EQ(bus.Read(0x80), 0x55);
}

TEST_F(DmaFixture, SpecDmaSetupSequence) {
  // The program's example: address 0x2400, count 0x2400, buffer at paragraph
  // 0x3000, mode 0x46.
  bus.Write(0x0A, 0x06);
  bus.Write(0x0B, 0x46);
  bus.Write(0x0C, 0);
  bus.Write(0x04, 0x00);
  bus.Write(0x04, 0x24);
  bus.Write(0x81, 0x03);
  bus.Write(0x0C, 0);
  bus.Write(0x05, 0xFF);
  bus.Write(0x05, 0x23);
  bus.Write(0x0A, 0x02);
  EXPECT_TRUE(dma.Ready(2));
  // The page supplies the bits above the 16-bit address: 0x03 << 16 plus 0x2400 is 0x32400.
  EXPECT_EQ(dma.NextLinear(2), 0x32400u);
  EXPECT_EQ(dma.CurrentCount(2), 0x23FF);
  EXPECT_EQ(dma.Mode(2), 0x46);
  std::vector<uint8_t> data(0x2400, 0x5A);
  DmaResult r = dma.Transfer(2, data.data(), data.size(), DmaDirection::kToMemory);
  EXPECT_EQ(r.moved, 0x2400u);
  EXPECT_TRUE(r.terminal_count);
  // The first and last bytes of the block are checked, then the neighbour on either side, which
  // catches a transfer that is one byte too long or starts one too early.
  EXPECT_EQ(memory.Read8(0x32400), 0x5A);
  EXPECT_EQ(memory.Read8(0x32400 + 0x23FF), 0x5A);
  EXPECT_EQ(memory.Read8(0x32400 + 0x2400), 0x00);
  EXPECT_EQ(memory.Read8(0x323FF), 0x00);
  // Terminal count masks the channel and shows in the status register, which
  // clears those bits when read.
  EXPECT_TRUE(dma.Masked(2));
  // The low four status bits are one per channel, so channel 2 shows as 0x04.
  EXPECT_EQ(bus.Read(0x08) & 0x0F, 0x04);
  EXPECT_EQ(bus.Read(0x08) & 0x0F, 0x00);
}

TEST_F(DmaFixture, WriteTransferStopsAtTerminalCount) {
  SetUpChannel(2, 0x44, 0x01, 0x0000, 9);  // write (to memory), 10 bytes
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i + 1);
  DmaResult r = dma.Transfer(2, data.data(), 4, DmaDirection::kToMemory);
  EXPECT_EQ(r.moved, 4u);
  EXPECT_FALSE(r.terminal_count);
  // The count started at 9 and four bytes have gone, leaving 5, which stands for six more bytes.
  EXPECT_EQ(dma.CurrentCount(2), 5);
  EXPECT_EQ(dma.CurrentAddress(2), 4);
  r = dma.Transfer(2, data.data() + 4, 96, DmaDirection::kToMemory);
  // The device offers 96 bytes, but only the remaining six are taken.
  EXPECT_EQ(r.moved, 6u);
  EXPECT_TRUE(r.terminal_count);
  EXPECT_EQ(memory.Read8(0x10009), 10);
  EXPECT_EQ(memory.Read8(0x1000A), 0);
  // Terminal count comes when the count steps from 0 to 0xFFFF, and without auto-initialise it
  // stays there.
  EXPECT_EQ(dma.CurrentCount(2), 0xFFFF);
  r = dma.Transfer(2, data.data(), 1, DmaDirection::kToMemory);
  EXPECT_TRUE(r.masked);
  EXPECT_EQ(r.moved, 0u);
}

TEST_F(DmaFixture, ReadTransferFeedsDevice) {
  for (int i = 0; i < 16; ++i) memory.Write8(0x20000 + i, uint8_t(0xA0 + i));
  SetUpChannel(2, 0x48, 0x02, 0x0000, 15);  // read (from memory)
  uint8_t out[16] = {};
  DmaResult r = dma.Transfer(2, out, 16, DmaDirection::kFromMemory);
  EXPECT_EQ(r.moved, 16u);
  EXPECT_TRUE(r.terminal_count);
  EXPECT_EQ(out[0], 0xA0);
  EXPECT_EQ(out[15], 0xAF);
}

TEST_F(DmaFixture, AddressWrapsInsideThePage) {
  SetUpChannel(2, 0x44, 0x03, 0xFFFE, 3);
  uint8_t data[4] = {1, 2, 3, 4};
  DmaResult r = dma.Transfer(2, data, 4, DmaDirection::kToMemory);
  EXPECT_EQ(r.moved, 4u);
  EXPECT_EQ(memory.Read8(0x3FFFE), 1);
  EXPECT_EQ(memory.Read8(0x3FFFF), 2);
  EXPECT_EQ(memory.Read8(0x30000), 3);  // wrapped, page unchanged
  EXPECT_EQ(memory.Read8(0x30001), 4);
  EXPECT_EQ(memory.Read8(0x40000), 0);
}

// A track-sized request crossing the address wrap and running past the
// count: the bytes land in page order around the wrap, and the registers end
// as a byte-at-a-time walk leaves them, also when read back in pieces.
TEST_F(DmaFixture, ALongRequestWrapsAndStopsAtTheCount) {
  SetUpChannel(2, 0x44, 0x04, 0xF000, 0x1FFF);  // write, 8 KiB from 4F000
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
  DmaResult r = dma.Transfer(2, data.data(), data.size(), DmaDirection::kToMemory);
  EXPECT_EQ(r.moved, 0x2000u);
  EXPECT_TRUE(r.terminal_count);
  EXPECT_TRUE(dma.Masked(2));
  EXPECT_EQ(dma.CurrentAddress(2), 0x1000);
  EXPECT_EQ(dma.CurrentCount(2), 0xFFFF);
  for (size_t i = 0; i < 0x1000; ++i) ASSERT_EQ(memory.Read8(uint32_t(0x4F000 + i)), data[i]) << i;
  for (size_t i = 0; i < 0x1000; ++i) ASSERT_EQ(memory.Read8(uint32_t(0x40000 + i)), data[0x1000 + i]) << i;
  EXPECT_EQ(memory.Read8(0x41000), 0);
  EXPECT_EQ(memory.Read8(0x50000), 0);  // the page never changes

  SetUpChannel(2, 0x48, 0x04, 0xF000, 0x1FFF);  // read the same bytes back
  std::vector<uint8_t> out(0x2000 + 16, 0);
  r = dma.Transfer(2, out.data(), 0x0FFF, DmaDirection::kFromMemory);  // stops one short of the wrap
  EXPECT_EQ(r.moved, 0x0FFFu);
  EXPECT_FALSE(r.terminal_count);
  EXPECT_EQ(dma.CurrentAddress(2), 0xFFFF);
  EXPECT_EQ(dma.CurrentCount(2), 0x1000);
  r = dma.Transfer(2, out.data() + 0x0FFF, out.size() - 0x0FFF, DmaDirection::kFromMemory);
  EXPECT_EQ(r.moved, 0x1001u);
  EXPECT_TRUE(r.terminal_count);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 0x2000, data.begin()));
  EXPECT_EQ(out[0x2000], 0);  // nothing handed past the count
}

TEST_F(DmaFixture, DecrementMode) {
  // Mode bit 5 makes the address step down, so the bytes go to 0x8003, 0x8002, 0x8001 and 0x8000,
  // and the address ends one below the last.
  SetUpChannel(1, 0x64, 0x00, 0x8003, 3);  // write, decrement, channel 1
  uint8_t data[4] = {1, 2, 3, 4};
  dma.Transfer(1, data, 4, DmaDirection::kToMemory);
  EXPECT_EQ(memory.Read8(0x8003), 1);
  EXPECT_EQ(memory.Read8(0x8000), 4);
  EXPECT_EQ(dma.CurrentAddress(1), 0x7FFF);
}

TEST_F(DmaFixture, AutoInitialiseReloadsAndStaysUnmasked) {
  SetUpChannel(3, 0x54, 0x00, 0x1000, 1);  // write, auto-init, 2 bytes
  uint8_t data[2] = {7, 8};
  DmaResult r = dma.Transfer(3, data, 2, DmaDirection::kToMemory);
  EXPECT_TRUE(r.terminal_count);
  EXPECT_FALSE(dma.Masked(3));
  EXPECT_EQ(dma.CurrentAddress(3), 0x1000);
  EXPECT_EQ(dma.CurrentCount(3), 1);
  uint8_t more[2] = {9, 10};
  r = dma.Transfer(3, more, 2, DmaDirection::kToMemory);
  EXPECT_EQ(r.moved, 2u);
  // The reloaded address puts the second pair over the first, so 9 replaces 7.
  EXPECT_EQ(memory.Read8(0x1000), 9);
}

TEST_F(DmaFixture, VerifyAndMismatchedTypesLeaveMemoryAlone) {
  SetUpChannel(2, 0x40, 0x00, 0x5000, 3);  // verify
  uint8_t data[4] = {1, 2, 3, 4};
  DmaResult r = dma.Transfer(2, data, 4, DmaDirection::kToMemory);
  // A verify transfer counts bytes and reaches terminal count like the others, but stores nothing.
  EXPECT_EQ(r.moved, 4u);
  EXPECT_TRUE(r.terminal_count);
  EXPECT_EQ(memory.Read8(0x5000), 0);
  // A read transfer (memory → device) while the device delivers bytes.
  SetUpChannel(2, 0x48, 0x00, 0x5000, 3);
  dma.Transfer(2, data, 4, DmaDirection::kToMemory);
  EXPECT_EQ(memory.Read8(0x5000), 0);
  // A write transfer while the device wants bytes: the device sees 0xFF.
  memory.Write8(0x6000, 0x12);
  // The transfer before ended at terminal count and masked the channel, so it has to be set up
  // again.
  SetUpChannel(2, 0x44, 0x00, 0x6000, 0);
  // Starts at 0 so that 0xFF can only have come from the transfer.
  uint8_t got = 0;
  r = dma.Transfer(2, &got, 1, DmaDirection::kFromMemory);
  EXPECT_EQ(r.moved, 1u);
  EXPECT_EQ(got, 0xFF);
  EXPECT_EQ(memory.Read8(0x6000), 0x12);
}

TEST_F(DmaFixture, NeverBeyondConventionalMemory) {
  SetUpChannel(2, 0x44, 0x10, 0x0000, 3);  // page 0x10: above 1 MiB
  uint8_t data[4] = {1, 2, 3, 4};
  DmaResult r = dma.Transfer(2, data, 4, DmaDirection::kToMemory);
  // The bytes still count as moved although they are stored nowhere, so the device sees a normal
  // transfer.
  EXPECT_EQ(r.moved, 4u);
  EXPECT_EQ(memory.Read8(0x00000), 0);  // no wrap into low memory
  EXPECT_EQ(memory.Read8(0x00003), 0);
  SetUpChannel(2, 0x48, 0xFF, 0x0000, 1);
  uint8_t out[2] = {};
  dma.Transfer(2, out, 2, DmaDirection::kFromMemory);
  EXPECT_EQ(out[0], 0xFF);
}

TEST_F(DmaFixture, MaskRegisters) {
  bus.Write(0x0E, 0);  // clear all masks
  EXPECT_EQ(dma.MaskBits(), 0);
  // Port 0x0F sets all four masks at once, one bit per channel: 0x05 masks 0 and 2 and unmasks 1
  // and 3. Port 0x0A changes a single channel.
  bus.Write(0x0F, 0x05);
  EXPECT_TRUE(dma.Masked(0));
  EXPECT_FALSE(dma.Masked(1));
  EXPECT_TRUE(dma.Masked(2));
  bus.Write(0x0A, 0x02);
  EXPECT_FALSE(dma.Masked(2));
  bus.Write(0x0A, 0x06);
  EXPECT_TRUE(dma.Masked(2));
  bus.Write(0x0F, 0xF0);  // upper bits ignored
  EXPECT_EQ(dma.MaskBits(), 0);
}

TEST_F(DmaFixture, ControllerDisableAndMasterClear) {
  SetUpChannel(2, 0x44, 0x00, 0x0000, 3);
  bus.Write(0x08, 0x04);  // command: controller disable
  EXPECT_FALSE(dma.Ready(2));
  uint8_t b = 1;
  // A disabled controller is reported as masked too, although the channel's own mask bit is clear.
  EXPECT_TRUE(dma.Transfer(2, &b, 1, DmaDirection::kToMemory).masked);
  bus.Write(0x08, 0x00);
  EXPECT_TRUE(dma.Ready(2));
  bus.Write(0x0C, 0);
  bus.Read(0x04);  // flip-flop now high
  bus.Write(0x0D, 0);  // master clear
  EXPECT_EQ(dma.MaskBits(), 0x0F);
  EXPECT_EQ(dma.Command(), 0);
  EXPECT_EQ(dma.BaseAddress(2), 0);  // addresses kept (they were 0)
  EXPECT_EQ(dma.CurrentCount(2), 3);
  // The count is 0x0003, so reading 3 means the low byte came first; a flip-flop still at high
  // would have given 0.
  EXPECT_EQ(bus.Read(0x05), 3);  // flip-flop cleared: low byte first
}

TEST_F(DmaFixture, RequestRegisterShowsInStatus) {
  // Bit 2 sets the request and the low two bits pick the channel; the status register shows it in
  // bit 4 plus the channel number, here 0x40.
  bus.Write(0x09, 0x06);  // set request channel 2
  EXPECT_EQ(bus.Read(0x08) & 0xF0, 0x40);
  bus.Write(0x09, 0x02);
  EXPECT_EQ(bus.Read(0x08) & 0xF0, 0x00);
}

TEST_F(DmaFixture, CascadeChannelDoesNotServe) {
  // Both top mode bits set select cascade, so the channel isn't ready even though it is unmasked.
  SetUpChannel(2, 0xC4, 0x00, 0x0000, 3);
  EXPECT_FALSE(dma.Ready(2));
}

TEST_F(DmaFixture, UndecodedReadsFloat) {
  EXPECT_EQ(bus.Read(0x0A), 0xFF);
  EXPECT_EQ(bus.Read(0x0F), 0xFF);
  EXPECT_EQ(bus.Read(0x0D), 0x00);  // temporary register
  // Port 0x20 lies outside the ranges mapped on the bus, so the controller is called directly.
  EXPECT_EQ(dma.PortRead(0x20), 0xFF);
  dma.PortWrite(0x20, 1);  // not ours: ignored
}

TEST_F(DmaFixture, OutOfRangeChannel) {
  uint8_t b = 0;
  // Channel numbers outside 0 to 3 are refused at both ends and reported as masked.
  EXPECT_TRUE(dma.Transfer(4, &b, 1, DmaDirection::kToMemory).masked);
  EXPECT_TRUE(dma.Transfer(-1, &b, 1, DmaDirection::kToMemory).masked);
  EXPECT_FALSE(dma.Ready(7));
}

}  // namespace
}  // namespace machine
