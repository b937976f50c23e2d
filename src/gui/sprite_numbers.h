// Sprite numbers: the entries of the sprite table (gui/graphics.h) by what
// they show. Pairs that a state selects (idle and busy, up and pressed,
// selected or not) are numbered next to each other, and the code relies on
// that order: the busy picture is the idle one + 1, a pressed button or
// arrow the plain one + 1.
#pragma once
#include <cstdint>

namespace trevilon::sprite {

// The cylinder digit; its sheet offset is set to the digit before each draw.
constexpr uint8_t kDigit = 1;

// Drive pictures, idle then busy.
constexpr uint8_t kDriveThreeInch = 2, kDriveThreeInchBusy = 3;
constexpr uint8_t kDriveFiveInch = 4, kDriveFiveInchBusy = 5;
constexpr uint8_t kImageFile = 6, kImageFileBusy = 7;
// The empty bay, which also wipes the digits.
constexpr uint8_t kEmptyBay = 24;

// The message window's header halves and pictures.
constexpr uint8_t kMessageHeaderLeft = 8;
constexpr uint8_t kMessageHeaderRight = 37;
constexpr uint8_t kLargePicture = 9;   // the information box
constexpr uint8_t kFormatPicture = 38;

// Radio and check boxes.
constexpr uint8_t kRadioSelected = 10, kRadio = 11;
constexpr uint8_t kCheckChecked = 12, kCheck = 13;

// Buttons by style, up then pressed.
constexpr uint8_t kSmallButton = 14, kSmallButtonPressed = 15;
constexpr uint8_t kWideButton = 25, kWideButtonPressed = 26;
constexpr uint8_t kBigButton = 27, kBigButtonPressed = 28;

// Message box icons. The warning icon stands for message 36 and for a failed
// directory search in the file list.
constexpr uint8_t kQuestionIcon = 16;
constexpr uint8_t kErrorIcon = 17;
constexpr uint8_t kWarningIcon = 18;

// The information box's animation: five frames from here.
constexpr uint8_t kAnimationFirst = 19;
constexpr uint8_t kAnimationFrames = 5;

// Scroll bar: arrows up then pressed, and the thumb's three pieces.
constexpr uint8_t kScrollUp = 29, kScrollUpPressed = 30;
constexpr uint8_t kScrollDown = 31, kScrollDownPressed = 32;
constexpr uint8_t kThumbTop = 33, kThumbMiddle = 34, kThumbBottom = 35;

// The file manager's drive icon; its sheet line is set per drive type.
constexpr uint8_t kDriveIcon = 36;

}  // namespace trevilon::sprite
