// HxC floppy emulator images (.hfe): version 1 read and write, version 3
// read.
//
// ## Version 1 ("HXCPICFE"), little-endian
//
//   0x000  "HXCPICFE"
//   0x008  format revision: 0
//   0x009  cylinders, 0x00A sides (1 or 2)
//   0x00B  track encoding: 0 ISO/IBM MFM, 1 Amiga MFM, 2 ISO/IBM FM, 3 EMU FM
//   0x00C  bit rate, kbit/s (u16): the controller's rate, 250, 300, 500, 1000
//   0x00E  rpm (u16; informative)
//   0x010  interface mode: 0 IBM PC DD, 1 IBM PC HD, 8 IBM PC ED, ...
//   0x011  reserved (written 1)
//   0x012  track list offset in 512-byte blocks (u16), here 1
//   0x014  write allowed: 0xFF yes, 0x00 write protected
//   0x015  step: 0xFF single step, 0x00 double step
//   0x016  track 0 side 0 alternate encoding: 0x00 use the next byte,
//          0xFF not used; 0x017 that encoding; 0x018, 0x019 the same for
//          side 1
//   up to 0x1FF: 0xFF
//   track list: per cylinder a u16 offset (blocks) and a u16 length (bytes
//          of both sides together)
//   a cylinder's data: 512-byte blocks, the first 256 bytes of each for
//          side 0, the other 256 for side 1; the cells least significant
//          bit first
//
// The stream runs at twice the bit rate (one bit a half data period): MFM
// cells are its bits as they are. FM cells are twice as long, so each FM
// cell is two bits of the stream, the first carrying the transition. One
// revolution a side; HFE keeps cells, not flux: no timing variation.
//
// ## Version 3 ("HXCHFEV3")
//
// The same layout; in the stream, bytes whose (file) low nibble is 0xF are
// opcodes: 0x0F NOP (nothing), 0x8F INDEX (the index pulse is here), 0x4F
// SETBITRATE with a byte after it (from there the bit rate is 36 MHz /
// (2 x value), the stream twice that: `zones` records the cell length),
// 0xCF SKIPBITS with a count and a byte (the first `count` bits of that
// byte are dropped), 0x2F RAND (eight cells that read differently every
// time: a weak stretch). RAND cells are filled from a fixed pseudo-random
// sequence and listed in `weak`; a reader of several revolutions should
// vary them. The cells are turned to start at the INDEX opcode.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flux/bit_cells.h"
#include "flux/mfm_track.h"

namespace flux {

namespace hfe {
constexpr uint8_t kMfm = 0, kAmigaMfm = 1, kFm = 2, kEmuFm = 3;
constexpr uint8_t kIbmPcDd = 0x00, kIbmPcHd = 0x01, kIbmPcEd = 0x08;
}  // namespace hfe

struct HfeSide {
  BitCells cells;  // cell_ns from the bit rate; index at 0
  // Cell positions from which the bit rate differs (version 3): cell, ns.
  std::vector<std::pair<size_t, double>> zones;
  std::vector<std::pair<size_t, size_t>> weak;  // [from, to) cells
};

struct HfeImage {
  int version = 1;
  uint8_t cylinders = 0, sides = 0, encoding = hfe::kMfm;
  uint16_t bit_rate_kbps = 0, rpm = 0;
  uint8_t interface_mode = hfe::kIbmPcDd;
  bool write_allowed = true;
  bool double_step = false;
  std::vector<std::array<HfeSide, 2>> tracks;  // by cylinder
};

bool LooksLikeHfe(const uint8_t* data, size_t size);
bool ReadHfe(const std::vector<uint8_t>& file, HfeImage* out, std::string* error);

// Version 1 of `image` (its cells: FM ones doubled as the format keeps
// them); each cylinder's sides padded to the longer one with zero cells.
// Refused when a track does not fit the 16-bit track length (both sides
// of a cylinder at most 65535 bytes: an MFM track at 1 Mbit/s and 300 rpm
// is 50000 bytes a side, so 2.88 MB disks have no HFE form).
bool WriteHfe(const HfeImage& image, std::vector<uint8_t>* file, std::string* error);

// Encoding byte of a track encoding of the codec.
inline uint8_t HfeEncoding(Encoding e) { return e == Encoding::kFm ? hfe::kFm : hfe::kMfm; }

}  // namespace flux
