#include <gtest/gtest.h>

#include <deque>

#include "fdc/fdc_driver.h"
#include "gui/input.h"
#include "support/harness.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "platform/ports.h"

using machine::PortAccess;
using testing_support::ProgramHarness;
using namespace trevilon;

namespace {

// A stand-in controller: takes command bytes while ready, then offers the
// scripted result bytes and may raise IRQ 6 after a delay.
class ScriptedController : public machine::PortDevice {
 public:
  explicit ScriptedController(machine::Machine& m) : m_(m) { m.bus.Map(0x3F2, 0x3F7, this); }
  uint8_t PortRead(uint16_t port) override {
    if (port == 0x3F4) {
      if (!ready) return 0x10;
      return results.empty() ? 0x80 : 0xD0;
    }
    if (port == 0x3F5 && !results.empty()) {
      uint8_t v = results.front();
      results.pop_front();
      return v;
    }
    return 0xFF;
  }
  void PortWrite(uint16_t port, uint8_t v) override {
    if (port == 0x3F5) {
      received.push_back(v);
      if (irq_after_ns) m_.clock.ScheduleIn(irq_after_ns, [this] { m_.pic.Raise(6); });
    }
  }
  machine::Machine& m_;
  bool ready = true;
  std::deque<uint8_t> results;
  std::vector<uint8_t> received;
  machine::Nanos irq_after_ns = 0;
};

class FdcDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { h.machine->bus.SetLogging(true); }
  std::vector<PortAccess> WritesTo(std::initializer_list<uint16_t> ports) {
    std::vector<PortAccess> w;
    for (const auto& a : h.machine->bus.Writes())
      for (uint16_t p : ports)
        if (a.port == p) w.push_back(a);
    return w;
  }
  ProgramHarness h;
};

TEST_F(FdcDriverTest, DorValues) {
  MotorOn(1);
  MotorOn(0);
  MotorsOff();
  EXPECT_EQ(WritesTo({0x3F2}), (std::vector<PortAccess>{{0x3F2, 0x2D, true}, {0x3F2, 0x1C, true}, {0x3F2, 0x0C, true}}));
  EXPECT_EQ(h.machine->memory.Read8(0x440), 0xFE);
}

TEST_F(FdcDriverTest, DmaSetupWritesInOrder) {
  DmaBuffer = 0x3000;
  DmaMode = kDmaModeRead;
  DmaSetup(0x2400, 0x2400);
  std::vector<PortAccess> expected = {{0x0A, 0x06, true}, {0x0B, 0x46, true}, {0x0C, 0, true},
                                      {0x04, 0x00, true}, {0x04, 0x24, true}, {0x81, 0x03, true},
                                      {0x0C, 0, true},    {0x05, 0xFF, true}, {0x05, 0x23, true},
                                      {0x0A, 0x02, true}};
  EXPECT_EQ(h.machine->bus.Writes(), expected);
}

TEST_F(FdcDriverTest, CountIsWrittenAsCountMinusOne) {
  DmaSetup(0, 512);
  auto w = WritesTo({0x05});
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].value, 0xFF);
  EXPECT_EQ(w[1].value, 0x01);
}

TEST_F(FdcDriverTest, InterruptsAreOffWhileDmaIsProgrammed) {
  // An IRQ raised while the channel is being set up must wait until the
  // registers are written and interrupts are on again.
  SaveInterruptVectors();
  InstallHooks();
  IrqArrived = 0;
  h.machine->pic.Raise(6);
  platform::DisableInterrupts();
  platform::Out(0x0A, 0x06);
  EXPECT_EQ(IrqArrived, 0);
  platform::EnableInterrupts();
  EXPECT_EQ(IrqArrived, 1);
  RestoreInterruptVectors();
}

TEST_F(FdcDriverTest, SendCommandAndReadResult) {
  ScriptedController fdc(*h.machine);
  CommandBuffer[1] = 0x0F;
  CommandBuffer[2] = 0x00;
  CommandBuffer[3] = 0x05;
  FdcSendCommand(3);
  EXPECT_EQ(FdcStatus, kFdcOk);
  EXPECT_EQ(fdc.received, (std::vector<uint8_t>{0x0F, 0x00, 0x05}));

  for (auto& b : ResultBuffer) b = 0xAA;
  fdc.results = {0x20, 0x05};
  FdcReadResult(2);
  EXPECT_EQ(FdcStatus, kFdcOk);
  EXPECT_EQ(ResultBuffer[1], 0x20);
  EXPECT_EQ(ResultBuffer[2], 0x05);
  for (int i = 3; i <= 9; ++i) EXPECT_EQ(ResultBuffer[i], 0) << i;
}

TEST_F(FdcDriverTest, WriteByteTestsOnlyRqm) {
  ScriptedController fdc(*h.machine);
  fdc.results = {0x80};  // MSR shows RQM and DIO: a result pending
  StartTimeout(2000);
  FdcWriteByte(0x08);
  EXPECT_EQ(FdcStatus, kFdcOk);
  EXPECT_EQ(fdc.received, (std::vector<uint8_t>{0x08}));
}

TEST_F(FdcDriverTest, ControllerNeverReadyTimesOutAfterTwoSeconds) {
  SaveInterruptVectors();
  InstallHooks();
  ScriptedController fdc(*h.machine);
  fdc.ready = false;
  CommandBuffer[1] = 0x03;
  machine::Nanos start = h.machine->clock.Now();
  FdcSendCommand(3);
  machine::Nanos took = h.machine->clock.Now() - start;
  EXPECT_EQ(FdcStatus, kFdcTimeout);
  EXPECT_TRUE(fdc.received.empty());
  // 36 ticks: between 35 and 36 tick periods.
  EXPECT_GE(took, 35 * h.machine->pit.TickPeriod());
  EXPECT_LE(took, 36 * h.machine->pit.TickPeriod() + machine::kMillisecond);
  RestoreInterruptVectors();
}

TEST_F(FdcDriverTest, ByteRoutinesFailAtOnceWithoutArmedCountdown) {
  ScriptedController fdc(*h.machine);
  fdc.ready = false;
  EXPECT_EQ(TimerExpired, 0x80);  // its value at program start
  FdcWriteByte(0x12);
  EXPECT_EQ(FdcStatus, kFdcTimeout);
  FdcReadByte();
  EXPECT_EQ(FdcStatus, kFdcTimeout);
}

TEST_F(FdcDriverTest, HooksSetIrqArrivedAndChainToTheBios) {
  SaveInterruptVectors();
  InstallHooks();
  ScriptedController fdc(*h.machine);
  fdc.irq_after_ns = 3 * machine::kMillisecond;
  IrqArrived = 0;
  CommandBuffer[1] = 0x07;
  CommandBuffer[2] = 0x00;
  FdcSendCommand(2);
  EXPECT_TRUE(WaitForInterrupt());
  EXPECT_EQ(IrqArrived, 1);
  // The BIOS handler ran after the hook: its flag in the data area is set and
  // the interrupt controller was given its end of interrupt.
  EXPECT_TRUE(h.machine->memory.Read8(0x43E) & 0x80);
  EXPECT_EQ(h.machine->pic.InService(), 0);
  // The timer hook chains too: the BIOS tick count keeps counting.
  uint32_t ticks = h.machine->memory.Read32(0x46C);
  Delay(500);
  EXPECT_EQ(h.machine->memory.Read32(0x46C), ticks + 9);
  RestoreInterruptVectors();
  EXPECT_EQ(platform::dos::GetVector(0x0E), OldDisketteVector);
  EXPECT_EQ(platform::dos::GetVector(0x08), OldTimerVector);
}

TEST_F(FdcDriverTest, MissingInterruptEndsWaitAfterTimeout) {
  SaveInterruptVectors();
  InstallHooks();
  IrqArrived = 0;
  int passes = 0;
  static int* counter;
  counter = &passes;
  EXPECT_FALSE(WaitForInterrupt([] { ++*counter; }));
  EXPECT_GT(passes, 0);  // the work ran inside the wait
  RestoreInterruptVectors();
}

TEST_F(FdcDriverTest, BiosMotorCountdownSwitchesMotorsOff) {
  SaveInterruptVectors();
  InstallHooks();
  MotorOn(0);
  platform::Poke8(0x40, 0x40, 0x25);
  h.machine->bus.ClearLog();
  Delay(37 * 55 + 55);
  auto w = WritesTo({0x3F2});
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back().value, 0x0C);
  EXPECT_EQ(h.machine->memory.Read8(0x440), 0);
  RestoreInterruptVectors();
}

TEST_F(FdcDriverTest, SwapTrackBuffers) {
  BufferA = 0x3000;
  BufferB = 0x4000;
  SwapTrackBuffers();
  EXPECT_EQ(DmaBuffer, 0x3000);
  EXPECT_EQ(SpareBuffer, 0x4000);
  SwapTrackBuffers();
  EXPECT_EQ(DmaBuffer, 0x4000);
  EXPECT_EQ(SpareBuffer, 0x3000);
}

TEST_F(FdcDriverTest, CriticalSectionBrackets) {
  WindowsCriticalSection(CriticalSection::kEnter);
  WindowsCriticalSection(CriticalSection::kLeave);
  const auto& ev = h.machine->multiplex.CriticalSections();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_TRUE(ev[0].begin);
  EXPECT_FALSE(ev[1].begin);
}

}  // namespace
