// A review sheet of the artwork: the background picture with every sprite of
// the table (and the other digits and drive-icon strips) drawn at fixed,
// non-overlapping places, each with its number above it.
#pragma once
#include <array>
#include <cstdint>

#include "gui/sprite_numbers.h"

namespace trevilon {

struct DemoPlace {
  uint8_t sprite;
  uint16_t x, y;             // pixels, x a multiple of 8; the label sits above y
  uint16_t sheet_offset;     // 0: the table's own offset
  const char* label;         // nullptr: no label (a strip continuing the one above)
};

constexpr uint16_t DemoDigit(uint8_t d) { return uint16_t(49 * 320 + (448 + 16 * d) / 8); }
constexpr uint16_t DemoIconStrip(uint8_t k) { return uint16_t((11 + 12 * k) * 320 + 608 / 8); }

constexpr std::array<DemoPlace, 58> kDemoPlaces = {{
    // Drive pictures, then the ten digits.
    {sprite::kDriveThreeInch, 0, 16, 0, "2"}, {sprite::kDriveThreeInchBusy, 0, 84, 0, "3"},
    {sprite::kDriveFiveInch, 0, 152, 0, "4"}, {sprite::kDriveFiveInchBusy, 0, 220, 0, "5"},
    {sprite::kImageFile, 0, 288, 0, "6"}, {sprite::kImageFileBusy, 0, 356, 0, "7"},
    {sprite::kDigit, 0, 424, 0, "1 (0..9)"}, {sprite::kDigit, 16, 424, DemoDigit(1), nullptr},
    {sprite::kDigit, 32, 424, DemoDigit(2), nullptr}, {sprite::kDigit, 48, 424, DemoDigit(3), nullptr},
    {sprite::kDigit, 64, 424, DemoDigit(4), nullptr}, {sprite::kDigit, 80, 424, DemoDigit(5), nullptr},
    {sprite::kDigit, 96, 424, DemoDigit(6), nullptr}, {sprite::kDigit, 112, 424, DemoDigit(7), nullptr},
    {sprite::kDigit, 128, 424, DemoDigit(8), nullptr}, {sprite::kDigit, 144, 424, DemoDigit(9), nullptr},
    // Large picture and buttons.
    {sprite::kLargePicture, 168, 16, 0, "9"}, {sprite::kWideButton, 168, 188, 0, "25"},
    {sprite::kWideButtonPressed, 168, 234, 0, "26"}, {sprite::kBigButton, 168, 280, 0, "27"},
    {sprite::kBigButtonPressed, 168, 346, 0, "28"}, {sprite::kSmallButton, 168, 412, 0, "14"},
    {sprite::kThumbTop, 256, 412, 0, "33"}, {sprite::kThumbMiddle, 280, 412, 0, "34"},
    {sprite::kThumbBottom, 168, 456, 0, "35"},
    // Format picture, message header halves, icons, animation, bay.
    {sprite::kFormatPicture, 304, 16, 0, "38"}, {sprite::kMessageHeaderLeft, 304, 122, 0, "8"},
    {sprite::kMessageHeaderRight, 304, 175, 0, "37"}, {sprite::kQuestionIcon, 304, 228, 0, "16"},
    {sprite::kErrorIcon, 352, 228, 0, "17"}, {sprite::kWarningIcon, 400, 228, 0, "18"},
    {uint8_t(sprite::kAnimationFirst + 0), 304, 284, 0, "19"},
    {uint8_t(sprite::kAnimationFirst + 1), 344, 284, 0, "20"},
    {uint8_t(sprite::kAnimationFirst + 2), 384, 284, 0, "21"},
    {uint8_t(sprite::kAnimationFirst + 3), 304, 335, 0, "22"},
    {uint8_t(sprite::kAnimationFirst + 4), 344, 335, 0, "23"}, {sprite::kEmptyBay, 400, 335, 0, "24"},
    {sprite::kSmallButtonPressed, 304, 402, 0, "15"},
    // Radio, check and scroll pieces, then the drive icon and its strips.
    {sprite::kRadioSelected, 456, 16, 0, "10"}, {sprite::kRadio, 480, 16, 0, "11"},
    {sprite::kCheckChecked, 504, 16, 0, "12"}, {sprite::kCheck, 528, 16, 0, "13"},
    {sprite::kScrollUp, 552, 16, 0, "29"}, {sprite::kScrollUpPressed, 576, 16, 0, "30"},
    {sprite::kScrollDown, 600, 16, 0, "31"}, {sprite::kScrollDownPressed, 624, 16, 0, "32"},
    {sprite::kDriveIcon, 456, 48, 0, "36"}, {sprite::kDriveIcon, 456, 76, DemoIconStrip(1), "36 strips"},
    {sprite::kDriveIcon, 456, 88, DemoIconStrip(2), nullptr},
    {sprite::kDriveIcon, 456, 100, DemoIconStrip(3), nullptr},
    {sprite::kDriveIcon, 456, 112, DemoIconStrip(4), nullptr},
    {sprite::kDriveIcon, 456, 124, DemoIconStrip(5), nullptr},
    {sprite::kDriveIcon, 456, 136, DemoIconStrip(6), nullptr},
    {sprite::kDriveIcon, 456, 148, DemoIconStrip(7), nullptr},
    {sprite::kDriveIcon, 456, 160, DemoIconStrip(8), nullptr},
    {sprite::kDriveIcon, 456, 172, DemoIconStrip(9), nullptr},
    {sprite::kDriveIcon, 456, 184, DemoIconStrip(10), nullptr},
    {sprite::kDriveIcon, 456, 196, DemoIconStrip(11), nullptr},
}};

// Loads the data file, draws the review sheet and switches the screen on.
void DemoScreen();

}  // namespace trevilon
