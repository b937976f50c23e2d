// The track stream between the program and trevilon-dsk, the child process
// that runs libdsk: an archive's tracks from a "read", the disk to write
// from a "write". Both ends write it with one Encoder and read it with one
// Decode, which trusts nothing: the helper runs libdsk on files from anyone.
//
//   "TRVDSK1\n"
//   'D' len name[len] writable     the libdsk driver (1 to 32 of a-z 0-9),
//                                  writable 0 or 1
//   'T' cyl head mode count        a track, then `count` sectors:
//       c h r n flags len16 data[len]
//   'Z' tracks16                   the number of 'T' records, then nothing
//
// Words are little-endian. cyl < kMaxCylinders and head < kMaxHeads, each
// side once; mode: a RateCode in kRateMask, kModeFm for FM; flags: the
// SectorFlag bits; len is 0 with kNoData, else 128 << n (n <= kMaxSizeCode);
// a track's data at most kMaxTrackDataBytes, the stream at most
// kMaxStreamBytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace track_stream {

constexpr char kMagic[] = "TRVDSK1\n";
constexpr size_t kMagicBytes = 8;
// 86 cylinders, two sides, a revolution each, with the headers.
constexpr size_t kMaxStreamBytes = 6 * 1024 * 1024;
// As far as any drive's head travels.
constexpr int kMaxCylinders = 86;
constexpr int kMaxHeads = 2;
constexpr uint8_t kMaxSizeCode = 7;
constexpr size_t kMaxSectorBytes = size_t(128) << kMaxSizeCode;
constexpr size_t kMaxSectorsPerTrack = 255;
constexpr size_t kMaxDriverNameBytes = 32;
// One revolution at 1 Mbit/s MFM on a 300 rpm spindle: 200 ms of 8 us bytes.
constexpr uint32_t kMaxTrackDataBytes = 25000;

// The controller's data-rate codes.
enum RateCode : uint8_t { kRate500 = 0, kRate300 = 1, kRate250 = 2, kRate1000 = 3 };
constexpr uint8_t kRateMask = 0x03;
constexpr uint8_t kModeFm = 0x80;

enum SectorFlag : uint8_t {
  kDeleted = 1,       // a deleted data mark
  kDataCrcError = 2,  // the data field read with a CRC error
  kNoData = 4,        // an ID without a data field (len 0)
};
constexpr uint8_t kKnownFlags = kDeleted | kDataCrcError | kNoData;

struct TrackHeader {
  uint8_t cylinder = 0, head = 0;
  uint8_t mode = kRate250;

  uint8_t Rate() const { return mode & kRateMask; }
  bool Fm() const { return (mode & kModeFm) != 0; }
};

struct SectorHeader {
  uint8_t c = 0, h = 0, r = 0, n = 2;
  uint8_t flags = 0;

  bool Has(SectorFlag f) const { return (flags & f) != 0; }
  void Set(SectorFlag f, bool on) { flags = uint8_t(on ? flags | f : flags & ~f); }
};

struct StreamSector {
  SectorHeader id;
  std::vector<uint8_t> data;
};

struct StreamTrack {
  TrackHeader header;
  std::vector<StreamSector> sectors;  // physical order
};

struct Stream {
  std::string driver;
  bool writable = false;
  std::vector<StreamTrack> tracks;
};

// Writes a stream record by record, so that a writer can send what it has
// read before it reads on.
class Encoder {
 public:
  // The signature and the driver record.
  Encoder(const std::string& driver, bool writable);
  // One track: at most kMaxSectorsPerTrack sectors, size codes above
  // kMaxSizeCode sent as it, each sector's data cut or padded with zeros to
  // its size, none with kNoData.
  void Add(const StreamTrack& track);
  // The end record; the stream is complete.
  std::vector<uint8_t> Finish();
  // What is encoded so far.
  std::vector<uint8_t>& Bytes() { return out_; }

 private:
  std::vector<uint8_t> out_;
  uint16_t tracks_ = 0;
};

std::vector<uint8_t> Encode(const Stream& stream);

// The stream in `bytes`, every byte checked against the layout and the
// limits above; false with *reason (a few words: "track twice", "sector
// length", ...) when it is malformed.
bool Decode(const std::vector<uint8_t>& bytes, Stream* out, std::string* reason);

}  // namespace track_stream
