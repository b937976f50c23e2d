// Source analysis: looks at the boot sector of a diskette, or at the header
// and first cylinder of an image file, and fills the copy geometry from it —
// sectors and cylinders of both sides, the extra-sector layout, the target
// shape when the copy is converted, the volume label and serial number,
// which cylinders are copied at all and how many bytes that makes.
//
// Use: for a drive source, PromptForDisk (source) first (it leaves the
// boot sector in `DmaBuffer` and the drive prepared); then AnalyseSource.
// On true, cylinder 0 is in `DmaBuffer` and everything in geometry.h is set.
#pragma once
#include <cstdint>

namespace trevilon {

// Boot sector fields the analysis reads.
namespace boot {
constexpr uint16_t kClusterSectors = 0x0D;
constexpr uint16_t kFatCount = 0x10;
constexpr uint16_t kRootEntries = 0x11;
constexpr uint16_t kTotalSectors = 0x13;
constexpr uint16_t kMedia = 0x15;
constexpr uint16_t kFatSectors = 0x16;
constexpr uint16_t kTrackSectors = 0x18;
constexpr uint16_t kExtendedSignature = 0x26;
constexpr uint16_t kVolumeSerial = 0x27;
constexpr uint8_t kExtendedSignatureValue = 0x29;
// Marks of the outside backup program's extra-sector layout.
constexpr uint16_t kBackupMarker = 0xF0;  // "PCBACKUP"
constexpr uint16_t kBackupControlCylinder = 0x1E7;
constexpr uint16_t kBackupMarkerVoid = 0x1E9;  // must be 0 for the marker to count
}  // namespace boot

// Root directory entries.
constexpr uint16_t kDirEntryBytes = 32;
constexpr uint16_t kDirAttrOffset = 11;
constexpr uint8_t kDirAttrVolume = 0x08;
constexpr uint8_t kDirEntryFree = 0x00;
constexpr uint8_t kDirEntryDeleted = 0xE5;

// The standard sizes' media bytes.
namespace media {
constexpr uint8_t k1440 = 0xF0;  // 1.44 MB and 2.88 MB
constexpr uint8_t k720 = 0xF9;   // 720 KB and 1.2 MB
constexpr uint8_t k640 = 0xFB;
constexpr uint8_t k360 = 0xFD;
constexpr uint8_t k320 = 0xFF;
}  // namespace media

// The layout chosen in `LayoutGroup` (the disk's own is `LayoutKind`).
uint8_t SelectedLayout();
// Whether a media byte names a diskette the program copies.
bool MediaAccepted(uint8_t media);
// True when all 85 cylinder statuses are 0, 1 or 2.
bool StatusesValid();
// Fills the copy geometry from the source; false when the copy cannot go on
// (an error has been reported, or a numbered source series has ended and
// `LastError` is 0).
bool AnalyseSource();

}  // namespace trevilon
