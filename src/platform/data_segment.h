// The program's own data segment (PSP + 10h, `dos::DataSegment()`): the
// fixed places in it where a real program would keep its string constants
// and small buffers. The platform layer and the program share the segment,
// so every user's area is listed here, in address order, and the checks
// below keep the areas from overlapping.
//
//   0x0000  path A      160 bytes  ASCIIZ path of a DOS call (first name)
//   0x00A0  path B      160 bytes  ASCIIZ path of a DOS call (second name)
//   0x0140  console     256 bytes  text on its way to standard output
//   0x0240  built-in    4 x 24     messages 66 to 69 before any language file
//   0x0300  drives      16 x 3     length-prefixed drive captions "A:" ...
//   0x0340  country     34 bytes   the country information of DOS
#pragma once
#include <cstdint>

#include "platform/dos_limits.h"

namespace platform::dataseg {

// Scratch areas of the DOS wrappers.
constexpr uint16_t kPathA = 0x0000;
constexpr uint16_t kPathB = 0x00A0;
constexpr uint16_t kPathBytes = 160;
constexpr uint16_t kConsoleText = 0x0140;
constexpr uint16_t kConsoleTextBytes = 256;

// The built-in texts of messages 66 to 69, one slot each.
constexpr uint16_t kBuiltInTexts = 0x0240;
constexpr uint16_t kBuiltInTextSlot = 24;
constexpr uint16_t kBuiltInTextCount = 4;

// The drive list's captions ("A:" and so on), 3 bytes each.
constexpr uint16_t kDriveCaptions = 0x0300;
constexpr uint16_t kDriveCaptionBytes = 3;
constexpr uint16_t kDriveCaptionCount = 16;

// The buffer of the country call (INT 21h function 38h).
constexpr uint16_t kCountryBuffer = 0x0340;
constexpr uint16_t kCountryBufferBytes = 34;

static_assert(dos::kPathChars < kPathBytes);
static_assert(kPathA + kPathBytes <= kPathB);
static_assert(kPathB + kPathBytes <= kConsoleText);
static_assert(kConsoleText + kConsoleTextBytes <= kBuiltInTexts);
static_assert(kBuiltInTexts + kBuiltInTextCount * kBuiltInTextSlot <= kDriveCaptions);
static_assert(kDriveCaptions + kDriveCaptionCount * kDriveCaptionBytes <= kCountryBuffer);

}  // namespace platform::dataseg
