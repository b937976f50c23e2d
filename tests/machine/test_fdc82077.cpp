// The 82077AA controller, driven through its ports only, with the 8237 and
// drives around it; virtual time is advanced by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/disk.h"
#include "machine/disk_formats.h"
#include "machine/dma8237.h"
#include "machine/fdc82077.h"
#include "machine/floppy_drive.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/pic8259.h"
#include "fdc_rig.h"

namespace machine {
namespace {

// ---------------------------------------------------------------------------
// Reset, registers, simple commands

TEST_F(Rig, PowerOnHoldsTheControllerInReset) {
  EXPECT_EQ(fdc.Dor(), 0x00);
  EXPECT_EQ(Msr(), 0x00);
  bus.Write(0x3F5, 0x10);  // ignored in reset
  EXPECT_EQ(Msr(), 0x00);
  EXPECT_EQ(fdc.CurrentPhase(), Fdc82077::Phase::kReset);
  EXPECT_EQ(bus.Read(0x3F2), 0x00);
}

TEST_F(Rig, ResetSequenceInterruptsOnceWithFourStatuses) {
  bus.Write(0x3F2, 0x08);
  EXPECT_EQ(Msr(), 0x00);
  bus.Write(0x3F2, 0x0C);
  EXPECT_EQ(Msr(), 0x80);
  EXPECT_FALSE(IrqRaised());
  EXPECT_TRUE(fdc.Busy());  // the polling round is under way
  clock.Advance(Fdc82077::kPollDelay - 1);
  EXPECT_FALSE(IrqRaised());
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(irq_at, Fdc82077::kPollDelay);
  EXPECT_FALSE(fdc.Busy());
  for (int i = 0; i < 4; ++i) {
    Send({0x08});
    EXPECT_EQ(Msr(), 0xD0);
    auto r = Results();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], 0xC0 + i);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(Msr(), 0x80);
  }
  EXPECT_FALSE(fdc.InterruptPending());
  // A fifth SENSE INTERRUPT STATUS finds nothing: invalid, one byte.
  auto r = SenseInt();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], 0x80);
  // No second interrupt came.
  clock.Advance(10 * kMs);
  EXPECT_FALSE(IrqRaised());
}

TEST_F(Rig, DmaGateHoldsTheInterruptBack) {
  bus.Write(0x3F2, 0x00);
  bus.Write(0x3F2, 0x04);  // out of reset, DMA/IRQ gate off
  clock.Advance(1 * kMs);
  EXPECT_TRUE(fdc.InterruptPending());
  EXPECT_FALSE(IrqRaised());
  bus.Write(0x3F2, 0x0C);  // gate on: the pending INT reaches the 8259
  EXPECT_TRUE(IrqRaised());
}

TEST_F(Rig, DsrSoftwareResetAndDataRate) {
  Reset(0x0C);
  bus.Write(0x3F4, 0x80 | kRate1000);
  EXPECT_EQ(fdc.DataRate(), kRate1000);
  EXPECT_EQ(Msr(), 0x80);  // self-clearing
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(SenseInt()[0], 0xC0);
  bus.Write(0x3F7, kRate300);
  EXPECT_EQ(fdc.DataRate(), kRate300);
}

TEST_F(Rig, VersionAndInvalidCommands) {
  Reset(0x0C);
  Send({0x10});
  auto r = Results();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], 0x90);
  for (uint8_t code : {0x00, 0x01, 0x0B, 0x11, 0x15, 0x17, 0x18, 0x1F, 0xFF, 0x48, 0x83, 0x25, 0xE5, 0xC2, 0x90}) {
    Send({code});
    EXPECT_EQ(Msr(), 0xD0) << int(code);
    auto v = Results();
    ASSERT_EQ(v.size(), 1u) << int(code);
    EXPECT_EQ(v[0], 0x80) << int(code);
    EXPECT_EQ(Msr(), 0x80);
  }
  EXPECT_FALSE(IrqRaised());
}

TEST_F(Rig, CommandPhaseShowsBusyAndExactCounts) {
  Reset(0x0C);
  bus.Write(0x3F5, 0x03);
  EXPECT_EQ(Msr(), 0x90);
  bus.Write(0x3F5, 0xDF);
  EXPECT_EQ(Msr(), 0x90);
  bus.Write(0x3F5, 0x02);
  EXPECT_EQ(Msr(), 0x80);  // SPECIFY: no result phase
  Send({0x12, 0x00});      // PERPENDICULAR MODE: two bytes, no result
  EXPECT_EQ(Msr(), 0x80);
  Send({0x13, 0x00, 0x57, 0x00});  // CONFIGURE: four bytes
  EXPECT_EQ(Msr(), 0x80);
  EXPECT_FALSE(IrqRaised());
}

TEST_F(Rig, DumpregShowsSpecifyConfigurePerpendicularLock) {
  Reset(0x0C);
  Send({0x0E});
  auto r = Results();
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(r[8], 0x20);  // after reset: EFIFO set (FIFO off), implied seek off, polling on
  Specify(0xDF, 0x02);
  Send({0x13, 0x00, 0x57, 0x10});  // EIS, POLL off, threshold 7, pretrk 16
  Send({0x12, 0x83});              // OW: drives 0, GAP, WGATE
  Send({0x94});
  auto l = Results();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], 0x10);
  Send({0x0E});
  r = Results();
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(r[4], 0xDF);
  EXPECT_EQ(r[5], 0x02);
  EXPECT_EQ(r[7], 0x80 | 0x03);  // LOCK, GAP, WGATE (OW with no drive bits)
  EXPECT_EQ(r[8], 0x57);
  EXPECT_EQ(r[9], 0x10);
  // A software reset keeps locked CONFIGURE values, clears GAP/WGATE.
  bus.Write(0x3F2, 0x08);
  bus.Write(0x3F2, 0x0C);
  clock.Advance(1 * kMs);
  EXPECT_FALSE(IrqRaised());  // polling stayed disabled
  Send({0x0E});
  r = Results();
  EXPECT_EQ(r[7], 0x80);
  EXPECT_EQ(r[8], 0x57);
  EXPECT_EQ(r[4], 0xDF);  // SPECIFY survives a reset
  Send({0x14});
  EXPECT_EQ(Results()[0], 0x00);
  bus.Write(0x3F2, 0x08);
  bus.Write(0x3F2, 0x0C);
  ASSERT_TRUE(WaitIrq());  // unlocked: defaults again, polling on
  Send({0x12, 0x84});      // OW with drive 1 perpendicular
  for (int i = 0; i < 4; ++i) SenseInt();
  Send({0x0E});
  r = Results();
  EXPECT_EQ(r[8], 0x20);
  EXPECT_EQ(r[7], 0x04);
}

TEST_F(Rig, SenseDriveStatus) {
  auto disk = Disk144();
  disk->SetWriteProtected(true);
  a.Insert(std::move(disk));
  Reset(0x1C);
  Send({0x04, 0x04});  // head 1, unit 0
  auto r = Results();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], 0x40 | 0x20 | 0x10 | 0x08 | 0x04);
  a.Medium()->SetWriteProtected(false);
  Send({0x0F, 0x00, 0x03});
  ASSERT_TRUE(WaitIrq());
  SenseInt();
  Send({0x04, 0x00});
  EXPECT_EQ(Results()[0], 0x28);
  // A drive whose motor is off is not on the cable: no track 0 seen.
  bus.Write(0x3F2, 0x0C);
  Send({0x07, 0x00});
  ASSERT_TRUE(WaitIrq());
  SenseInt();
  Send({0x04, 0x00});
  EXPECT_EQ(Results()[0], 0x28);
}

// ---------------------------------------------------------------------------
// Seek and recalibrate

TEST_F(Rig, SeekStepsAtTheSpecifiedRate) {
  a.Insert(Disk144());
  Reset(0x1C);
  Specify(0xDF, 0x02);  // SRT 13: 3 ms at 500 kbit/s
  bus.Write(0x3F7, kRate500);
  Nanos t0 = clock.Now();
  Send({0x0F, 0x00, 10});
  EXPECT_EQ(Msr(), 0x81);  // free for commands, drive 0 busy
  EXPECT_TRUE(fdc.Busy());
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(irq_at - t0, 10 * 3 * kMs);
  EXPECT_EQ(Msr(), 0x80);
  EXPECT_EQ(a.Position(), 10);
  auto r = SenseInt();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], 0x20);
  EXPECT_EQ(r[1], 10);
  // Back to 4 at 250 kbit/s: the step time doubles.
  bus.Write(0x3F7, kRate250);
  t0 = clock.Now();
  Send({0x0F, 0x00, 4});
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(irq_at - t0, 6 * 6 * kMs);
  EXPECT_EQ(a.Position(), 4);
  SenseInt();
  // 1 Mbit/s halves it; 300 kbit/s scales by 5/3.
  bus.Write(0x3F7, kRate1000);
  t0 = clock.Now();
  Send({0x0F, 0x00, 6});
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(irq_at - t0, 2 * 1500 * kUs);
  SenseInt();
  bus.Write(0x3F7, kRate300);
  t0 = clock.Now();
  Send({0x0F, 0x00, 7});
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(irq_at - t0, 3 * kMs * 500000 / 300000);
  SenseInt();
  // A seek to where the head is interrupts at once.
  t0 = clock.Now();
  Send({0x0F, 0x00, 7});
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(irq_at, t0);
  EXPECT_EQ(SenseInt()[1], 7);
}

TEST_F(Rig, SrtScaleAtFiveHundred) {
  a.Insert(Disk144());
  Reset(0x1C);
  bus.Write(0x3F7, kRate500);
  for (uint8_t srt : {0, 8, 15}) {
    Specify(uint8_t(srt << 4 | 0x0F), 0x02);
    Send({0x07, 0x00});
    ASSERT_TRUE(WaitIrq());
    SenseInt();
    Nanos t0 = clock.Now();
    Send({0x0F, 0x00, 2});
    ASSERT_TRUE(WaitIrq());
    EXPECT_EQ(irq_at - t0, 2 * (16 - srt) * kMs) << int(srt);
    SenseInt();
  }
}

TEST_F(Rig, RecalibrateFindsTrack0) {
  a.Insert(Disk144());
  Reset(0x1C);
  Specify();
  bus.Write(0x3F7, kRate500);
  Seek(0, 30);
  Nanos t0 = clock.Now();
  Send({0x07, 0x00});
  EXPECT_EQ(Msr(), 0x81);
  EXPECT_EQ(fdc.Pcn(0), 0);  // cleared at once
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(irq_at - t0, 30 * 3 * kMs);
  EXPECT_EQ(a.Position(), 0);
  auto r = SenseInt();
  EXPECT_EQ(r[0], 0x20);
  EXPECT_EQ(r[1], 0);
}

TEST_F(Rig, RecalibrateGivesUpAfter79Pulses) {
  // Drive 0 at cylinder 83: 79 pulses are not enough.
  a.Insert(Disk144());
  Reset(0x1C);
  Specify();
  bus.Write(0x3F7, kRate500);
  Seek(0, 83);
  Send({0x07, 0x00});
  ASSERT_TRUE(WaitIrq());
  auto r = SenseInt();
  EXPECT_EQ(r[0], 0x70);  // abnormal, seek end, equipment check
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(a.Position(), 4);
  // A second recalibrate gets there.
  Send({0x07, 0x00});
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(SenseInt()[0], 0x20);
  // No drive on unit 3 (nothing selected): 79 pulses, then equipment check.
  bus.Write(0x3F2, 0x0F);
  Nanos t0 = clock.Now();
  Send({0x07, 0x03});
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(irq_at - t0, 79 * 3 * kMs);
  EXPECT_EQ(SenseInt()[0], 0x73);
}

TEST_F(Rig, OverlappedSeeksAndRelativeSeek) {
  a.Insert(Disk144());
  Reset(0x1C);
  Specify();
  bus.Write(0x3F7, kRate500);
  Send({0x0F, 0x00, 5});
  Send({0x0F, 0x01, 2});  // unit 1's bookkeeping; its pulses go to the selected drive
  EXPECT_EQ(Msr(), 0x83);
  ASSERT_TRUE(WaitIrq());
  // Both statuses come out in unit order.
  clock.Advance(20 * kMs);
  auto r0 = SenseInt();
  auto r1 = SenseInt();
  EXPECT_EQ(r0[0], 0x20);
  EXPECT_EQ(r0[1], 5);
  EXPECT_EQ(r1[0], 0x21);
  EXPECT_EQ(r1[1], 2);
  EXPECT_EQ(SenseInt()[0], 0x80);
  // Relative seek inward by 3 from PCN 5.
  Send({0xCF, 0x00, 3});
  ASSERT_TRUE(WaitIrq());
  r0 = SenseInt();
  EXPECT_EQ(r0[1], 8);
  Send({0x8F, 0x00, 8});
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(SenseInt()[1], 0);
  // A relative seek of no steps ends where the head is, at once.
  Seek(0, 6);
  const uint8_t before = a.Position();
  Send({0xCF, 0x00, 0});
  ASSERT_TRUE(WaitIrq(1 * kMs));
  r0 = SenseInt();
  EXPECT_EQ(r0[0], 0x20);
  EXPECT_EQ(r0[1], 6);
  EXPECT_EQ(a.Position(), before);
}

TEST_F(Rig, StepPulseClearsDiskChange) {
  a.Insert(Disk144());
  Reset(0x1C);
  Specify();
  EXPECT_EQ(bus.Read(0x3F7) & 0x80, 0x80);  // set since power-on
  Seek(0, 1);
  EXPECT_EQ(bus.Read(0x3F7) & 0x80, 0x00);
  a.Eject();
  EXPECT_EQ(bus.Read(0x3F7) & 0x80, 0x80);
  a.Insert(Disk144());
  EXPECT_EQ(bus.Read(0x3F7) & 0x80, 0x80);
  Seek(0, 0);
  EXPECT_EQ(bus.Read(0x3F7) & 0x80, 0x00);
  // Drive 1 selected without its motor: nothing drives the line.
  b.Eject();
  bus.Write(0x3F2, 0x0D);
  EXPECT_EQ(bus.Read(0x3F7) & 0x80, 0x00);
  bus.Write(0x3F2, 0x2D);
  EXPECT_EQ(bus.Read(0x3F7) & 0x80, 0x80);
}

// ---------------------------------------------------------------------------
// READ ID and the rotation

TEST_F(Rig, ReadIdReturnsTheNextSectorUnderTheHead) {
  Ready144();
  // Byte time 16 us; the ID of sector k (0-based) ends at byte
  // 158 + 682 k + 10 after the index.
  auto id_end = [](int k) { return Nanos(158 + 682 * k + 10) * 16 * kUs; };
  // Just after sector 5's ID began: sector 6 (R = 7) is next. The head was
  // unloaded: 2 ms head load first.
  ToPhase(id_end(4) - 2 * kMs);
  Nanos t0 = clock.Now();
  Send({0x4A, 0x00});
  EXPECT_EQ(Msr(), 0x10);
  ASSERT_TRUE(WaitIrq());
  auto r = Results();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], 0x00);
  EXPECT_EQ(r[1], 0x00);
  EXPECT_EQ(r[2], 0x00);
  EXPECT_EQ(r[3], 0);
  EXPECT_EQ(r[4], 0);
  EXPECT_EQ(r[5], 6);  // sector 5's ID had begun before the search started
  EXPECT_EQ(r[6], 2);
  EXPECT_EQ(irq_at - (t0 - t0 % (200 * kMs)), id_end(5));
  // Head still loaded: the next READ ID right away gets sector 7.
  Send({0x4A, 0x00});
  ASSERT_TRUE(WaitIrq());
  r = Results();
  EXPECT_EQ(r[5], 7);
  EXPECT_EQ(irq_at % (200 * kMs), id_end(6));
  // Head 1.
  Send({0x4A, 0x04});
  ASSERT_TRUE(WaitIrq());
  r = Results();
  EXPECT_EQ(r[0], 0x04);
  EXPECT_EQ(r[4], 1);
  EXPECT_EQ(r[5], 8);
}

TEST_F(Rig, ReadIdOnAnUnformattedTrackIsAMissingAddressMark) {
  auto disk = Disk144();
  disk->EraseTrack(0, 0);
  Ready144(std::move(disk));
  ToPhase(100 * kMs);
  Send({0x4A, 0x00});
  ASSERT_TRUE(WaitIrq());
  auto r = Results();
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1], 0x01);
  // Two index pulses: 2 ms head load, then the index 100 ms later and one
  // revolution after that.
  EXPECT_EQ(irq_at % (200 * kMs), 0u);
  EXPECT_EQ(r.size(), 7u);
}

TEST_F(Rig, ReadIdWithoutDiskWaitsForever) {
  Reset(0x1C);
  Specify();
  bus.Write(0x3F7, kRate500);
  Send({0x4A, 0x00});
  EXPECT_FALSE(WaitIrq(3 * kSecond));
  EXPECT_EQ(Msr(), 0x10);
  EXPECT_FALSE(fdc.Busy());  // nothing will happen by itself
  // A disk arrives: it spins up and the ID is read.
  a.Insert(Disk144());
  EXPECT_TRUE(fdc.Busy());
  ASSERT_TRUE(WaitIrq(1 * kSecond));
  auto r = Results();
  EXPECT_EQ(r[0], 0x00);
  // The reset that a driver does after its time-out ends any wait.
  Send({0x4A, 0x01});  // unit 1 has no disk
  bus.Write(0x3F2, 0x2D);
  EXPECT_FALSE(WaitIrq(500 * kMs));
  Reset(0x1C);
  EXPECT_EQ(Msr(), 0x80);
}

TEST_F(Rig, MotorOffHangsUntilMotorOn) {
  a.Insert(Disk144());
  Reset(0x0C);  // motor off
  Specify();
  bus.Write(0x3F7, kRate500);
  Send({0x4A, 0x00});
  EXPECT_FALSE(WaitIrq(1 * kSecond));
  Nanos on = clock.Now();
  bus.Write(0x3F2, 0x1C);
  ASSERT_TRUE(WaitIrq(1 * kSecond));
  EXPECT_GE(irq_at - on, FloppyDrive::kSpinUpTime);
  EXPECT_LT(irq_at - on, FloppyDrive::kSpinUpTime + 200 * kMs);
}

TEST_F(Rig, WrongDataRateOrWrongMediumFindsNoMark) {
  Ready144();
  bus.Write(0x3F7, kRate250);
  Send({0x4A, 0x00});
  ASSERT_TRUE(WaitIrq());
  auto r = Results();
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1], 0x01);
  // 1 Mbit/s is not even a rate the 1.44 MB drive has.
  bus.Write(0x3F7, kRate1000);
  Send({0x4A, 0x00});
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(Results()[1], 0x01);
  // FM mode finds nothing on an MFM disk.
  bus.Write(0x3F7, kRate500);
  Send({0x0A, 0x00});
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(Results()[1], 0x01);
  // A 5.25-inch medium in the 3.5-inch drive.
  a.Insert(MakeDisk(FormFactor::k525, 80, 15, kRate500, 360, 0x54));
  clock.Advance(500 * kMs);
  Send({0x4A, 0x00});
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(Results()[1], 0x01);
}

// ---------------------------------------------------------------------------
// READ DATA

TEST_F(Rig, ReadOneSector) {
  Ready144();
  Seek(0, 3);
  clock.Advance(20 * kMs);
  DmaSetup(0x46, 0x20000, 512);
  auto r = ReadCmd(0x66, 0x04, 3, 1, 5, 18);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], 0x04);
  EXPECT_EQ(r[1], 0x00);
  EXPECT_EQ(r[2], 0x00);
  EXPECT_EQ(r[3], 3);
  EXPECT_EQ(r[4], 1);
  EXPECT_EQ(r[5], 6);  // R + 1 after the last sector
  EXPECT_EQ(r[6], 2);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(memory.Read8(0x20000 + i), Pattern(3, 1, 5, i)) << i;
  EXPECT_EQ(memory.Read8(0x20200), 0);
  // The interrupt came when sector 5's data CRC passed under the head.
  Nanos data_end = Nanos(158 + 682 * 4 + 10 + 22 + 12 + 4 + 512 + 2) * 16 * kUs;
  EXPECT_EQ(irq_at % (200 * kMs), data_end);
  EXPECT_EQ(Msr(), 0x80);
}

TEST_F(Rig, ReadingStartsOnlyAfterHeadSettle) {
  Ready144();
  ToPhase(0);
  Nanos t0 = clock.Now();
  Send({0x0F, 0x00, 1});  // one 3 ms step
  ASSERT_TRUE(WaitIrq());
  SenseInt();
  DmaSetup(0x46, 0x20000, 512);
  // Sector 1's ID ends at 2.688 ms into the revolution; the head settles at
  // 18 ms, so sector 1 must wait for the next revolution.
  auto r = ReadCmd(0x66, 0x00, 1, 0, 1, 18);
  EXPECT_EQ(r[0], 0x00);
  EXPECT_GT(irq_at - t0, 200 * kMs);
  EXPECT_EQ(irq_at - t0, 200 * kMs + Nanos(158 + 10 + 22 + 12 + 4 + 512 + 2) * 16 * kUs);
}

TEST_F(Rig, MultiTrackCylinderWithTerminalCount) {
  // The program's TransferCylinder with 18 sectors, StartSector 7.
  Ready144();
  Seek(0, 20);
  clock.Advance(20 * kMs);
  const uint32_t base = 0x30000;
  // Phase 1: head 0 sectors 7-18 to offset 3072.
  DmaSetup(0x46, base + 6 * 512, 12 * 512);
  auto r = ReadCmd(0xE6, 0x00, 20, 0, 7, 18);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], 0x04);  // ended with the head register on side 1
  EXPECT_EQ(r[1], 0x00);
  EXPECT_EQ(r[3], 20);
  EXPECT_EQ(r[4], 1);  // MT at EOT of side 0: H complemented, R = 1
  EXPECT_EQ(r[5], 1);
  // Phase 2: head 1 all sectors to offset 9216.
  DmaSetup(0x46, base + 18 * 512, 18 * 512);
  r = ReadCmd(0xE6, 0x04, 20, 1, 1, 18);
  EXPECT_EQ(r[0], 0x04);
  EXPECT_EQ(r[3], 21);  // EOT of side 1: C + 1, H back to 0, R = 1
  EXPECT_EQ(r[4], 0);
  EXPECT_EQ(r[5], 1);
  // Phase 3: head 0 sectors 1-6 to offset 0.
  DmaSetup(0x46, base, 6 * 512);
  r = ReadCmd(0xE6, 0x00, 20, 0, 1, 18);
  EXPECT_EQ(r[0], 0x00);
  EXPECT_EQ(r[5], 7);
  for (int h = 0; h < 2; ++h)
    for (int s = 1; s <= 18; ++s)
      for (int i = 0; i < 512; i += 97)
        ASSERT_EQ(memory.Read8(base + uint32_t(((h * 18) + s - 1) * 512 + i)), Pattern(20, h, s, i))
            << h << " " << s << " " << i;
}

TEST_F(Rig, WholeCylinderInOneRevolutionAndABit) {
  Ready144();
  ToPhase(0);
  DmaSetup(0x46, 0x40000, 36 * 512);
  Nanos t0 = clock.Now();
  auto r = ReadCmd(0xE6, 0x00, 0, 0, 1, 18);
  EXPECT_EQ(r[0], 0x04);
  EXPECT_EQ(r[3], 1);
  // Head 0 from sector 1 right after the index takes one revolution less
  // its tail; switching heads then waits for head 1's sector 1: about two
  // revolutions in all.
  EXPECT_GT(irq_at - t0, 390 * kMs);
  EXPECT_LT(irq_at - t0, 400 * kMs);
}

TEST_F(Rig, EndOfCylinderWithoutTerminalCount) {
  Ready144();
  DmaSetup(0x46, 0x20000, 0x8000);  // more than the sectors asked for
  auto r = ReadCmd(0x66, 0x00, 0, 0, 17, 18);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1], 0x80);  // EN
  EXPECT_EQ(r[3], 1);     // C + 1, R = 1
  EXPECT_EQ(r[5], 1);
  EXPECT_EQ(memory.Read8(0x20000 + 512 + 3), Pattern(0, 0, 18, 3));
}

TEST_F(Rig, MissingSectorIsNoDataAfterTwoIndexPulses) {
  Ready144();
  ToPhase(50 * kMs);
  Nanos t0 = clock.Now();
  DmaSetup(0x46, 0x20000, 512);
  auto r = ReadCmd(0x66, 0x00, 0, 0, 25, 25);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1], 0x04);
  EXPECT_EQ(r[2], 0x00);
  EXPECT_EQ(irq_at - t0, 150 * kMs + 200 * kMs);
}

TEST_F(Rig, WrongCylinderAndBadCylinder) {
  Ready144();
  DmaSetup(0x46, 0x20000, 512);
  auto r = ReadCmd(0x66, 0x00, 5, 0, 1, 18);  // head at cylinder 0
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1], 0x04);
  EXPECT_EQ(r[2], 0x10);
  auto disk = Disk144();
  for (auto& s : disk->FindTrack(0, 0)->sectors) s.c = 0xFF;
  a.Insert(std::move(disk));
  clock.Advance(500 * kMs);
  r = ReadCmd(0x66, 0x00, 0, 0, 1, 18);
  EXPECT_EQ(r[2], 0x12);
}

TEST_F(Rig, CrcErrors) {
  auto disk = Disk144();
  disk->FindTrack(0, 0)->sectors[2].data_crc_error = true;
  disk->FindTrack(0, 0)->sectors[4].id_crc_error = true;
  Ready144(std::move(disk));
  DmaSetup(0x46, 0x20000, 3 * 512);
  auto r = ReadCmd(0x66, 0x00, 0, 0, 2, 18);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1], 0x20);  // DE
  EXPECT_EQ(r[2], 0x20);  // DD: in the data field
  EXPECT_EQ(r[5], 3);     // the sector in error
  EXPECT_EQ(memory.Read8(0x20000 + 512 + 9), Pattern(0, 0, 3, 9));  // its data still came
  DmaSetup(0x46, 0x20000, 512);
  r = ReadCmd(0x66, 0x00, 0, 0, 5, 18);
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1], 0x20);
  EXPECT_EQ(r[2], 0x00);  // CRC in the ID field
}

TEST_F(Rig, DeletedDataMarks) {
  auto disk = Disk144();
  disk->FindTrack(0, 0)->sectors[1].deleted = true;  // sector 2
  Ready144(std::move(disk));
  // READ DATA without SK: sector 2 is read, CM set, the command stops there.
  DmaSetup(0x46, 0x20000, 3 * 512);
  auto r = ReadCmd(0x46, 0x00, 0, 0, 1, 18);
  EXPECT_EQ(r[0], 0x00);
  EXPECT_EQ(r[2], 0x40);
  EXPECT_EQ(r[5], 2);  // not advanced
  EXPECT_EQ(memory.Read8(0x20000 + 512), Pattern(0, 0, 2, 0));
  // With SK: sector 2 is skipped; sectors 1, 3, 4 arrive.
  memory.WriteBlock(0x20000, std::vector<uint8_t>(2048, 0).data(), 2048);
  DmaSetup(0x46, 0x20000, 3 * 512);
  r = ReadCmd(0x66, 0x00, 0, 0, 1, 18);
  EXPECT_EQ(r[0], 0x00);
  EXPECT_EQ(r[2], 0x40);
  EXPECT_EQ(r[5], 5);
  EXPECT_EQ(memory.Read8(0x20000 + 512 + 1), Pattern(0, 0, 3, 1));
  EXPECT_EQ(memory.Read8(0x20000 + 1024 + 1), Pattern(0, 0, 4, 1));
  // READ DELETED DATA reads sector 2 without CM.
  DmaSetup(0x46, 0x20000, 512);
  r = ReadCmd(0x4C, 0x00, 0, 0, 2, 18);
  EXPECT_EQ(r[0], 0x00);
  EXPECT_EQ(r[2], 0x00);
  // ... and stops with CM on a normal sector.
  DmaSetup(0x46, 0x20000, 1024);
  r = ReadCmd(0x4C, 0x00, 0, 0, 2, 18);
  EXPECT_EQ(r[2], 0x40);
  EXPECT_EQ(r[5], 3);
}

TEST_F(Rig, MissingDataField) {
  auto disk = Disk144();
  disk->FindTrack(0, 0)->sectors[0].no_data = true;
  Ready144(std::move(disk));
  DmaSetup(0x46, 0x20000, 512);
  auto r = ReadCmd(0x66, 0x00, 0, 0, 1, 18);
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1], 0x01);
  EXPECT_EQ(r[2], 0x01);
}

TEST_F(Rig, MaskedDmaIsAnOverrun) {
  Ready144();
  DmaSetup(0x46, 0x20000, 512);
  bus.Write(0x0A, 0x06);  // masked again
  auto r = ReadCmd(0x66, 0x00, 0, 0, 1, 18);
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1], 0x10);
  EXPECT_EQ(memory.Read8(0x20000), 0);
  // The DMA gate off: overrun too, and the interrupt never reaches the 8259.
  DmaSetup(0x46, 0x20000, 512);
  bus.Write(0x3F2, 0x14);
  Send({0x66, 0x00, 0, 0, 1, 2, 18, 0x1B, 0xFF});
  EXPECT_FALSE(WaitIrq(1 * kSecond));
  EXPECT_EQ(Msr(), 0xD0);
  r = Results();
  EXPECT_EQ(r[1], 0x10);
  bus.Write(0x3F2, 0x1C);
}

TEST_F(Rig, ImpliedSeek) {
  Ready144();
  Send({0x13, 0x00, 0x60, 0x00});  // EIS on
  DmaSetup(0x46, 0x20000, 512);
  auto r = ReadCmd(0x66, 0x00, 9, 0, 1, 18);
  EXPECT_EQ(r[0], 0x20);  // SE shows the implied seek
  EXPECT_EQ(r[3], 9);
  EXPECT_EQ(a.Position(), 9);
  EXPECT_EQ(fdc.Pcn(0), 9);
  EXPECT_EQ(memory.Read8(0x20000 + 5), Pattern(9, 0, 1, 5));
}

// ---------------------------------------------------------------------------
// WRITE DATA, FORMAT TRACK

TEST_F(Rig, WriteThenReadBack) {
  Ready144();
  std::vector<uint8_t> src(1024);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 3 + 1);
  memory.WriteBlock(0x50000, src.data(), src.size());
  DmaSetup(0x4A, 0x50000, 1024);
  auto r = ReadCmd(0x45, 0x00, 0, 0, 9, 18);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], 0x00);
  EXPECT_EQ(r[5], 11);
  EXPECT_TRUE(a.Medium()->Modified());
  const Sector* s = a.Medium()->FindSector(0, 0, 10);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->data[0], src[512]);
  EXPECT_FALSE(s->data_crc_error);
  DmaSetup(0x46, 0x60000, 1024);
  r = ReadCmd(0x66, 0x00, 0, 0, 9, 18);
  EXPECT_EQ(r[0], 0x00);
  for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(memory.Read8(0x60000 + uint32_t(i)), src[i]);
  // WRITE DELETED DATA marks the sector.
  DmaSetup(0x4A, 0x50000, 512);
  r = ReadCmd(0x49, 0x00, 0, 0, 12, 18);
  EXPECT_EQ(r[0], 0x00);
  EXPECT_TRUE(a.Medium()->FindSector(0, 0, 12)->deleted);
}

TEST_F(Rig, WriteProtected) {
  auto disk = Disk144();
  disk->SetWriteProtected(true);
  Ready144(std::move(disk));
  DmaSetup(0x4A, 0x50000, 512);
  Nanos t0 = clock.Now();
  Send({0x45, 0x00, 0, 0, 1, 2, 18, 0x1B, 0xFF});
  ASSERT_TRUE(WaitIrq());
  auto r = Results();
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1], 0x02);
  EXPECT_EQ(irq_at, t0);  // found before any rotation
  EXPECT_FALSE(a.Medium()->Modified());
  DmaSetup(0x4A, 0x50000, 72);
  Send({0x4D, 0x00, 2, 18, 0x6C, 0xF6});
  ASSERT_TRUE(WaitIrq());
  r = Results();
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1], 0x02);
}

TEST_F(Rig, WriteWithMaskedDmaLeavesTheSector) {
  Ready144();
  DmaSetup(0x4A, 0x50000, 512);
  bus.Write(0x0A, 0x06);
  auto r = ReadCmd(0x45, 0x00, 0, 0, 1, 18);
  EXPECT_EQ(r[1], 0x10);
  EXPECT_EQ(a.Medium()->FindSector(0, 0, 1)->data[0], Pattern(0, 0, 1, 0));
}

TEST_F(Rig, FormatTrackLaysOutTheIdList) {
  Ready144(std::make_unique<Disk>(FormFactor::k35));  // never formatted
  Seek(0, 2);
  clock.Advance(20 * kMs);
  std::vector<int> order;
  for (int i = 0; i < 18; ++i) order.push_back((i + 14) % 18 + 1);  // skewed: starts at 15
  PutIds(memory, 0x29858, 2, 1, order);
  DmaSetup(0x4A, 0x29858, 18 * 4);
  ToPhase(150 * kMs);
  Nanos t0 = clock.Now();
  Send({0x4D, 0x04, 2, 18, 0x6C, 0xF6});
  EXPECT_EQ(Msr(), 0x10);
  ASSERT_TRUE(WaitIrq());
  // Head load 2 ms, wait for the index (50 ms), one revolution of writing.
  EXPECT_EQ(irq_at - t0, 50 * kMs + 200 * kMs);
  auto r = Results();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], 0x04);
  EXPECT_EQ(r[1], 0x00);
  EXPECT_EQ(r[2], 0x00);
  const Track* t = a.Medium()->FindTrack(2, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rate, kRate500);
  ASSERT_EQ(t->sectors.size(), 18u);
  EXPECT_EQ(t->sectors[0].r, 15);
  EXPECT_EQ(t->sectors[0].c, 2);
  EXPECT_EQ(t->sectors[0].h, 1);
  EXPECT_EQ(t->sectors[0].data.size(), 512u);
  EXPECT_EQ(t->sectors[0].data[100], 0xF6);
  EXPECT_EQ(t->sectors[1].id_cell - t->sectors[0].id_cell, (62u + 512 + 0x6C) * 16);
  EXPECT_TRUE(a.Medium()->Modified());
  // READ ID now sees the new layout: sector 15 comes first after the index.
  ToPhase(199 * kMs);
  Send({0x4A, 0x04});
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(Results()[5], 15);
  // And the data reads back as filler.
  DmaSetup(0x46, 0x20000, 512);
  r = ReadCmd(0x66, 0x04, 2, 1, 3, 18);
  EXPECT_EQ(r[0], 0x04);
  EXPECT_EQ(memory.Read8(0x20000 + 511), 0xF6);
}

TEST_F(Rig, FormatLongerThanTheTrackLosesSectors) {
  Ready144(std::make_unique<Disk>(FormFactor::k35));
  std::vector<int> order;
  for (int i = 1; i <= 21; ++i) order.push_back(i);
  PutIds(memory, 0x29858, 0, 0, order);
  DmaSetup(0x4A, 0x29858, 21 * 4);
  Send({0x4D, 0x00, 2, 21, 0x6C, 0x00});  // 21 sectors with the 18-sector gap
  ASSERT_TRUE(WaitIrq());
  auto r = Results();
  EXPECT_EQ(r[0], 0x00);
  const Track* t = a.Medium()->FindTrack(0, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->sectors.size(), 19u);  // the 19th ID fits, its data does not
  EXPECT_TRUE(t->sectors[18].data_crc_error);
  // The DMA was asked only for the IDs that were written.
  EXPECT_EQ(dma.CurrentCount(2), 21 * 4 - 19 * 4 - 1);
  DmaSetup(0x46, 0x20000, 512);
  r = ReadCmd(0x66, 0x00, 0, 0, 20, 21);
  EXPECT_EQ(r[1], 0x04);  // never written
  DmaSetup(0x46, 0x20000, 512);
  r = ReadCmd(0x66, 0x00, 0, 0, 19, 21);
  EXPECT_EQ(r[1], 0x20);
}

TEST_F(Rig, FormatWithMaskedDmaOverruns) {
  Ready144();
  DmaSetup(0x4A, 0x29858, 72);
  bus.Write(0x0A, 0x06);
  Send({0x4D, 0x00, 2, 18, 0x6C, 0xF6});
  ASSERT_TRUE(WaitIrq());
  auto r = Results();
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1], 0x10);
}

TEST_F(Rig, FormatAtAnUnsupportedRateLeavesNothingReadable) {
  a.Insert(std::make_unique<Disk>(FormFactor::k35));
  Reset(0x1C);
  Specify();
  bus.Write(0x3F7, kRate1000);  // a 1.44 MB drive cannot record at 1 Mbit/s
  Send({0x07, 0x00});
  ASSERT_TRUE(WaitIrq());
  SenseInt();
  PutIds(memory, 0x29858, 0, 0, {1, 2, 3});
  DmaSetup(0x4A, 0x29858, 12);
  Send({0x4D, 0x00, 2, 3, 0x54, 0xF6});
  ASSERT_TRUE(WaitIrq(2 * kSecond));
  EXPECT_EQ(Results()[0], 0x00);  // the controller cannot tell
  const Track* t = a.Medium()->FindTrack(0, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->sectors.empty());
}

// ---------------------------------------------------------------------------
// Other drives and rates

TEST_F(Rig, Disk360InA12DriveWithDoubleStepping) {
  // 360 KB media as a 360 KB drive writes it: 48 tpi, track k at position 2k.
  b.Insert(MakeDisk(FormFactor::k525, 40, 9, kRate250, 300, 0x50, 2));
  Reset(0x2D);
  Specify();
  bus.Write(0x3F7, kRate300);
  Send({0x07, 0x01});
  ASSERT_TRUE(WaitIrq());
  SenseInt();
  Seek(1, 78);  // DoubleStep: cylinder 39 at physical 78
  clock.Advance(500 * kMs);
  DmaSetup(0x46, 0x20000, 512);
  auto r = ReadCmd(0x66, 0x05, 39, 1, 9, 9);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], 0x05);
  EXPECT_EQ(r[3], 40);  // EOT reached with the terminal count: C + 1, R = 1
  EXPECT_EQ(r[5], 1);
  EXPECT_EQ(memory.Read8(0x20000 + 7), Pattern(39, 1, 9, 7));
  // At 250 kbit/s the 360 rpm drive sees nothing.
  bus.Write(0x3F7, kRate250);
  DmaSetup(0x46, 0x20000, 512);
  r = ReadCmd(0x66, 0x05, 39, 1, 9, 9);
  EXPECT_EQ(r[1], 0x01);
  // A byte at 300 kbit/s takes 26.67 us: a 360 rpm revolution holds 6,250.
  bus.Write(0x3F7, kRate300);
  Send({0x4A, 0x05});
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(Results()[0], 0x05);
}

TEST_F(Rig, ExtraDensityAtOneMegabit) {
  FloppyDrive ed(clock, DriveModel::k2880);
  fdc.AttachDrive(2, &ed);
  ed.Insert(MakeDisk(FormFactor::k35, 80, 36, kRate1000, 300, 0x54));
  Reset(0x4E);
  Specify();
  bus.Write(0x3F7, kRate1000);
  Send({0x12, 0x03});  // perpendicular mode as the program sends it
  Send({0x07, 0x02});
  ASSERT_TRUE(WaitIrq());
  SenseInt();
  clock.Advance(500 * kMs);
  DmaSetup(0x46, 0x20000, 36 * 512);
  auto r = ReadCmd(0x66, 0x02, 0, 0, 1, 36);
  EXPECT_EQ(r[0], 0x02);
  EXPECT_EQ(r[5], 1);
  EXPECT_EQ(r[3], 1);
  EXPECT_EQ(memory.Read8(0x20000 + 35 * 512 + 1), Pattern(0, 0, 36, 1));
  // A format at 1 Mbit/s in perpendicular mode uses the 41-byte gap 2.
  PutIds(memory, 0x29858, 0, 1, {1, 2});
  DmaSetup(0x4A, 0x29858, 8);
  Send({0x4D, 0x06, 2, 2, 0x54, 0xF6});
  ASSERT_TRUE(WaitIrq());
  const Track* t = ed.Medium()->FindTrack(0, 1);
  ASSERT_EQ(t->sectors.size(), 2u);
  EXPECT_EQ(t->sectors[0].data_cell - t->sectors[0].IdEndCell(), (41u + 12) * 16);
}

TEST_F(Rig, TheDriveOnTheCableIsTheOneTheDorSelects) {
  // The unit bits of a command name the PCN; the DOR decides which drive
  // the controller hears.
  a.Insert(Disk144());
  b.Insert(MakeDisk(FormFactor::k525, 80, 15, kRate500, 360, 0x54));
  Reset(0x3C);  // both motors on, drive 0 selected
  Specify();
  bus.Write(0x3F7, kRate500);
  clock.Advance(500 * kMs);
  Send({0x4A, 0x01});  // "unit 1", but drive 0 is selected
  ASSERT_TRUE(WaitIrq());
  auto r = Results();
  EXPECT_EQ(r[0], 0x01);
  EXPECT_LE(r[5], 18);
  bus.Write(0x3F2, 0x3D);  // select drive 1: a 1.2 MB disk at 360 rpm
  Send({0x4A, 0x01});
  ASSERT_TRUE(WaitIrq());
  r = Results();
  EXPECT_EQ(r[0], 0x01);
  EXPECT_LE(r[5], 15);
}

TEST_F(Rig, DiskPulledOutDuringATransferHangs) {
  Ready144();
  DmaSetup(0x46, 0x20000, 18 * 512);
  Send({0x66, 0x00, 0, 0, 1, 2, 18, 0x1B, 0xFF});
  clock.Advance(30 * kMs);
  auto disk = a.Eject();
  EXPECT_FALSE(WaitIrq(2 * kSecond));
  EXPECT_EQ(Msr(), 0x10);
  Reset(0x1C);
  EXPECT_EQ(Msr(), 0x80);
}

TEST_F(Rig, BusyWhileExecutingOrStepping) {
  Ready144();
  EXPECT_FALSE(fdc.Busy());
  Send({0x0F, 0x00, 3});
  EXPECT_TRUE(fdc.Busy());
  ASSERT_TRUE(WaitIrq());
  EXPECT_FALSE(fdc.Busy());
  SenseInt();
  clock.Advance(20 * kMs);
  DmaSetup(0x46, 0x20000, 512);
  Send({0x66, 0x00, 3, 0, 1, 2, 18, 0x1B, 0xFF});
  EXPECT_TRUE(fdc.Busy());
  ASSERT_TRUE(WaitIrq());
  EXPECT_FALSE(fdc.Busy());  // the result phase waits for the processor
  Results();
}

TEST_F(Rig, ReadTrackAndVerify) {
  auto disk = Disk144();
  disk->FindTrack(0, 0)->sectors[1].data_crc_error = true;
  Ready144(std::move(disk));
  DmaSetup(0x46, 0x20000, 3 * 512);
  auto r = ReadCmd(0x42, 0x00, 0, 0, 1, 3);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1] & 0x20, 0x20);  // the CRC error is reported, the read went on
  EXPECT_EQ(memory.Read8(0x20000 + 1024 + 2), Pattern(0, 0, 3, 2));
  // VERIFY moves no data; with EC it checks DTL sectors.
  r = ReadCmd(0x56, 0x80, 0, 0, 3, 18, 2, 0x1B, 4);
  EXPECT_EQ(r[0], 0x00);
  EXPECT_EQ(r[5], 7);
  r = ReadCmd(0x56, 0x00, 0, 0, 15, 18);
  EXPECT_EQ(r[0], 0x00);
  r = ReadCmd(0x56, 0x00, 0, 0, 1, 18);
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[1], 0x20);
}

// ---------------------------------------------------------------------------
// Images loaded from files, read the way the program reads them.

std::vector<uint8_t> Numbered(uint32_t bytes) {
  std::vector<uint8_t> v(bytes);
  for (uint32_t i = 0; i < bytes; ++i) v[i] = uint8_t(i / 512 + i * 3);
  return v;
}

TEST_F(Rig, LoadedImagesReadAtTheirRates) {
  // 720 KB in the 1.44 MB drive at 250 kbit/s.
  auto raw720 = Numbered(737280);
  a.Insert(DiskFromRaw(raw720, nullptr));
  Reset(0x1C);
  Specify();
  bus.Write(0x3F7, kRate250);
  Send({0x07, 0x00});
  ASSERT_TRUE(WaitIrq());
  SenseInt();
  Seek(0, 79);
  clock.Advance(20 * kMs);
  DmaSetup(0x46, 0x20000, 18 * 512);
  auto r = ReadCmd(0xE6, 0x00, 79, 0, 1, 9, 2, 0x2A);
  EXPECT_EQ(r[0], 0x04);
  EXPECT_EQ(r[1], 0x00);
  std::vector<uint8_t> got(18 * 512);
  memory.ReadBlock(0x20000, got.data(), got.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), raw720.begin() + 79 * 18 * 512));
  // 360 KB in the 1.2 MB drive at 300 kbit/s, double stepping.
  auto raw360 = Numbered(368640);
  b.Insert(DiskFromRaw(raw360, nullptr));
  bus.Write(0x3F2, 0x2D);
  bus.Write(0x3F7, kRate300);
  Send({0x07, 0x01});
  ASSERT_TRUE(WaitIrq());
  SenseInt();
  Seek(1, 2 * 17);
  clock.Advance(500 * kMs);
  DmaSetup(0x46, 0x20000, 18 * 512);
  r = ReadCmd(0xE6, 0x01, 17, 0, 1, 9, 2, 0x2A);
  EXPECT_EQ(r[0], 0x05);
  EXPECT_EQ(r[3], 18);
  memory.ReadBlock(0x20000, got.data(), got.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), raw360.begin() + 17 * 18 * 512));
}

TEST_F(Rig, WholeDiskTheWayPart32ReadsIt) {
  // Seek, then head 0 from StartSector, head 1, head 0's first sectors,
  // with StartSector advanced by 3 per cylinder (SkewAdvance).
  auto raw = Numbered(1474560);
  Ready144(DiskFromRaw(raw, nullptr));
  Nanos t0 = clock.Now();
  int start = 1;
  const uint32_t buf = 0x40000;
  for (int c = 0; c < 80; ++c) {
    if (c > 0) Seek(0, uint8_t(c));
    int k = start - 1;
    DmaSetup(0x46, buf + uint32_t(k) * 512, uint32_t(18 - k) * 512);
    auto r = ReadCmd(0xE6, 0x00, uint8_t(c), 0, uint8_t(start), 18);
    ASSERT_EQ(r[0] & 0xC0, 0) << c;
    DmaSetup(0x46, buf + 18 * 512, 18 * 512);
    r = ReadCmd(0xE6, 0x04, uint8_t(c), 1, 1, 18);
    ASSERT_EQ(r[0] & 0xC0, 0) << c;
    if (k > 0) {
      DmaSetup(0x46, buf, uint32_t(k) * 512);
      r = ReadCmd(0xE6, 0x00, uint8_t(c), 0, 1, 18);
      ASSERT_EQ(r[0] & 0xC0, 0) << c;
    }
    std::vector<uint8_t> got(36 * 512);
    memory.ReadBlock(buf, got.data(), got.size());
    ASSERT_TRUE(std::equal(got.begin(), got.end(), raw.begin() + c * 36 * 512)) << c;
    start = (start - 1 + 3) % 18 + 1;
  }
  Nanos total = clock.Now() - t0;
  // The physical floor is two revolutions per cylinder plus the steps; the
  // unskewed image costs head switches on top.
  EXPECT_GT(total, 80 * 400 * kMs);
  EXPECT_LT(total, 80 * 700 * kMs);
  std::printf("whole 1.44 MB disk: %.2f s of virtual time (%.0f ms per cylinder)\n", double(total) / 1e9,
              double(total) / 80e6);
}

// ---------------------------------------------------------------------------
// On the virtual PC: the BIOS diskette reset (INT 13h AH=00h) and a seek
// with the interrupt delivered through the 8259 to the BIOS handler.

TEST(FdcOnMachine, BiosResetAndSeek) {
  Machine m{MachineConfig{}};
  Dma8237 dma(m.memory);
  Fdc82077 fdc(m.clock, m.pic, dma);
  FloppyDrive a(m.clock, DriveModel::k1440);
  a.Insert(Disk144());
  fdc.AttachDrive(0, &a);
  m.bus.Map(0x00, 0x0F, &dma);
  m.bus.Map(0x80, 0x8F, &dma);
  m.bus.Map(0x3F2, 0x3F5, &fdc);
  m.bus.Map(0x3F7, 0x3F7, &fdc);
  Regs r;
  r.ax = 0x0000;
  r.dx = 0x0000;
  m.Int(0x13, r);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ah(), 0x00);
  EXPECT_EQ(m.In(0x3F4), 0x80);
  // Motor on, seek to 12 with the program's SPECIFY; the BIOS handler sees
  // the interrupt (bit 7 of 0040:003E).
  m.Out(0x3F2, 0x1C);
  m.Out(0x3F7, kRate500);
  for (uint8_t b : {0x03, 0xDF, 0x02, 0x0F, 0x00, 12}) {
    while ((m.In(0x3F4) & 0xC0) != 0x80) {
    }
    m.Out(0x3F5, b);
  }
  m.memory.Write8(0x43E, 0);
  Nanos t0 = m.clock.Now();
  while (!(m.memory.Read8(0x43E) & 0x80) && m.clock.Now() - t0 < 2 * kSecond) m.Idle();
  EXPECT_TRUE(m.memory.Read8(0x43E) & 0x80);
  EXPECT_GE(m.clock.Now() - t0, 12 * 3 * kMs - 20 * kUs);
  m.Out(0x3F5, 0x08);
  while ((m.In(0x3F4) & 0xC0) != 0xC0) {
  }
  EXPECT_EQ(m.In(0x3F5), 0x20);
  EXPECT_EQ(m.In(0x3F5), 12);
  EXPECT_EQ(a.Position(), 12);
}

// ---------------------------------------------------------------------------
// Robustness: random port traffic never breaks the model.

TEST_F(Rig, RandomPortTrafficKeepsADefinedState) {
  FloppyDrive c(clock, DriveModel::k2880);
  fdc.AttachDrive(2, &c);
  // FDC_FUZZ_SEED picks another sequence for a longer hunt.
  const char* seed = std::getenv("FDC_FUZZ_SEED");
  std::mt19937 rng(seed ? unsigned(std::strtoul(seed, nullptr, 10)) : 12345u);
  auto any = [&](uint32_t n) { return uint32_t(rng() % n); };
  // Small disks: the cylinders the noise can reach are what matters.
  auto small = [] { return MakeDisk(FormFactor::k35, 6, 18, kRate500, 300, 0x6C); };
  static constexpr uint8_t kCodes[] = {0x03, 0x04, 0x07, 0x08, 0x0F, 0x8F, 0xCF, 0x10, 0x12, 0x13, 0x0E,
                                       0x14, 0x94, 0x4A, 0x4D, 0x46, 0x66, 0xE6, 0x4C, 0x45, 0xC5, 0x49,
                                       0x42, 0x56, 0x06, 0x0A, 0x11, 0x00};
  static constexpr uint16_t kPorts[] = {0x3F2, 0x3F3, 0x3F4, 0x3F5, 0x3F7, 0x00, 0x04, 0x05, 0x08,
                                        0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x81};
  for (int round = 0; round < 60; ++round) {
    a.Insert(small());
    b.Insert(MakeDisk(FormFactor::k525, 4, 9, kRate250, 300, 0x50, 2));
    c.Insert(std::make_unique<Disk>(FormFactor::k35));
    if (round % 3 == 0) a.Medium()->SetWriteProtected(true);
    for (int i = 0; i < 600; ++i) {
      switch (any(10)) {
        case 0:
        case 1:
        case 2: {  // a command, well formed or not, with plausible parameters
          uint8_t code = kCodes[any(std::size(kCodes))];
          bus.Write(0x3F5, code);
          // Plausible parameters: unit/head, C, H, R, N, EOT, GPL, DTL for
          // transfers; N, SC, GPL, filler for a format; sometimes noise or
          // too few bytes.
          uint8_t unit = uint8_t(any(8));
          uint8_t p[8] = {};
          if ((code & 0x1F) == 0x0D) {
            uint8_t f[] = {unit, uint8_t(any(6) ? 2 : any(8)), uint8_t(any(24)), uint8_t(rng()), uint8_t(rng())};
            std::copy(std::begin(f), std::end(f), p);
          } else {
            uint8_t f[] = {unit,
                           uint8_t(any(6)),
                           uint8_t((unit >> 2) & 1),
                           uint8_t(1 + any(19)),
                           uint8_t(any(6) ? 2 : any(8)),
                           uint8_t(any(3) ? 18 : any(40)),
                           0x1B,
                           uint8_t(any(4) ? 0xFF : rng())};
            std::copy(std::begin(f), std::end(f), p);
          }
          int n = any(5) ? 8 : int(any(9));
          for (int k = 0; k < n; ++k) bus.Write(0x3F5, any(12) ? p[k] : uint8_t(rng()));
          break;
        }
        case 3: {  // DMA channel 2 set up for reading or writing somewhere
          bus.Write(0x0A, 0x06);
          bus.Write(0x0B, any(2) ? 0x46 : 0x4A);
          bus.Write(0x0C, 0);
          bus.Write(0x04, uint8_t(rng()));
          bus.Write(0x04, uint8_t(rng()));
          bus.Write(0x81, uint8_t(any(16)));
          bus.Write(0x0C, 0);
          bus.Write(0x05, uint8_t(rng()));
          bus.Write(0x05, uint8_t(any(0x50)));
          bus.Write(0x0A, any(5) ? 0x02 : 0x06);
          break;
        }
        case 4: {  // the DOR, now and then, mostly as a driver writes it
          static constexpr uint8_t kDor[] = {0x1C, 0x1C, 0x1C, 0x1C, 0x2D, 0x3C, 0x4E, 0x0C, 0x08, 0x14, 0x1D};
          if (any(4) == 0) bus.Write(0x3F2, any(6) ? kDor[any(std::size(kDor))] : uint8_t(rng()));
          break;
        }
        case 5:  // results and status
          for (int k = int(any(8)); k > 0; --k) bus.Read(0x3F5);
          bus.Read(0x3F4);
          bus.Read(0x3F7);
          break;
        case 6:  // noise anywhere
          if (any(2))
            bus.Write(kPorts[any(std::size(kPorts))], uint8_t(rng()));
          else
            bus.Read(kPorts[any(std::size(kPorts))]);
          break;
        case 7:
        case 8:  // time passes
          clock.Advance(Nanos(any(300000)) * kUs / (any(4) ? 100 : 1));
          break;
        default:  // media come and go, rates change
          if (any(8) == 0) a.Eject();
          if (any(8) == 0) a.Insert(small());
          if (any(4) == 0) bus.Write(0x3F7, any(3) ? kRate500 : uint8_t(any(4)));
          break;
      }
      uint8_t msr = fdc.Msr();
      ASSERT_TRUE(msr == 0 || (msr & 0xC0) == 0x80 || (msr & 0xC0) == 0xC0 || (msr & 0x80) == 0) << int(msr);
      if (IrqRaised()) AckIrq();
    }
    clock.Advance(5 * kSecond);
  }
  // Afterwards a reset brings it back to a working controller (after
  // undoing whatever LOCK and CONFIGURE the noise left).
  a.Insert(Disk144());
  bus.Write(0x0D, 0);
  bus.Write(0x3F2, 0x08);
  bus.Write(0x3F2, 0x0C);
  Send({0x14});
  Results();
  Send({0x13, 0x00, 0x20, 0x00});
  clock.Advance(1 * kMs);
  if (IrqRaised()) AckIrq();  // whatever the noise left pending at the 8259
  Reset(0x1C);
  Send({0x10});
  EXPECT_EQ(Results()[0], 0x90);
}

// ---------------------------------------------------------------------------
// Trace

// The lines of a trace with their time prefix split off.
struct TraceLine {
  Nanos at;
  std::string text;
};

TraceLine ParseTraceLine(const std::string& line) {
  unsigned long long ms = 0, ns = 0;
  int used = 0;
  EXPECT_EQ(std::sscanf(line.c_str(), "fdc %llu.%6llu ms  %n", &ms, &ns, &used), 2) << line;
  return {Nanos(ms) * kMs + Nanos(ns), line.substr(size_t(used))};
}

TEST_F(Rig, TraceShowsCommandsPhasesStagesAndResultsWithTheirTime) {
  Ready144();
  std::vector<TraceLine> lines;
  fdc.SetTrace([&](const std::string& l) { lines.push_back(ParseTraceLine(l)); });
  Nanos seek_sent = clock.Now();
  Seek(0, 5);
  Nanos seek_irq = irq_at;
  clock.Advance(20 * kMs);  // head settle
  Nanos read_id_sent = clock.Now();
  Send({0x4A, 0x00});
  ASSERT_TRUE(WaitIrq());
  auto r = Results();
  ASSERT_EQ(r.size(), 7u);

  std::vector<std::string> texts;
  for (const TraceLine& l : lines) texts.push_back(l.text);
  auto at = [&](const std::string& text) -> Nanos {
    auto it = std::find(texts.begin(), texts.end(), text);
    EXPECT_NE(it, texts.end()) << "no line '" << text << "'";
    return it == texts.end() ? 0 : lines[size_t(it - texts.begin())].at;
  };
  char id[32], result[64];
  std::snprintf(id, sizeof id, "ID: 05 00 %02X 02", r[5]);
  std::snprintf(result, sizeof result, "result: %02X %02X %02X %02X %02X %02X %02X", r[0], r[1], r[2], r[3], r[4],
                r[5], r[6]);
  // Every line in the order it happened, the time stamps only growing.
  const std::vector<std::string> want = {
      "phase command",
      "command SEEK: 0F 00 05",
      "phase idle",
      "seek end, unit 0, ST0 PCN: 20 05",
      "command SENSE INTERRUPT STATUS: 08",
      "result: 20 05",
      "phase result",
      "phase idle",
      "phase command",
      "command READ ID: 4A 00",
      "phase execution",
      "stage head load",
      "stage search: ID field",
      id,
      result,
      "phase result",
      "phase idle",
  };
  EXPECT_EQ(texts, want);
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].at, lines[i].at) << texts[i];
  EXPECT_EQ(at("command SEEK: 0F 00 05"), seek_sent);
  EXPECT_EQ(at("seek end, unit 0, ST0 PCN: 20 05"), seek_irq);
  EXPECT_EQ(at("command READ ID: 4A 00"), read_id_sent);
  EXPECT_EQ(at("stage search: ID field"), read_id_sent + 2 * kMs);  // after the 2 ms head load
  EXPECT_EQ(at(result), irq_at);
  EXPECT_EQ(at(id), irq_at);

  fdc.SetTrace(nullptr);  // off again: nothing more arrives
  size_t before = lines.size();
  Send({0x10});
  Results();
  EXPECT_EQ(lines.size(), before);
}

TEST(FdcTrace, EnvironmentVariableNamesTheFile) {
  char tmpl[] = "/tmp/trevilon-fdc-trace-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(setenv("TREVILON_TRACE_FDC", tmpl, 1), 0);
  {
    Clock clock;
    Memory memory{0};
    Pic8259 pic;
    Dma8237 dma{memory};
    Fdc82077 fdc{clock, pic, dma};
    unsetenv("TREVILON_TRACE_FDC");
    fdc.PortWrite(fdc::kPortDor, fdc::kDorNotReset | fdc::kDorDmaGate);
    clock.Advance(1 * kMs);
    fdc.PortWrite(fdc::kPortFifo, fdc::kCmdVersion);
    EXPECT_EQ(fdc.PortRead(fdc::kPortFifo), fdc::kVersion82077);
    fdc.PortWrite(fdc::kPortFifo, 0x1F);  // no such command
    EXPECT_EQ(fdc.PortRead(fdc::kPortFifo), fdc::kSt0IcInvalid);
  }
  std::FILE* f = std::fopen(tmpl, "r");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> texts;
  char buf[256];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string l(buf);
    ASSERT_FALSE(l.empty());
    ASSERT_EQ(l.back(), '\n');
    l.pop_back();
    texts.push_back(ParseTraceLine(l).text);
  }
  std::fclose(f);
  std::remove(tmpl);
  const std::vector<std::string> want = {"phase idle",    "command VERSION: 10", "result: 90", "phase result",
                                         "phase idle",    "command invalid: 1F", "result: 80", "phase result",
                                         "phase idle"};
  EXPECT_EQ(texts, want);
}

}  // namespace
}  // namespace machine

namespace machine {
namespace {

// Every part of the state goes back to its start on a hardware reset,
// whatever the controller was doing: registers, configuration under LOCK,
// a seek, a command half way through a FORMAT TRACK, the last search.
TEST_F(Rig, HardwareResetLeavesTheStateOfANewController) {
  Fdc82077 fresh{clock, pic, dma};
  ASSERT_TRUE(fdc.SameStateAs(fresh));
  Ready144();
  Send({0x13, 0x00, 0x57, 0x05});  // CONFIGURE: EIS, no FIFO, threshold 7, pretrk 5
  Send({0x94});                    // LOCK
  Results();
  Send({0x12, 0x83});              // PERPENDICULAR MODE: OW, drive 0, GAP and WGATE
  bus.Write(0x3F7, kRate1000);
  DmaSetup(0x46, 0x20000, 512);
  ReadCmd(0x66, 0x00, 0, 0, 40, 40);  // a sector that is not there
  Send({0x0F, 0x01, 30});             // a seek on B: under way
  PutIds(memory, 0x29858, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  bus.Write(0x3F7, kRate500);
  DmaSetup(0x4A, 0x29858, 9 * 4);
  Send({0x4D, 0x00, 2, 9, 0x54, 0xE5});
  clock.Advance(100 * kMs);  // the format is writing
  ASSERT_FALSE(fdc.SameStateAs(fresh));
  fdc.HardwareReset();
  EXPECT_TRUE(fdc.SameStateAs(fresh));
}

}  // namespace
}  // namespace machine
