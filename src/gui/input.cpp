#include "gui/input.h"

#include "frame/frame_state.h"
#include "platform/bios.h"
#include "platform/mouse.h"
#include "platform/ports.h"

namespace trevilon {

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
  if (SoundMode != 1) return;
  uint8_t control = platform::In(0x61);
  if ((control & 0x03) == 0) {
    platform::Out(0x61, uint8_t(control | 0x03));
    platform::Out(0x43, 0xB6);
  }
  platform::Out(0x42, 0x89);  // 1,193,182 / 0x0F89 = about 300 Hz
  platform::Out(0x42, 0x0F);
  Delay(176);
  platform::Out(0x61, uint8_t(platform::In(0x61) & ~0x03));
}

}  // namespace trevilon
