#include <gtest/gtest.h>

#include "machine/machine.h"

using namespace machine;

namespace {

TEST(Clock, EventsRunInTimeOrderThenPostingOrderAndCanBeCancelled) {
  Clock c;
  std::vector<int> order;
  c.ScheduleAt(30, [&] { order.push_back(3); });
  c.ScheduleAt(10, [&] { order.push_back(1); });
  c.ScheduleAt(10, [&] { order.push_back(2); });
  auto id = c.ScheduleAt(20, [&] { order.push_back(99); });
  c.Cancel(id);
  // An event may post another while AdvanceTo is running. The one posted at 25 for 26 must still
  // run in this pass, ahead of the event at 30.
  c.ScheduleAt(25, [&] { c.ScheduleAt(26, [&] { order.push_back(4); }); });
  c.AdvanceTo(30);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
  EXPECT_EQ(c.Now(), 30u);
  // UINT64_MAX is the answer for an empty queue, which also shows that the cancelled event left
  // nothing behind.
  EXPECT_EQ(c.NextEventTime(), UINT64_MAX);
}

// Cancelling never leaves anything behind in the clock: not for an event that
// has run, not twice, not from inside the event itself.
TEST(Clock, CancelOfAnIdNoLongerQueuedLeavesNothing) {
  Clock c;
  auto ran = c.ScheduleAt(10, [] {});
  c.AdvanceTo(10);
  c.Cancel(ran);
  c.Cancel(0);
  EXPECT_EQ(c.TableEntries(), 0u);
  auto twice = c.ScheduleAt(20, [] {});
  c.Cancel(twice);
  c.Cancel(twice);
  EXPECT_EQ(c.TableEntries(), 0u);
  // A periodic event that cancels its own id as it posts the next one.
  Clock::EventId self = 0;
  int runs = 0;
  std::function<void()> tick = [&] {
    ++runs;
    c.Cancel(self);
    self = c.ScheduleIn(5, tick);
  };
  self = c.ScheduleIn(5, tick);
  c.AdvanceTo(c.Now() + 5000);
  EXPECT_EQ(runs, 1000);
  EXPECT_EQ(c.PendingEvents(), 1u);
  EXPECT_EQ(c.TableEntries(), 1u);  // the one event, nothing kept for the cancelled ones
  // A cancelled event neither runs nor stays.
  bool late = false;
  auto far = c.ScheduleIn(1000000, [&] { late = true; });
  c.Cancel(far);
  EXPECT_EQ(c.TableEntries(), 1u);
  c.AdvanceTo(c.Now() + 2000000);
  EXPECT_FALSE(late);
}

// A machine that only waits for minutes of virtual time keeps the clock's
// tables as small as what is pending.
TEST(MachineIdle, WaitingForMinutesKeepsTheClockSmall) {
  Machine m{MachineConfig{}};
  m.RunFor(kSecond);
  const size_t settled = m.clock.TableEntries();
  EXPECT_LE(settled, 16u);
  for (int minute = 1; minute <= 10; ++minute) {
    m.RunFor(60 * kSecond);
    EXPECT_LE(m.clock.TableEntries(), settled) << "after " << minute << " min";
  }
  EXPECT_GE(m.memory.Read32(0x46C), 10u * 1092u);  // the tick went on all the while
}

// A program polling for input in a tight loop is waiting: every eighth
// empty poll is an idle pass. Polls far apart (a copy checking for Esc once
// a cylinder) are work, however many of them find nothing.
TEST(MachineIdle, OnlyEmptyPollsInQuickSuccessionCountAsWaiting) {
  MachineConfig config;
  config.pacing = Pacing::kWarp;
  Machine m(config);
  int idles = 0;
  m.on_idle = [&] { ++idles; };
  for (int i = 0; i < 16; ++i) m.NoteInputPoll(false);
  EXPECT_EQ(idles, 2);
  idles = 0;
  for (int i = 0; i < 16; ++i) {
    m.RunFor(Machine::kWaitingPollGap + kMillisecond);
    m.NoteInputPoll(false);
  }
  EXPECT_EQ(idles, 0);
  // Polls close together with work between them (a copy writing an image
  // file a cylinder at a time) are work too: no idle pass, no jump of time.
  const Nanos before = m.clock.Now();
  for (int i = 0; i < 16; ++i) {
    m.NoteWork();
    m.NoteInputPoll(false);
  }
  EXPECT_EQ(idles, 0);
  EXPECT_EQ(m.clock.Now(), before);
  // A poll that finds something starts the count again.
  m.NoteInputPoll(true);
  for (int i = 0; i < 7; ++i) m.NoteInputPoll(false);
  m.NoteInputPoll(true);
  for (int i = 0; i < 7; ++i) m.NoteInputPoll(false);
  EXPECT_EQ(idles, 0);
  m.NoteInputPoll(false);
  EXPECT_EQ(idles, 1);
}

TEST(Bus, UnclaimedPortsReadFFAndIgnoreWrites) {
  Machine m{MachineConfig{}};
  m.bus.SetLogging(true);
  for (uint16_t port : {0x100, 0x2F8, 0x3F0, 0xFFFF}) {
    m.Out(port, 0x5A);
    EXPECT_EQ(m.In(port), 0xFF) << port;
  }
  // Four ports, each written once and read once, give eight entries in order of access. The true
  // in the first entry marks a write.
  EXPECT_EQ(m.bus.Log().size(), 8u);
  EXPECT_EQ(m.bus.Log()[0], (PortAccess{0x100, 0x5A, true}));
}

TEST(Pic, PriorityMaskAndEndOfInterrupt) {
  Pic8259 pic;
  pic.Raise(6);
  pic.Raise(0);
  EXPECT_EQ(pic.Pending(), 0);
  pic.Acknowledge(0);
  EXPECT_EQ(pic.Pending(), -1);  // IRQ 0 in service blocks IRQ 6
  // 0x20 written to port 0x20 is the end-of-interrupt command. It takes IRQ 0 out of service, so
  // the waiting IRQ 6 shows again.
  pic.PortWrite(0x20, 0x20);
  EXPECT_EQ(pic.Pending(), 6);
  pic.PortWrite(0x21, 0x40);  // mask IRQ 6
  EXPECT_EQ(pic.Pending(), -1);
  EXPECT_EQ(pic.PortRead(0x21), 0x40);
}

TEST(Pit, TickPeriodAndBiosTickCount) {
  Machine m{MachineConfig{}};
  EXPECT_EQ(m.pit.TickPeriod(), 65536ull * kSecond / 1193182);
  m.RunFor(10 * kSecond);
  // 18.2065 ticks per second
  EXPECT_EQ(m.memory.Read32(0x46C), 182u);
}

TEST(Pit, InterruptsOffHoldTheTickUntilEnabled) {
  Machine m{MachineConfig{}};
  m.DisableInterrupts();
  // 200 ms spans three tick periods of about 54.9 ms.
  m.RunFor(200 * kMillisecond);
  EXPECT_EQ(m.memory.Read32(0x46C), 0u);
  m.EnableInterrupts();
  // Edge-triggered: the missed ticks collapse into one request.
  EXPECT_EQ(m.memory.Read32(0x46C), 1u);
}

TEST(Pit, ReprogrammedChannel0ChangesTheRate) {
  Machine m{MachineConfig{}};
  m.Out(0x43, 0x36);
  m.Out(0x40, 0x00);
  m.Out(0x40, 0x80);  // 32768 → 36.4 Hz
  m.RunFor(kSecond);
  EXPECT_EQ(m.memory.Read32(0x46C), 36u);
}

TEST(Pit, SpeakerToneRecorded) {
  Machine m{MachineConfig{}};
  // Selects channel 2, low byte then high byte, square wave. The next two writes form 0x04A9 =
  // 1193.
  m.Out(0x43, 0xB6);
  m.Out(0x42, 0xA9);
  m.Out(0x42, 0x04);  // 1193182 / 1193 = 1000 Hz
  // Bits 0 and 1 gate the timer channel and connect the speaker. Clearing them ends the tone, and
  // its duration is in nanoseconds.
  m.Out(0x61, 0x03);
  m.RunFor(100 * kMillisecond);
  m.Out(0x61, 0x00);
  ASSERT_EQ(m.pit.Tones().size(), 1u);
  EXPECT_NEAR(m.pit.Tones()[0].frequency_hz, 1000.15, 0.1);
  EXPECT_NEAR(double(m.pit.Tones()[0].duration), 100e6, 10e3);
}

TEST(Bios, MidnightRollover) {
  Machine m{MachineConfig{}};
  m.memory.Write32(0x46C, bda::kTicksPerDay - 1);
  // 60 ms holds exactly one tick, which takes the count from the day's last value to 0 and sets
  // the midnight flag at 0x470.
  m.RunFor(60 * kMillisecond);
  EXPECT_EQ(m.memory.Read32(0x46C), 0u);
  EXPECT_EQ(m.memory.Read8(0x470), 1);
}

TEST(Cpu, HooksChainToThePreviousHandler) {
  Machine m{MachineConfig{}};
  std::vector<int> calls;
  FarPtr old = m.cpu.Vector(0x60);
  FarPtr a{0x0000, 0x3000}, b{0x0010, 0x3000};
  m.cpu.DefineRoutine(a, [&](Regs&) { calls.push_back(1); });
  m.cpu.SetVector(0x60, a);
  m.cpu.DefineRoutine(b, [&](Regs& r) {
    calls.push_back(2);
    // Entering a handler turns interrupts off, and they must be on again once Int returns.
    EXPECT_FALSE(m.cpu.InterruptsEnabled());
    m.cpu.CallAsInterrupt(a, r);
  });
  m.cpu.SetVector(0x60, b);
  Regs r;
  m.Int(0x60, r);
  EXPECT_EQ(calls, (std::vector<int>{2, 1}));
  EXPECT_TRUE(m.cpu.InterruptsEnabled());
  EXPECT_NE(old, b);
}

TEST(Keyboard, RingHoldsFifteenKeys) {
  Machine m{MachineConfig{}};
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(m.keyboard.Push(uint8_t('a' + i), 0));
  EXPECT_FALSE(m.keyboard.Push('z', 0));
  Regs r;
  // AH = 1 only peeks: the zero flag is clear when a key waits, and the key stays in the ring. The
  // loop below therefore still reads 'a' first.
  r.ax = 0x0100;
  m.Int(0x16, r);
  EXPECT_FALSE(r.zero);
  EXPECT_EQ(r.al(), 'a');
  for (int i = 0; i < 15; ++i) {
    r.ax = 0;
    m.Int(0x16, r);
    EXPECT_EQ(r.al(), 'a' + i);
  }
  r.ax = 0x0100;
  m.Int(0x16, r);
  EXPECT_TRUE(r.zero);
}

TEST(Keyboard, WaitingForAKeyAsksTheHostWhenEmpty) {
  Machine m{MachineConfig{}};
  int asked = 0;
  m.keyboard.on_found_empty = [&] {
    ++asked;
    m.keyboard.Push(0, 0x3B);
  };
  Regs r;
  r.ax = 0;
  m.Int(0x16, r);
  EXPECT_EQ(asked, 1);
  // AH holds the scan code and AL the character, here 0 for a key that has none.
  EXPECT_EQ(r.ax, 0x3B00);
}

TEST(Mouse, HideCounterAndRange) {
  Machine m{MachineConfig{}};
  Regs r;
  r.ax = 0;
  m.Int(0x33, r);
  EXPECT_EQ(r.ax, 0xFFFF);
  EXPECT_FALSE(m.mouse.CursorVisible());
  // The counter starts at -1 after a reset. Two shows give 0 and 0, so a single hide is enough to
  // bring it back to -1.
  r.ax = 1;
  m.Int(0x33, r);
  r.ax = 1;
  m.Int(0x33, r);  // a second show does not go above 0
  r.ax = 2;
  m.Int(0x33, r);
  EXPECT_FALSE(m.mouse.CursorVisible());
  m.mouse.HostMove(900, -5);
  r.ax = 3;
  m.Int(0x33, r);
  EXPECT_EQ(r.cx, 639);
  EXPECT_EQ(r.dx, 0);
}

TEST(Mouse, NoDriverLeavesAxZero) {
  MachineConfig c;
  c.mouse_present = false;
  Machine m{c};
  Regs r;
  r.ax = 0;
  m.Int(0x33, r);
  EXPECT_EQ(r.ax, 0);
}

TEST(Xms, DetectAllocateMoveFree) {
  MachineConfig c;
  c.extended_kb = 1024;
  Machine m{c};
  Regs r;
  // AX = 4300h asks whether a driver is present and 4310h returns its entry point in ES:BX. Later
  // requests are far calls to that address with the function in AH.
  r.ax = 0x4300;
  m.Int(0x2F, r);
  ASSERT_EQ(r.al(), 0x80);
  r.ax = 0x4310;
  m.Int(0x2F, r);
  FarPtr entry{r.bx, r.es};

  r = Regs{};
  r.ax = 0x0800;
  m.CallFar(entry, r);
  EXPECT_EQ(r.ax, 1024);
  r.ax = 0x0900;
  // More than the 1024 KB there is, so the call fails with AX = 0 and the reason in BL. It must
  // take nothing, since 600 KB then leaves 424.
  r.dx = 2048;
  m.CallFar(entry, r);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl(), 0xA0);
  r.ax = 0x0900;
  r.dx = 600;
  m.CallFar(entry, r);
  ASSERT_EQ(r.ax, 1);
  uint16_t handle = r.dx;
  r.ax = 0x0800;
  m.CallFar(entry, r);
  EXPECT_EQ(r.ax, 424);

  // Move 4 bytes from 5000:0000 into the block at offset 10, then past its end.
  m.memory.Write32(0x50000, 0xDEADBEEF);
  uint32_t rec = 0x60000;
  // Builds the move record at 6000:0000, which DS:SI points to: length, source handle and offset,
  // destination handle and offset. Source handle 0 means conventional memory, so its offset is
  // read as segment:offset, 5000:0000.
  auto move = [&](uint32_t len, uint32_t dst_off) {
    m.memory.Write32(rec, len);
    m.memory.Write16(rec + 4, 0);
    m.memory.Write32(rec + 6, 0x50000000);
    m.memory.Write16(rec + 10, handle);
    m.memory.Write32(rec + 12, dst_off);
    Regs mr;
    mr.ax = 0x0B00;
    mr.ds = 0x6000;
    mr.si = 0;
    m.CallFar(entry, mr);
    return mr;
  };
  EXPECT_EQ(move(4, 10).ax, 1);
  EXPECT_EQ(m.memory.Extended()[10], 0xEF);
  // The block is 614400 bytes long. Four bytes from 614398 would end two bytes beyond it.
  Regs bad = move(4, 600 * 1024 - 2);
  EXPECT_EQ(bad.ax, 0);
  EXPECT_EQ(bad.bl(), 0xA7);
  EXPECT_EQ(move(3, 0).bl(), 0xA7);  // odd length

  r.ax = 0x0A00;
  r.dx = handle;
  m.CallFar(entry, r);
  EXPECT_EQ(r.ax, 1);
  // DX still holds the freed handle, so a second free must be refused as an invalid handle.
  r.ax = 0x0A00;
  m.CallFar(entry, r);
  EXPECT_EQ(r.bl(), 0xA2);
}

TEST(Xms, NoDriverWithoutExtendedMemory) {
  MachineConfig c;
  c.extended_kb = 0;
  Machine m{c};
  Regs r;
  r.ax = 0x4300;
  m.Int(0x2F, r);
  EXPECT_NE(r.al(), 0x80);
}

TEST(Memory, UntouchedExtendedMemoryCostsNothingAndWraps) {
  MachineConfig c;
  c.extended_kb = 65535;
  Machine m{c};
  m.memory.Write8(0xFFFFF, 1);
  m.memory.Write8(0x00000, 2);
  EXPECT_EQ(m.memory.Read16(0xFFFFF), 0x0201);  // the high byte wraps to 0x00000
  // Addresses wrap at 1 MB, so 0x100000 reads the same byte as 0 even with extended memory
  // configured.
  EXPECT_EQ(m.memory.Read8(0x100000), m.memory.Read8(0));
}

}  // namespace
