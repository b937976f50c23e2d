// A review sheet of the artwork: the background picture with every sprite of
// the table (and the other digits and drive-icon strips) drawn at fixed,
// non-overlapping places, each with its number above it.
#pragma once
#include <array>
#include <cstdint>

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
    {2, 0, 16, 0, "2"}, {3, 0, 84, 0, "3"}, {4, 0, 152, 0, "4"},
    {5, 0, 220, 0, "5"}, {6, 0, 288, 0, "6"}, {7, 0, 356, 0, "7"},
    {1, 0, 424, 0, "1 (0..9)"}, {1, 16, 424, DemoDigit(1), nullptr},
    {1, 32, 424, DemoDigit(2), nullptr}, {1, 48, 424, DemoDigit(3), nullptr},
    {1, 64, 424, DemoDigit(4), nullptr}, {1, 80, 424, DemoDigit(5), nullptr},
    {1, 96, 424, DemoDigit(6), nullptr}, {1, 112, 424, DemoDigit(7), nullptr},
    {1, 128, 424, DemoDigit(8), nullptr}, {1, 144, 424, DemoDigit(9), nullptr},
    // Large picture and buttons.
    {9, 168, 16, 0, "9"}, {25, 168, 188, 0, "25"}, {26, 168, 234, 0, "26"},
    {27, 168, 280, 0, "27"}, {28, 168, 346, 0, "28"}, {14, 168, 412, 0, "14"},
    {33, 256, 412, 0, "33"}, {34, 280, 412, 0, "34"}, {35, 168, 456, 0, "35"},
    // Format picture, message header halves, icons, animation, bay.
    {38, 304, 16, 0, "38"}, {8, 304, 122, 0, "8"}, {37, 304, 175, 0, "37"},
    {16, 304, 228, 0, "16"}, {17, 352, 228, 0, "17"}, {18, 400, 228, 0, "18"},
    {19, 304, 284, 0, "19"}, {20, 344, 284, 0, "20"}, {21, 384, 284, 0, "21"},
    {22, 304, 335, 0, "22"}, {23, 344, 335, 0, "23"}, {24, 400, 335, 0, "24"},
    {15, 304, 402, 0, "15"},
    // Radio, check and scroll pieces, then the drive icon and its strips.
    {10, 456, 16, 0, "10"}, {11, 480, 16, 0, "11"}, {12, 504, 16, 0, "12"},
    {13, 528, 16, 0, "13"}, {29, 552, 16, 0, "29"}, {30, 576, 16, 0, "30"},
    {31, 600, 16, 0, "31"}, {32, 624, 16, 0, "32"}, {36, 456, 48, 0, "36"},
    {36, 456, 76, DemoIconStrip(1), "36 strips"}, {36, 456, 88, DemoIconStrip(2), nullptr},
    {36, 456, 100, DemoIconStrip(3), nullptr}, {36, 456, 112, DemoIconStrip(4), nullptr},
    {36, 456, 124, DemoIconStrip(5), nullptr}, {36, 456, 136, DemoIconStrip(6), nullptr},
    {36, 456, 148, DemoIconStrip(7), nullptr}, {36, 456, 160, DemoIconStrip(8), nullptr},
    {36, 456, 172, DemoIconStrip(9), nullptr}, {36, 456, 184, DemoIconStrip(10), nullptr},
    {36, 456, 196, DemoIconStrip(11), nullptr},
}};

// Loads the data file, draws the review sheet and switches the screen on.
void DemoScreen();

}  // namespace trevilon
