// The standard diskette formats, the gap lengths FORMAT TRACK uses for
// them, and which formats the screens may offer for a drive.
#pragma once
#include <cstdint>

#include "state/format_state.h"

namespace trevilon {

struct StandardFormat {
  uint8_t code;
  uint16_t kilobytes;
  uint8_t cylinders;
  uint8_t sectors;  // per track, normal layout
  BpbRecord bpb;

  constexpr uint16_t TotalSectors() const { return uint16_t(cylinders * 2 * sectors); }
  // Boot sector, both FATs and the root directory come first.
  constexpr uint16_t FirstDataSector() const {
    return uint16_t(1 + 2 * bpb.FatSectors + bpb.RootEntries * 32 / 512);
  }
  constexpr uint16_t Clusters() const {
    return uint16_t((TotalSectors() - FirstDataSector()) / bpb.ClusterSectors);
  }
};

inline constexpr StandardFormat kStandardFormats[] = {
    {formatcode::k360, 360, 40, 9, {mediabyte::k360, 2, 2, 112}},
    {formatcode::k720, 720, 80, 9, {mediabyte::k720, 2, 3, 112}},
    {formatcode::k1200, 1200, 80, 15, {mediabyte::k720, 1, 7, 224}},
    {formatcode::k1440, 1440, 80, 18, {mediabyte::k1440, 1, 9, 224}},
    {formatcode::k2880, 2880, 80, 36, {mediabyte::k1440, 2, 9, 240}},
};

// The entry for codes 3 to 7, nullptr for any other code.
const StandardFormat* FindStandardFormat(uint8_t code);

// 5.25-inch drives (360 KB and 1.2 MB) have their own gap table.
constexpr bool IsFiveInchDrive(uint8_t drive_type) {
  return drive_type == formatcode::k360 || drive_type == formatcode::k1200;
}

// FORMAT TRACK gap length for a track of `sectors` sectors before the
// extra-sector overrides.
uint8_t GapTableEntry(uint8_t sectors, bool five_inch);
// The gap length for a target of this shape.
uint8_t FormatGapFor(uint8_t sectors, uint8_t drive_type, uint8_t layout_kind, uint8_t cylinders);

// For `TargetFormatCode` 3 to 7: `StdSectors`, `StdLastCylinder` and
// `TargetBpb` of that format. Other codes change nothing.
void LoadStandardFormat();
// `SkewAdvance` from `DiskSpeed`, `FormatGap` for the target geometry.
void SetFormatGap();

// Main screen, target format group (code 9 is "as source").
bool TargetFormatAvailable(uint8_t code, bool convert_to_format, uint8_t layout_kind, uint8_t drive_type);
// Format screen, size group.
bool FormatSizeAvailable(uint8_t code, uint8_t mode, uint8_t layout_kind, uint8_t drive_type);
// The size to show selected: `selected` while it is available, else the
// first available one in the group's order (2.88 MB down to 360 KB);
// `selected` unchanged when none is.
uint8_t AvailableFormatSize(uint8_t selected, uint8_t mode, uint8_t layout_kind, uint8_t drive_type);
// Format screen, the sector-skew option.
bool SkewOptionAvailable(uint8_t mode, uint8_t layout_kind);

}  // namespace trevilon
