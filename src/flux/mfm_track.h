// The IBM track: a description of one side of a cylinder (its rate,
// encoding, gaps and sectors), the encoder that records it as bit cells of
// one revolution, and the decoder that finds its sectors again the way an
// 82077 would, over as many revolutions as were read.
//
// ## The MFM track (IBM System 34), in recording order
//
//   gap 4a     `gap4a` x 0x4E (80)           from the index pulse
//   sync       `sync` x 0x00 (12)
//   IAM        3 x 0xC2 with a missing clock (cells 0x5224), then 0xFC
//   gap 1      `gap1` x 0x4E (50)
//   per sector:
//     sync     `sync` x 0x00
//     IDAM     3 x 0xA1 with a missing clock (cells 0x4489), then 0xFE
//     ID       C (cylinder), H (head), R (record), N (size code: 128 << N bytes)
//     CRC      2 bytes, high first, over the three 0xA1, 0xFE and C H R N
//     gap 2    `gap2` x 0x4E (22; 41 in perpendicular recording at 1 Mbit/s)
//     sync     `sync` x 0x00
//     DAM      3 x 0xA1 (missing clock), then 0xFB (data) or 0xF8 (deleted data)
//     data     128 << N bytes
//     CRC      2 bytes over the three 0xA1, the mark and the data
//     gap 3    the sector's `gap3` x 0x4E (the GPL of FORMAT TRACK)
//   gap 4b     0x4E up to the index pulse
//
// An MFM byte is 16 cells, a clock cell before each data bit: the clock is
// 1 only between two 0 data bits. The sync marks break that rule once (the
// "missing clock"), which is how a controller finds a mark's byte boundary.
//
// ## The FM track (IBM 3740), the same shape
//
//   gap 4a 40 x 0xFF, sync 6 x 0x00, IAM 0xFC with clock 0xD7, gap 1 26 x 0xFF;
//   per sector: sync 6 x 0x00, IDAM 0xFE with clock 0xC7, C H R N, CRC,
//   gap 2 11 x 0xFF, sync, DAM 0xFB (0xF8 deleted) with clock 0xC7, data,
//   CRC, gap 3 of 0xFF; gap 4b 0xFF. Every other byte has clock 0xFF. The
//   CRC starts at the mark byte.
//
// ## Rates and lengths
//
// `rate_kbps` is the controller's data-rate setting (250, 300, 500, 1000).
// MFM records one data bit in two cells: 2 x rate cells a second (1 us cells
// at 500 kbit/s). FM at the same setting runs at half the bit rate: rate
// cells a second. One revolution holds cells-per-second x 60 / rpm cells
// (200000 for MFM at 500 kbit/s and 300 rpm).
//
// ## The encoder and the index
//
// The track is written from the index and always spans exactly one
// revolution: a short layout is filled with gap 4b, a long one is cut off
// at the index (`overrun_cells` says how much was lost) as when a drive's
// write gate drops at the next index pulse: the last sectors' fields are
// lost, the first ones are intact. Where the end of the write meets gap 4a
// is the write splice.
//
// ## Outcomes (what the 82077 reports for one sector)
//
//   kOk            ID and data read, CRCs good, data mark 0xFB
//   kDeleted       the same with a deleted data mark 0xF8 (ST2 CM)
//   kDataCrcError  ID good, data CRC bad (ST1 DE, ST2 DD)
//   kNoDataMark    ID good, no data mark after it (ST1 MA, ST2 MD)
//   kIdCrcError    an ID whose CRC is bad (ST1 DE); its C H R N are as read
// A track with no ID mark at all is `DecodedTrack::no_id` (ST1 MA). A wrong
// cylinder in an ID (ST2 WC) is for the caller to see: the ID is given as
// read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flux/bit_cells.h"

namespace flux {

enum class Encoding : uint8_t { kMfm, kFm };

struct SectorLayout {
  uint8_t c = 0, h = 0, r = 1, n = 2;
  // 128 << n bytes; a shorter vector is filled up with `fill`.
  std::vector<uint8_t> data;
  uint8_t fill = 0xF6;
  bool deleted = false;  // data mark 0xF8 instead of 0xFB
  uint8_t gap3 = 0x54;
  // Faults a test wants on the disk.
  bool bad_id_crc = false;
  bool bad_data_crc = false;
  bool no_data = false;  // no data field at all (gap bytes in its place)
};

struct TrackLayout {
  uint16_t rate_kbps = 500;
  Encoding encoding = Encoding::kMfm;
  uint16_t rpm = 300;
  uint16_t gap4a = 80, sync = 12, gap1 = 50, gap2 = 22;
  bool index_mark = true;
  std::vector<SectorLayout> sectors;
};

// The IBM gaps of an empty track of this encoding (sectors to be added).
TrackLayout StandardTrack(Encoding encoding, uint16_t rate_kbps, uint16_t rpm);

// Cells a second and cells a revolution for a layout's rate and speed.
double CellRate(Encoding encoding, uint16_t rate_kbps);
double CellNs(Encoding encoding, uint16_t rate_kbps);
size_t RevolutionCells(Encoding encoding, uint16_t rate_kbps, uint16_t rpm);

struct EncodedTrack {
  BitCells cells;            // one revolution, index at cell 0
  size_t overrun_cells = 0;  // what did not fit before the index
  // Where each sector's ID sync starts, in the order of `sectors`
  // (past the revolution when it was cut off).
  std::vector<size_t> id_cells;
};
EncodedTrack EncodeTrack(const TrackLayout& layout);

enum class SectorOutcome : uint8_t { kOk, kDeleted, kDataCrcError, kNoDataMark, kIdCrcError };

struct FoundSector {
  uint8_t c = 0, h = 0, r = 0, n = 0;
  SectorOutcome outcome = SectorOutcome::kOk;
  bool deleted = false;  // the data mark was 0xF8 (also with a data CRC error)
  // The ID's first sync cell, counted from the index pulse of the
  // revolution it lies in (from the start of the read before the first
  // pulse), and that revolution (-1 before the first pulse).
  size_t cell = 0;
  int revolution = 0;
  std::vector<uint8_t> data;  // as read, also when its CRC is bad
};

struct DecodedTrack {
  std::vector<FoundSector> sectors;  // one a sector, in angular order
  bool no_id = true;                 // no ID address mark anywhere
  bool index_mark = false;           // an IAM was seen
};

// Every sector on `cells`; over several revolutions each sector's best
// copy (a sector bad in one revolution and good in another is good).
DecodedTrack DecodeTrack(const BitCells& cells, Encoding encoding);

// The 82077's ST1 and ST2 bits for an outcome (ST1: 0x20 DE, 0x01 MA;
// ST2: 0x40 CM, 0x20 DD, 0x01 MD).
struct StatusBits {
  uint8_t st1 = 0, st2 = 0;
};
StatusBits ControllerStatus(SectorOutcome outcome);
inline constexpr StatusBits kNoIdStatus{0x01, 0x00};

}  // namespace flux
