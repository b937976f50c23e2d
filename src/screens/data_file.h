// The picture data file trevilon.dat: palette, packed background picture and
// packed sprite sheet. The background is unpacked in 203-line chunks straight
// to the screen; the sheet stays unpacked in its two buffers for the run.
//
// The file is not trusted: a short or corrupt file never makes the loader
// read or write outside its buffers or past the screen, and whatever cannot
// be decoded stays blank (colour 0).
#pragma once
#include <cstdint>

namespace trevilon {

constexpr uint16_t kPaletteBytes = 48;
constexpr uint16_t kPictureFileEnd = 35814;  // palette + packed background
constexpr uint16_t kSheetFileLimit = 40000;
constexpr uint32_t kPictureBytes = 153600;   // 480 planar lines
constexpr uint32_t kSheetBytes = 76800;      // 240 planar lines

// Points the file buffer, chunk buffer and sheet buffers at the memory
// manager's current block (see graphics.h for which is which).
void AssignGraphicsBuffers();
// Sets mode 0x12, programs the palette, paints the background on a blanked
// screen and unpacks the sprite sheet. Without the file: memory released,
// "Data-File not found !" and exit code 0.
void LoadDataFile();
// The 16 DAC colours from the file buffer's palette, attribute i = colour i.
void LoadPalette();

// One packed run from seg:pos, never reading at or past `end`. Puts its
// bytes into out (room for 129) and advances pos; returns how many bytes it
// gave, 0 when no whole run is left before end.
uint8_t UnpackRun(uint16_t seg, uint16_t& pos, uint16_t end, uint8_t* out);
// The background phase: runs from file-buffer offset 48 up to `count`,
// flushed to the screen every 203 lines. Returns the bytes unpacked.
uint32_t UnpackPicture(uint16_t count);
// The sheet phase: runs from file-buffer offset 0 up to `count` into the two
// sheet buffers, which are cleared first. Returns the bytes unpacked.
uint32_t UnpackSheet(uint16_t count);

}  // namespace trevilon
