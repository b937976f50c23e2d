// The 82077AA controller with the 8237 and two drives around it, driven
// through its ports as the program drives it; virtual time is advanced by
// the test. Shared by the controller's tests and those of live media.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/disk.h"
#include "machine/dma8237.h"
#include "machine/fdc82077.h"
#include "machine/floppy_drive.h"
#include "machine/memory.h"
#include "machine/pic8259.h"

namespace machine {
namespace {

constexpr Nanos kMs = kMillisecond;
constexpr Nanos kUs = kMicrosecond;

uint8_t Pattern(int c, int h, int r, int i) { return uint8_t(c * 7 + h * 13 + r * 31 + i); }

// A disk as FORMAT TRACK would have written it: sectors 1..spt in order.
std::unique_ptr<Disk> MakeDisk(FormFactor form, int cylinders, int spt, uint8_t rate, uint16_t rpm,
                               uint32_t gap3, int position_step = 1) {
  auto d = std::make_unique<Disk>(form);
  for (int c = 0; c < cylinders; ++c)
    for (int h = 0; h < 2; ++h) {
      Track t;
      t.cylinder = uint8_t(c * position_step);
      t.head = uint8_t(h);
      t.rate = rate;
      t.rpm = rpm;
      for (int r = 1; r <= spt; ++r) {
        Sector s;
        s.c = uint8_t(c);
        s.h = uint8_t(h);
        s.r = uint8_t(r);
        s.n = 2;
        s.data.resize(512);
        for (int i = 0; i < 512; ++i) s.data[size_t(i)] = Pattern(c, h, r, i);
        t.sectors.push_back(std::move(s));
      }
      t.LayOut(gap3);
      d->PutTrack(std::move(t));
    }
  return d;
}

std::unique_ptr<Disk> Disk144() { return MakeDisk(FormFactor::k35, 80, 18, kRate500, 300, 0x6C); }

struct Rig : ::testing::Test {
  Clock clock;
  Memory memory{0};
  Bus bus;
  Pic8259 pic;
  Dma8237 dma{memory};
  Fdc82077 fdc{clock, pic, dma};
  FloppyDrive a{clock, DriveModel::k1440};
  FloppyDrive b{clock, DriveModel::k1200};
  Nanos irq_at = 0;

  Rig() {
    bus.Map(0x00, 0x0F, &dma);
    bus.Map(0x80, 0x8F, &dma);
    bus.Map(0x20, 0x21, &pic);
    bus.Map(0x3F2, 0x3F5, &fdc);
    bus.Map(0x3F7, 0x3F7, &fdc);
    fdc.AttachDrive(0, &a);
    fdc.AttachDrive(1, &b);
  }

  uint8_t Msr() { return bus.Read(0x3F4); }

  // Sends command bytes, each only when the MSR asks for one.
  void Send(std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes) {
      ASSERT_EQ(Msr() & 0xC0, 0x80) << "controller not ready for a byte";
      bus.Write(0x3F5, v);
    }
  }
  std::vector<uint8_t> Results() {
    std::vector<uint8_t> r;
    while ((Msr() & 0xC0) == 0xC0 && r.size() < 16) r.push_back(bus.Read(0x3F5));
    return r;
  }
  bool IrqRaised() { return pic.Requests() & 0x40; }
  void AckIrq() {
    pic.Acknowledge(6);
    bus.Write(0x20, 0x20);
  }
  // Lets time run event by event until IRQ 6 arrives or `limit` has passed.
  bool WaitIrq(Nanos limit = 3 * kSecond) {
    Nanos deadline = clock.Now() + limit;
    for (;;) {
      if (IrqRaised()) {
        irq_at = clock.Now();
        AckIrq();
        return true;
      }
      Nanos next = clock.NextEventTime();
      if (next > deadline) {
        clock.AdvanceTo(deadline);
        if (IrqRaised()) {
          irq_at = clock.Now();
          AckIrq();
          return true;
        }
        return false;
      }
      clock.AdvanceTo(next);
    }
  }
  // BIOS-style reset: DOR pulse, interrupt, four SENSE INTERRUPT STATUS.
  void Reset(uint8_t dor = 0x1C) {
    bus.Write(0x3F2, uint8_t(dor & ~0x04));
    bus.Write(0x3F2, dor);
    ASSERT_TRUE(WaitIrq());
    for (int i = 0; i < 4; ++i) {
      Send({0x08});
      auto r = Results();
      ASSERT_EQ(r.size(), 2u);
      EXPECT_EQ(r[0], 0xC0 + i);
    }
  }
  void Specify(uint8_t srt_hut = 0xDF, uint8_t hlt_nd = 0x02) { Send({0x03, srt_hut, hlt_nd}); }
  // The program's DmaSetup for channel 2.
  void DmaSetup(uint8_t mode, uint32_t linear, uint32_t count) {
    bus.Write(0x0A, 0x06);
    bus.Write(0x0B, mode);
    bus.Write(0x0C, 0);
    bus.Write(0x04, uint8_t(linear));
    bus.Write(0x04, uint8_t(linear >> 8));
    bus.Write(0x81, uint8_t(linear >> 16));
    bus.Write(0x0C, 0);
    bus.Write(0x05, uint8_t(count - 1));
    bus.Write(0x05, uint8_t((count - 1) >> 8));
    bus.Write(0x0A, 0x02);
  }
  std::vector<uint8_t> SenseInt() {
    Send({0x08});
    return Results();
  }
  void Seek(uint8_t unit, uint8_t cyl) {
    Send({0x0F, unit, cyl});
    ASSERT_TRUE(WaitIrq());
    auto r = SenseInt();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], 0x20 | unit);
    EXPECT_EQ(r[1], cyl);
  }
  // Drive 0 with a 1.44 MB disk, spun up, recalibrated, settled, controller
  // at 500 kbit/s with the program's SPECIFY.
  void Ready144(std::unique_ptr<Disk> disk = Disk144()) {
    a.Insert(std::move(disk));
    Reset(0x1C);
    Specify();
    bus.Write(0x3F7, kRate500);
    Send({0x07, 0x00});
    ASSERT_TRUE(WaitIrq());
    SenseInt();
    clock.Advance(500 * kMs);
  }
  // Moves time on to the next multiple of 200 ms plus `offset`.
  void ToPhase(Nanos offset, Nanos rev = 200 * kMs) {
    Nanos t = clock.Now() - clock.Now() % rev + offset;
    if (t <= clock.Now()) t += rev;
    clock.AdvanceTo(t);
  }
  std::vector<uint8_t> ReadCmd(uint8_t code, uint8_t unit_head, uint8_t c, uint8_t h, uint8_t r, uint8_t eot,
                               uint8_t n = 2, uint8_t gpl = 0x1B, uint8_t dtl = 0xFF) {
    Send({code, unit_head, c, h, r, n, eot, gpl, dtl});
    EXPECT_EQ(Msr() & 0xF0, 0x10);  // execution: busy, no RQM
    if (!WaitIrq()) return {};
    return Results();
  }
};

void PutIds(Memory& m, uint32_t at, int c, int h, const std::vector<int>& order, int n = 2) {
  for (size_t i = 0; i < order.size(); ++i) {
    m.Write8(at + uint32_t(i * 4), uint8_t(c));
    m.Write8(at + uint32_t(i * 4 + 1), uint8_t(h));
    m.Write8(at + uint32_t(i * 4 + 2), uint8_t(order[i]));
    m.Write8(at + uint32_t(i * 4 + 3), uint8_t(n));
  }
}

}  // namespace
}  // namespace machine
