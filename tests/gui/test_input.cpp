#include <gtest/gtest.h>

#include "fdc/fdc_driver.h"
#include "state/frame_state.h"
#include "gui/input.h"
#include "support/harness.h"
#include "platform/ports.h"

using testing_support::ProgramHarness;
using namespace trevilon;

namespace {

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SaveInterruptVectors();
    InstallHooks();
  }
  void TearDown() override { RestoreInterruptVectors(); }
  machine::Nanos Tick() { return h.machine->pit.TickPeriod(); }
  ProgramHarness h;
};

TEST_F(InputTest, CountdownValues) {
  StartTimeout(2000);
  EXPECT_EQ(TimerCountdown, 36);
  EXPECT_EQ(TimerExpired, 0);
  StartTimeout(54);
  EXPECT_EQ(TimerCountdown, 0);
}

struct DelayCase {
  uint16_t ms;
  int ticks;
};
class DelayTest : public InputTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayTest, WaitsBetweenCountMinusOneAndCountTicks) {
  machine::Nanos start = h.machine->clock.Now();
  Delay(GetParam().ms);
  machine::Nanos took = h.machine->clock.Now() - start;
  EXPECT_GE(took, machine::Nanos(GetParam().ticks - 1) * Tick());
  EXPECT_LE(took, machine::Nanos(GetParam().ticks) * Tick());
  EXPECT_GT(took, 0u);
  EXPECT_EQ(TimerExpired, 0x80);
}

INSTANTIATE_TEST_SUITE_P(Ticks, DelayTest,
                         ::testing::Values(DelayCase{10, 1}, DelayCase{50, 1}, DelayCase{500, 9}, DelayCase{2000, 36}));

TEST_F(InputTest, StartTimeoutExpiresAfter36Ticks) {
  machine::Nanos start = h.machine->clock.Now();
  StartTimeout(2000);
  while (TimerExpired == 0) platform::Idle();
  machine::Nanos took = h.machine->clock.Now() - start;
  EXPECT_GT(took, 35 * Tick());
  EXPECT_LE(took, 36 * Tick());
}

TEST_F(InputTest, KeysAsLastKey) {
  struct {
    uint8_t ascii, scan;
    uint16_t expected;
  } cases[] = {{'a', 0x1E, 'a'}, {13, 0x1C, keys::kEnter}, {0, 0x0F, keys::kShiftTab}, {0, 0x3B, keys::kF1},
               {0, 0x48, keys::kUp}, {0, 0x53, keys::kDel}, {0xAE, 0, 0xAE}, {0, 0x1E, 0x11E /* Alt+A */}};
  for (const auto& c : cases) {
    h.machine->keyboard.Push(c.ascii, c.scan);
    ReadKey();
    EXPECT_EQ(LastKey, c.expected);
  }
  ReadKey();
  EXPECT_EQ(LastKey, 0);
}

TEST_F(InputTest, WaitReleaseSwallowsTypedAheadKeys) {
  for (int i = 0; i < 5; ++i) h.machine->keyboard.Push('x', 0x2D);
  WaitRelease();
  EXPECT_TRUE(h.machine->keyboard.Empty());
  EXPECT_EQ(LastKey, 0);
}

TEST_F(InputTest, MouseShowHideNestsInTheDriver) {
  InitMouse();
  EXPECT_TRUE(MousePresent);
  EXPECT_TRUE(h.machine->mouse.CursorVisible());
  HideMouse();
  HideMouse();
  ShowMouse();
  EXPECT_FALSE(h.machine->mouse.CursorVisible());
  ShowMouse();
  EXPECT_TRUE(h.machine->mouse.CursorVisible());
  h.machine->mouse.HostMove(100, 200);
  h.machine->mouse.HostButtons(1);
  ReadMouse();
  EXPECT_EQ(MouseX, 100);
  EXPECT_EQ(MouseY, 200);
  EXPECT_EQ(MouseButtons, 1);
}

TEST(InputNoMouse, EverythingWorksWithoutADriver) {
  machine::MachineConfig c;
  c.mouse_present = false;
  ProgramHarness h(c);
  InitMouse();
  EXPECT_FALSE(MousePresent);
  ReadMouse();
  EXPECT_EQ(MouseButtons, 0);
}

TEST_F(InputTest, BeepIsAThreeTick300HzTone) {
  SoundMode = 1;
  Beep();
  // The speaker is switched on a few microseconds before the divisor is
  // loaded, as on a real PC; the beep is the one audible tone.
  std::vector<machine::Pit8254::Tone> tones;
  for (const auto& t : h.machine->pit.Tones())
    if (t.duration > machine::kMillisecond) tones.push_back(t);
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_NEAR(tones[0].frequency_hz, 300.0, 0.5);
  EXPECT_GE(tones[0].duration, 2 * Tick());
  EXPECT_LE(tones[0].duration, 3 * Tick() + machine::kMillisecond);
  EXPECT_EQ(h.machine->In(0x61) & 3, 0);
}

TEST_F(InputTest, BeepSilentWhenSoundOff) {
  SoundMode = 0;
  Beep();
  EXPECT_TRUE(h.machine->pit.Tones().empty());
}

TEST_F(InputTest, BeepKeepsTimerModeWhenSpeakerAlreadyEnabled) {
  SoundMode = 1;
  h.machine->Out(0x43, 0xB6);
  h.machine->Out(0x61, 0x03);
  h.machine->bus.SetLogging(true);
  Beep();
  for (const auto& a : h.machine->bus.Writes()) EXPECT_NE(a.port, 0x43);
}

}  // namespace
