#include "fdc/format_table.h"

#include "state/geometry_state.h"
#include "fdc/track_format.h"
#include "fdc/track_ops.h"
#include "state/frame_state.h"

namespace trevilon {

namespace {

// The gap length (GPL) that FORMAT TRACK is given, by sectors per track;
// index 0 unused. This is the gap the program formats with; the read and
// write commands use `RwGap` (fdc/track_ops.h) instead. The virtual PC's
// media model has a table of its own (machine/disk.h, `ImageLayoutGap3`,
// formerly `StandardGap3`) only to place the sectors of a loaded image file
// on their tracks, where no FORMAT TRACK ran: it knows the sector count
// alone, not the drive, layout and cylinder count FormatGapFor uses, and it
// shrinks its value to what one revolution holds. Where the extra-sector
// layout has a gap of its own (10, 16 and 19 sectors) it takes that one for
// every image: for 10 sectors 0x14, where formatting gives 0x14 (extra
// sector, 80 cylinders), 0x23 (extra sector, 40 cylinders) or 0x2E (normal
// layout). Only the sectors' places in time differ, never what they hold.
constexpr uint8_t kGap35[38] = {
    0x02, 0x02, 0x02, 0x58, 0x58, 0x58, 0x58, 0x58, 0x58, 0x50,  // 0-9
    0x2E, 0x02, 0x54, 0x54, 0x54, 0x54, 0x38, 0x23, 0x6C, 0x25,  // 10-19
    0x25, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C,  // 20-29
    0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x54, 0x54, 0x54,              // 30-37
};
constexpr uint8_t kGap525[20] = {
    0x02, 0x02, 0x02, 0x58, 0x58, 0x58, 0x58, 0x58, 0x58, 0x50,  // 0-9
    0x2E, 0x02, 0x54, 0x54, 0x54, 0x54, 0x38, 0x23, 0x02, 0x02,  // 10-19
};
// Tracks longer than the tables: the short gap of the 21-to-34-sector
// entries, which still leaves the write splice clear of the next ID.
constexpr uint8_t kGapBeyondTables = 0x0C;

// With gap 0x54, a 37-sector track at 1 Mbit/s is longer than a
// revolution and its last sector is cut off by the index; 0x26 leaves
// about 6 % of the track spare.
constexpr uint8_t kGapExtra37 = 0x26;
// The other extra-sector layouts: gaps shorter than the table's, so that
// the one sector more still comes round within a revolution.
constexpr uint8_t kGapExtra19 = 0x26, kGapExtra16 = 0x3C;
constexpr uint8_t kGapExtra10Of80Cylinders = 0x14, kGapExtra10Of40Cylinders = 0x23;

constexpr uint8_t kSizeOrder[5] = {formatcode::k2880, formatcode::k1440, formatcode::k1200, formatcode::k720,
                                   formatcode::k360};

// Normal layout: a size fits every drive from the type that introduces it.
bool NormalLayoutFits(uint8_t code, uint8_t drive_type) {
  switch (code) {
    case formatcode::k360: return drive_type >= formatcode::k360;
    case formatcode::k720: return drive_type >= formatcode::k720;
    case formatcode::k1200:
    case formatcode::k1440: return drive_type >= formatcode::k1200;
    // Only a 2.88 MB drive: an image-file target (type 8) takes every other size.
    case formatcode::k2880: return drive_type == formatcode::k2880;
    default: return false;
  }
}

bool ExtraLayoutFits(uint8_t code, uint8_t drive_type) {
  switch (drive_type) {
    case formatcode::k360: return code == formatcode::k360;
    case formatcode::k720: return code == formatcode::k720;
    case formatcode::k1200: return code == formatcode::k1200 || code == formatcode::k360;
    case formatcode::k1440:
    case formatcode::k2880: return code == formatcode::k1440 || code == formatcode::k720;
    default: return false;
  }
}

bool FormattingMode(uint8_t mode) { return mode == kModeCheckThenFormat || mode == kModeFullFormat; }

}  // namespace

const StandardFormat* FindStandardFormat(uint8_t code) {
  for (const auto& f : kStandardFormats)
    if (f.code == code) return &f;
  return nullptr;
}

uint8_t GapTableEntry(uint8_t sectors, bool five_inch) {
  if (five_inch) return sectors < sizeof kGap525 ? kGap525[sectors] : kGapBeyondTables;
  return sectors < sizeof kGap35 ? kGap35[sectors] : kGapBeyondTables;
}

uint8_t FormatGapFor(uint8_t sectors, uint8_t drive_type, uint8_t layout_kind, uint8_t cylinders) {
  if (layout_kind == kLayoutExtraSector) {
    switch (sectors) {
      case 37: return kGapExtra37;
      case 19: return kGapExtra19;
      case 16: return kGapExtra16;
      case 10: return cylinders == 80 ? kGapExtra10Of80Cylinders : kGapExtra10Of40Cylinders;
      default: break;
    }
  }
  return GapTableEntry(sectors, IsFiveInchDrive(drive_type));
}

void LoadStandardFormat() {
  const StandardFormat* f = FindStandardFormat(TargetFormatCode);
  if (!f) return;
  StdSectors = f->sectors;
  StdLastCylinder = uint8_t(f->cylinders - 1);
  TargetBpb = f->bpb;
}

void SetFormatGap() {
  SkewAdvance = DiskSpeed;
  uint8_t type = TargetDrive < 3 ? DriveType[TargetDrive] : 0;
  FormatGap = FormatGapFor(TargetSectors, type, LayoutKind, TargetCylinders);
}

bool TargetFormatAvailable(uint8_t code, bool convert_to_format, uint8_t layout_kind, uint8_t drive_type) {
  if (code == formatcode::kAsSource) return true;
  if (!convert_to_format || layout_kind != kLayoutNormal) return false;
  return NormalLayoutFits(code, drive_type);
}

bool FormatSizeAvailable(uint8_t code, uint8_t mode, uint8_t layout_kind, uint8_t drive_type) {
  if (!FormattingMode(mode)) return false;
  return layout_kind == kLayoutExtraSector ? ExtraLayoutFits(code, drive_type) : NormalLayoutFits(code, drive_type);
}

uint8_t AvailableFormatSize(uint8_t selected, uint8_t mode, uint8_t layout_kind, uint8_t drive_type) {
  if (FormatSizeAvailable(selected, mode, layout_kind, drive_type)) return selected;
  for (uint8_t code : kSizeOrder)
    if (FormatSizeAvailable(code, mode, layout_kind, drive_type)) return code;
  return selected;
}

bool SkewOptionAvailable(uint8_t mode, uint8_t layout_kind) {
  return FormattingMode(mode) && layout_kind == kLayoutNormal;
}

}  // namespace trevilon
