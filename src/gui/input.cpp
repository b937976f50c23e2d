#include "gui/input.h"

#include "state/frame_state.h"
#include "platform/bios.h"
#include "platform/mouse.h"
#include "platform/ports.h"

namespace trevilon {

namespace {

// The speaker: gated by port 61h, its tone from channel 2 of the timer.
constexpr uint16_t kSpeakerControlPort = 0x61;
constexpr uint8_t kSpeakerOn = 0x03;  // timer gate and speaker data
constexpr uint16_t kPitModePort = 0x43, kPitChannel2Port = 0x42;
constexpr uint8_t kPitChannel2SquareWave = 0xB6;  // channel 2, low then high byte, mode 3
constexpr uint16_t kBeepDivisor = 0x0F89;         // 1,193,182 Hz / 3977 = about 300 Hz
constexpr uint16_t kBeepMs = 176;

}  // namespace

void InitMouse() {
  MousePresent = platform::mouse::Reset() != 0;
  if (MousePresent) platform::mouse::Show();
}

void ReadMouse() {
  MouseButtons = 0;
  if (!MousePresent) return;
  auto s = platform::mouse::Read();
  MouseButtons = s.buttons;
  MouseX = s.x;
  MouseY = s.y;
}

void HideMouse() {
  if (MousePresent) platform::mouse::Hide();
}

void ShowMouse() {
  if (MousePresent) platform::mouse::Show();
}

void ReadKey() {
  LastKey = 0;
  if (!platform::bios::KeyAvailable()) return;
  uint16_t k = platform::bios::ReadKey();
  uint8_t ch = uint8_t(k), scan = uint8_t(k >> 8);
  LastKey = ch != 0 ? ch : uint16_t(256 + scan);
}

void WaitRelease() {
  for (;;) {
    ReadMouse();
    ReadKey();
    if (LastKey == 0 && (MouseButtons & 1) == 0) break;
  }
}

void WaitKeyOrClick() {
  WaitRelease();
  for (;;) {
    ReadMouse();
    ReadKey();
    if (LastKey != 0 || (MouseButtons & 1) != 0) break;
    platform::Idle();
  }
}

void StartTimeout(uint16_t ms) {
  TimerExpired = 0;
  TimerCountdown = uint16_t(ms / 55);
}

void Delay(uint16_t ms) {
  TimerExpired = 0;
  uint16_t ticks = uint16_t(ms / 55);
  TimerCountdown = ticks == 0 ? 1 : ticks;
  while (TimerExpired == 0) platform::Idle();
}

void Beep() {
  if (SoundMode != kSoundOn) return;
  uint8_t control = platform::In(kSpeakerControlPort);
  if ((control & kSpeakerOn) == 0) {
    platform::Out(kSpeakerControlPort, uint8_t(control | kSpeakerOn));
    platform::Out(kPitModePort, kPitChannel2SquareWave);
  }
  platform::Out(kPitChannel2Port, uint8_t(kBeepDivisor));
  platform::Out(kPitChannel2Port, uint8_t(kBeepDivisor >> 8));
  Delay(kBeepMs);
  platform::Out(kSpeakerControlPort, uint8_t(platform::In(kSpeakerControlPort) & ~kSpeakerOn));
}

}  // namespace trevilon
