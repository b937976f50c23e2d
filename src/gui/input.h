// Mouse, keyboard, the shared timer countdown and the speaker beep. All input
// is polled; only the countdown runs at interrupt time (the timer hook of the
// controller layer counts it down).
#pragma once
#include <cstdint>

namespace trevilon {

// Key codes the interface gives a meaning to (`LastKey`).
namespace keys {
constexpr uint16_t kBackspace = 8, kTab = 9, kEnter = 13, kEsc = 27, kSpace = 32;
constexpr uint16_t kShiftTab = 0x10F, kF1 = 0x13B, kHome = 0x147, kUp = 0x148, kPgUp = 0x149;
constexpr uint16_t kLeft = 0x14B, kRight = 0x14D, kEnd = 0x14F, kDown = 0x150, kPgDn = 0x151;
constexpr uint16_t kIns = 0x152, kDel = 0x153;
}  // namespace keys

// `TimerExpired` once the countdown has run out.
constexpr uint8_t kTimerDone = 0x80;

struct InputState {
  bool MousePresent = false;
  uint16_t MouseButtons = 0;
  uint16_t MouseX = 0, MouseY = 0;
  uint16_t LastKey = 0;
  // Written by the timer hook, polled by the main line.
  uint16_t TimerCountdown = 0;
  uint8_t TimerExpired = kTimerDone;
  bool operator==(const InputState&) const = default;
};
inline InputState Input;
inline bool& MousePresent = Input.MousePresent;
inline uint16_t& MouseButtons = Input.MouseButtons;
inline uint16_t& MouseX = Input.MouseX;
inline uint16_t& MouseY = Input.MouseY;
inline uint16_t& LastKey = Input.LastKey;
inline uint16_t& TimerCountdown = Input.TimerCountdown;
inline uint8_t& TimerExpired = Input.TimerExpired;

void InitMouse();
void ReadMouse();
void HideMouse();
void ShowMouse();
void ReadKey();
void WaitRelease();
void WaitKeyOrClick();
// Busy-waits at least one timer tick and about `ms` milliseconds.
void Delay(uint16_t ms);
// Starts the countdown and returns; the caller polls `TimerExpired`.
void StartTimeout(uint16_t ms);
void Beep();

}  // namespace trevilon
