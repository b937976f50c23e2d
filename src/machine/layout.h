// Where things live in the virtual PC's first megabyte.
#pragma once
#include <cstdint>

namespace machine::layout {

// BIOS data area.
constexpr uint16_t kBdaSegment = 0x0040;

// DOS kernel data: list of lists, drive parameter blocks, system file table.
constexpr uint16_t kDosDataSegment = 0x0070;
// Native DOS, XMS and multiplex routines live at code addresses in this segment.
constexpr uint16_t kDosCodeSegment = 0x0200;

// The program: environment block, then the program's own memory block (PSP,
// data, code). Everything from kFirstFreeMcb up to the top of conventional
// memory is free for DOS memory blocks.
constexpr uint16_t kEnvironmentMcb = 0x0900;
constexpr uint16_t kEnvironmentSegment = kEnvironmentMcb + 1;
constexpr uint16_t kEnvironmentParagraphs = 0x00FE;
constexpr uint16_t kProgramMcb = kEnvironmentSegment + kEnvironmentParagraphs;  // 0x09FF
constexpr uint16_t kPspSegment = kProgramMcb + 1;                               // 0x0A00
constexpr uint16_t kProgramParagraphs = 0x1400;  // 80 KiB: PSP, data and code
constexpr uint16_t kDataSegment = kPspSegment + 0x10;   // the program's DS
constexpr uint16_t kCodeSegment = kPspSegment + 0x100;  // where program routines are entered
constexpr uint16_t kFirstFreeMcb = kPspSegment + kProgramParagraphs;  // 0x1E00

// Video BIOS ROM (the 8 x 16 font lives here) and system BIOS ROM.
constexpr uint16_t kVideoRomSegment = 0xC000;
constexpr uint16_t kBiosRomSegment = 0xF000;

}  // namespace machine::layout
