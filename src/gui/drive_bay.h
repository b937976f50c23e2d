// The main screen's drive bays: each bay's drive picture, idle or busy, its
// two-digit cylinder counter and two head lamps, and the progress bar of
// each side. The copy and format engines drive them while they work.
#pragma once
#include <cstdint>

namespace trevilon {

struct ProgressState {
  // Filled pixels of the bar being drawn; one count serves both sides.
  uint16_t ProgressCount = 0;
  // The cylinder number each side's digits show and the head its lamps
  // show (-1: unknown, drawn anew).
  int16_t ShownCylinder[2] = {-1, -1};
  int8_t ShownHead[2] = {-1, -1};
  bool operator==(const ProgressState&) const = default;
};
inline ProgressState Progress;

constexpr uint16_t kProgressBarWidth = 200;
constexpr uint16_t kProgressTop = 203, kProgressBottom = 213;  // fill end, exclusive

// flag 0 clears both bars, flag 1 only the target bar.
void ClearProgress(uint8_t flag);
// Grows the bar of side (0 source, 1 target) to (i + 1) * 200 / total pixels,
// painting only the new part. A caller switching sides clears first.
void DrawProgress(uint8_t side, uint16_t i, uint16_t total, uint8_t colour);
// Digits (only when head is 0) and lamps of one side. A digit or lamp the
// side already shows is not drawn again.
void ShowCylinderHead(uint8_t side, uint8_t cylinder, uint8_t head);
// Whatever covered the digits and lamps (the picture, a drive picture, a
// new pass) makes the next ShowCylinderHead draw all of them.
void ForgetShownCylinder();
// drive 0 A:, 1 B:, 2 image file. Idle also wipes the bay and its digits.
void DrawDrivePicture(uint8_t drive, bool busy, uint8_t side);

}  // namespace trevilon
