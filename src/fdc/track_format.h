// Formatting one head of a cylinder (its sector-ID list, track skew and
// the two-to-one interleave) and the data rate of a disk: found by probing
// one that is to be read, or chosen from the media byte of one to be written.
#pragma once
#include <cstdint>

#include "fdc/fdc_driver.h"

namespace trevilon {

constexpr uint8_t kFormatTrackCommand = 0x4D;  // MFM
constexpr uint8_t kFormatFiller = 0xF6;
// The ID list sits this far into `DmaBuffer`, above a cylinder of up to 38
// sectors per track, so formatting in the middle of a write keeps the data.
constexpr uint16_t kIdListOffset = 39000;
constexpr uint8_t kIdListMaxSectors = 38;
// Longer tracks get their list here in the work segment, above the
// interleave table.
constexpr uint16_t kWorkIdListOffset = 0x100;

struct TrackFormatState {
  uint8_t FormatGap = 0x6C;
  uint8_t SkewFormat = 0;
  bool operator==(const TrackFormatState&) const = default;
};
inline TrackFormatState TrackFormat;
inline uint8_t& FormatGap = TrackFormat.FormatGap;
inline uint8_t& SkewFormat = TrackFormat.SkewFormat;

// Rates `ProbeDataRate` tries, slowest first; it starts at the index of
// the drive type and walks down.
inline constexpr uint8_t kProbeRates[4] = {kRate250, kRate300, kRate500, kRate1000};
uint8_t ProbeStartIndex(uint8_t drive_type);

// The sector a head's ID list starts with when formatting with track
// skew: each cylinder starts one step earlier than the one before, head 1
// one sector earlier than head 0.
uint8_t SkewedFirstSector(uint8_t cylinder, uint8_t head, uint8_t track_sectors, uint8_t target_sectors);
// Whether the ID list is spread two to one (18-sector media on a 1.2 MB
// drive, and the 21-sector layout).
bool InterleaveWanted(uint8_t std_sectors, uint8_t track_sectors, uint8_t drive_type);

// Where the ID list of a track of `track_sectors` sectors is built.
platform::FarPtr IdListAddress(uint8_t track_sectors);
// Builds the ID list of a head for the target geometry and sets
// `StartSector`.
void BuildFormatIdList(uint8_t drive, uint8_t cylinder, uint8_t head);
// FORMAT TRACK of one head; outcome in `FdcStatus`.
void FormatTrack(uint8_t drive, uint8_t cylinder, uint8_t head);
// Finds the rate at which the disk's boot sector reads; leaves it in
// `DataRate` and the boot sector in `DmaBuffer`. The caller has set
// `TrackSectors` and `RwGap` for the boot-sector read.
void ProbeDataRate(uint8_t drive);
// The rate a target written with this media byte is recorded at;
// `current` for media bytes the table does not know.
uint8_t TargetRateFor(uint8_t media, uint8_t std_sectors, uint8_t target_drive_type, uint8_t current);

}  // namespace trevilon
