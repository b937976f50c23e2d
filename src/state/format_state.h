// State of the format engine that other subsystems read: the drive of the
// format screen, the chosen format and layout, the standard format of the
// medium class in use and the boot parameters a target gets.
#pragma once
#include <cstdint>

namespace trevilon {

// `FormatCode`: standard formats and drive types share one numbering.
namespace formatcode {
constexpr uint8_t kNoDrive = 0;  // as a drive type: no drive there
constexpr uint8_t k360 = 3;
constexpr uint8_t k720 = 4;
constexpr uint8_t k1200 = 5;
constexpr uint8_t k1440 = 6;
constexpr uint8_t k2880 = 7;
constexpr uint8_t kImageFile = 8;
constexpr uint8_t kAsSource = 9;
}  // namespace formatcode

// Media descriptor bytes of the boot parameter block.
namespace mediabyte {
constexpr uint8_t k1440 = 0xF0;  // 1.44 MB and 2.88 MB
constexpr uint8_t k720 = 0xF9;   // 720 KB and 1.2 MB
constexpr uint8_t k640 = 0xFB;
constexpr uint8_t k360 = 0xFD;
constexpr uint8_t k320 = 0xFF;
}  // namespace mediabyte

// `LayoutKind` values.
constexpr uint8_t kLayoutNormal = 1;
constexpr uint8_t kLayoutExtraSector = 2;

// Modes of the format screen.
constexpr uint8_t kModeCheckThenFormat = 1;
constexpr uint8_t kModeClearOnly = 2;
constexpr uint8_t kModeFullFormat = 3;
constexpr uint8_t kModeRelabelOnly = 4;

// The part of a boot parameter block that differs between the formats.
struct BpbRecord {
  uint8_t Media = 0;
  uint8_t ClusterSectors = 0;
  uint8_t FatSectors = 0;
  uint16_t RootEntries = 0;
  bool operator==(const BpbRecord&) const = default;
};

struct FormatState {
  uint8_t FormatDrive = 0;  // 0 = A:, 1 = B:
  uint8_t TargetFormatCode = formatcode::kAsSource;
  uint8_t LayoutKind = kLayoutNormal;
  uint8_t StdSectors = 18;
  uint8_t StdLastCylinder = 79;
  BpbRecord TargetBpb;
  bool operator==(const FormatState&) const = default;
};
inline FormatState Format;
inline uint8_t& FormatDrive = Format.FormatDrive;
inline uint8_t& TargetFormatCode = Format.TargetFormatCode;
inline uint8_t& LayoutKind = Format.LayoutKind;
inline uint8_t& StdSectors = Format.StdSectors;
inline uint8_t& StdLastCylinder = Format.StdLastCylinder;
inline BpbRecord& TargetBpb = Format.TargetBpb;
inline uint8_t& TargetMedia = Format.TargetBpb.Media;
inline uint8_t& TargetClusterSectors = Format.TargetBpb.ClusterSectors;
inline uint8_t& TargetFatSectors = Format.TargetBpb.FatSectors;
inline uint16_t& TargetRootEntries = Format.TargetBpb.RootEntries;

}  // namespace trevilon
