// The medium in a virtual diskette drive: what is recorded on it, track by
// track, and where on the circle each field lies.
//
// A disk is a list of tracks. A track sits at one physical position (its
// cylinder, in the units described at Track::cylinder) under one head, was
// recorded at one data rate by a drive turning at one speed, all in MFM, and
// holds its sectors in physical order from the index hole. Each sector has
// an ID field (C, H, R, N), a data field, flags for the faults a real medium
// can carry (bad ID CRC, bad data CRC, deleted data address mark, no data
// field at all), and the bit cell at which its ID and its data address marks
// begin. One byte is 16 MFM bit cells; a revolution holds
//   rate (bit/s) * 2 cells/bit * 60 / rpm
// cells, so the angle of a field is its cell over the cells of a revolution,
// and the time it takes to pass under the head follows from the rotation of
// whatever drive reads it.
//
// A disk that was never formatted has no tracks. Write-protect and modified
// flags belong to the disk (the tab on the jacket, and whether anything was
// written since it was loaded).
#pragma once
#include <cstdint>
#include <vector>

#include "machine/live_medium.h"

namespace machine {

// 5.25-inch media are addressed in 96 tpi steps, 3.5-inch media in the
// 135 tpi steps of every 3.5-inch drive.
enum class FormFactor : uint8_t { k525, k35 };

// The data-rate codes (kRate500, ...) are in live_medium.h, which the
// physical drives share.
// Bits per second of a rate code (bits above 1-0 ignored).
uint32_t RateBitsPerSecond(uint8_t code);

// The MFM track format of the 82077AA data sheet, in bytes.
namespace mfm {
constexpr uint32_t kCellsPerByte = 16;
constexpr uint32_t kGap4a = 80;   // 0x4E after the index
constexpr uint32_t kSync = 12;    // 0x00 before every address mark
constexpr uint32_t kMark = 4;     // three 0xA1 (or 0xC2) with missing clocks, then the mark byte
constexpr uint32_t kGap1 = 50;
constexpr uint32_t kPreamble = kGap4a + kSync + kMark + kGap1;  // index to the first sector's sync: 146
constexpr uint32_t kIdField = kMark + 4 + 2;                     // IDAM, C H R N, CRC: 10
constexpr uint32_t kGap2 = 22;
constexpr uint32_t kGap2Perpendicular = 41;  // perpendicular recording at 1 Mbit/s
constexpr uint32_t kCrc = 2;
constexpr uint8_t kGapFill = 0x4E;
// Extended-density media are written in perpendicular mode, with the long gap 2.
constexpr uint32_t Gap2ForRate(uint8_t rate) { return rate == kRate1000 ? kGap2Perpendicular : kGap2; }
// Bytes of a sector from its sync to the end of its gap 3.
constexpr uint32_t SectorBytes(uint32_t data_bytes, uint32_t gap3, uint32_t gap2 = kGap2) {
  return kSync + kIdField + gap2 + kSync + kMark + data_bytes + kCrc + gap3;
}
}  // namespace mfm

// Bounds of any diskette, whatever wrote it; the image loaders refuse a
// medium beyond them. 86 cylinders is as far as any drive's head travels.
constexpr int kMaxCylinders = 86;
constexpr int kMaxHeads = 2;
// Data bytes one revolution can hold at the highest data rate: 1 Mbit/s MFM
// on the slower (300 rpm) spindle, 200 ms of 8 us bytes: 25,000.
uint32_t MaxTrackBytes();

// Bytes of a data field of size code N (128 << N; codes above 7 give the
// 16 KiB the controller's counter stops at).
uint32_t SectorSizeForCode(uint8_t n);

struct Sector {
  uint8_t c = 0, h = 0, r = 0, n = 2;  // the ID field
  std::vector<uint8_t> data;           // the data field as recorded
  bool id_crc_error = false;
  bool data_crc_error = false;
  bool deleted = false;  // deleted data address mark (0xF8 instead of 0xFB)
  bool no_data = false;  // the ID has no data field behind it
  uint32_t id_cell = 0;    // cell where the ID address mark (its first 0xA1) begins
  uint32_t data_cell = 0;  // cell where the data address mark begins

  bool operator==(const Sector&) const = default;
  uint32_t IdEndCell() const { return id_cell + mfm::kIdField * mfm::kCellsPerByte; }
  uint32_t DataEndCell() const {
    return data_cell + uint32_t(mfm::kMark + data.size() + mfm::kCrc) * mfm::kCellsPerByte;
  }
};

struct Track {
  // Physical position: for 5.25-inch media in 96 tpi steps (a 360 KB drive,
  // whose head is twice as wide, writes track k at position 2k); for
  // 3.5-inch media in drive steps.
  uint8_t cylinder = 0;
  uint8_t head = 0;
  uint8_t rate = kRate250;  // data-rate code it was recorded at
  uint16_t rpm = 300;       // rotation speed of the drive that recorded it
  std::vector<Sector> sectors;  // physical order from the index

  // Bit cells in one revolution.
  uint32_t Cells() const;
  // Whether a drive turning at `rpm_read` with the controller at rate
  // `rate_read` sees this track's bits at the speed they were written.
  bool ReadableAt(uint8_t rate_read, uint16_t rpm_read) const;

  // Places the sectors one after another as FORMAT TRACK writes them (gap 4a,
  // sync, index mark, gap 1, then per sector sync, ID, gap 2, sync, data,
  // CRC and `gap3`). A sector whose ID does not fit in the revolution is
  // lost; one whose data field is cut off by the index keeps its ID and
  // carries a data CRC error (no data field when even its mark is cut).
  // Returns true when everything fit.
  bool LayOut(uint32_t gap3, uint32_t gap2 = mfm::kGap2);

  // Something was written over cells [begin, end) (wrapping past the index):
  // sectors other than `keep` whose ID lies in that stretch are gone, those
  // whose data field it touches get a data CRC error.
  void Overwrite(uint32_t begin, uint32_t end, const Sector* keep = nullptr);
};

class Disk {
 public:
  explicit Disk(FormFactor form) : form_(form) {}

  FormFactor Form() const { return form_; }

  bool WriteProtected() const { return write_protected_; }
  void SetWriteProtected(bool on) { write_protected_ = on; }
  // Set by every write through a drive; cleared by whoever saved the disk.
  bool Modified() const { return modified_; }
  void SetModified(bool on) { modified_ = on; }

  bool Formatted() const { return !tracks_.empty(); }
  const std::vector<Track>& Tracks() const { return tracks_; }
  std::vector<Track>& Tracks() { return tracks_; }

  Track* FindTrack(uint8_t cylinder, uint8_t head);
  const Track* FindTrack(uint8_t cylinder, uint8_t head) const;
  // Puts `track` at its position, replacing what was recorded there.
  Track& PutTrack(Track track);
  void EraseTrack(uint8_t cylinder, uint8_t head);

  // The sector whose ID reads (c, h, r) with a good ID CRC, on any track of
  // head `h`, or null: logical access for services that look at the disk's
  // contents (a BIOS, a DOS view of its file system, image saving).
  Sector* FindSector(uint8_t c, uint8_t h, uint8_t r);
  const Sector* FindSector(uint8_t c, uint8_t h, uint8_t r) const;

  // A disk in a host device (live_medium.h): its tracks are what the drive
  // last fetched from `live`, which outlives the disk. Null for a disk
  // that is all in memory.
  void SetLive(LiveMedium* live, const LiveGeometry& layout) {
    live_ = live;
    live_layout_ = layout;
  }
  LiveMedium* Live() const { return live_; }
  // How the device addresses the medium; a format changes it.
  const LiveGeometry& LiveLayout() const { return live_layout_; }
  void SetLiveLayout(const LiveGeometry& layout) { live_layout_ = layout; }

 private:
  FormFactor form_;
  LiveMedium* live_ = nullptr;
  LiveGeometry live_layout_;
  bool write_protected_ = false;
  bool modified_ = false;
  std::vector<Track> tracks_;  // kept in (cylinder, head) order
};

// Gap 3 that a medium built from an image file is laid out with
// (Track::LayOut), for `sectors` sectors of `sector_bytes` on a track of
// `cells` cells. An image does not record the gaps its disk was formatted
// with, so the loaders take a plausible one: a formatter's usual gap for the
// sector count, shrunk until the track holds it. It only places the sectors
// in time on the spinning track; what they hold is the image's. It is not
// the gap the program gives FORMAT TRACK, which depends on the drive and the
// layout as well (for 10 sectors that is 0x14 on 80 cylinders but 0x23 on
// 40; this one takes 0x14 for both).
uint32_t ImageLayoutGap3(uint32_t sectors, uint32_t sector_bytes, uint32_t cells, uint32_t gap2 = mfm::kGap2);

}  // namespace machine
