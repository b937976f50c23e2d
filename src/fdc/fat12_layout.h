// The on-disk layout of a FAT12 diskette as the copy reads it and the format
// writes it: boot sector fields, directory entries and their attributes, and
// the marks an outside backup program puts on the extra-sector layout.
#pragma once
#include <cstdint>

namespace trevilon {

// Offsets in the boot sector.
namespace bootsec {
constexpr uint16_t kJump = 0x00;
constexpr uint16_t kOemName = 0x03;
constexpr uint16_t kBytesPerSector = 0x0B;
constexpr uint16_t kClusterSectors = 0x0D;
constexpr uint16_t kReservedSectors = 0x0E;
constexpr uint16_t kFatCount = 0x10;
constexpr uint16_t kRootEntries = 0x11;
constexpr uint16_t kTotalSectors = 0x13;
constexpr uint16_t kMedia = 0x15;
constexpr uint16_t kFatSectors = 0x16;
constexpr uint16_t kTrackSectors = 0x18;
constexpr uint16_t kHeads = 0x1A;
constexpr uint16_t kSignature = 0x26;  // extended boot signature
constexpr uint16_t kSerial = 0x27;
constexpr uint16_t kLabel = 0x2B;
constexpr uint16_t kFileSystemType = 0x36;
constexpr uint16_t kBootCode = 0x40;
// Where the boot program keeps the addresses of its two messages.
constexpr uint16_t kMessage1Address = 0x63;
constexpr uint16_t kMessage2Address = 0x82;
constexpr uint16_t kMessages = 171;  // directly behind the template
// Marks of the extra-sector layout that an outside backup program reads.
constexpr uint16_t kBackupMarker = 240;
constexpr uint16_t kBackupKind = 480;
constexpr uint16_t kBackupControlCylinder = 487;
constexpr uint16_t kBackupMarkerValid = 489;
// In the extra-sector layout the messages go behind the marker.
constexpr uint16_t kMessagesExtraLayout = kBackupMarker + 8;
constexpr uint16_t kBootMark = 0x1FE;
}  // namespace bootsec

constexpr uint8_t kExtendedBootSignature = 0x29;
constexpr uint16_t kBootMarkValue = 0xAA55;
constexpr uint8_t kBackupKindValue = 2;
// The boot program addresses the sector through its copy 512 bytes higher.
constexpr uint16_t kBootCopyDistance = 0x0200;

// Directory entries.
namespace dirent {
constexpr uint16_t kBytes = 32;
constexpr uint16_t kName = 0;
constexpr uint16_t kAttribute = 11;
constexpr uint16_t kTime = 22;
constexpr uint16_t kDate = 24;
// First name byte of an entry never used (the end of the directory) and of
// a deleted one.
constexpr uint8_t kFree = 0x00;
constexpr uint8_t kDeleted = 0xE5;
}  // namespace dirent
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kLabelAttribute = kAttrVolumeLabel | kAttrArchive;
constexpr uint8_t kLabelLength = 11;
// The data area of cylinder 0 carries the format's filler byte.
constexpr uint8_t kDataAreaFiller = 0xF6;

// The OEM name of the program's own full format.
inline constexpr char kOemNameText[] = "VESKORAN";
inline constexpr char kBackupMarkerText[] = "PCBACKUP";
inline constexpr char kFileSystemTypeText[] = "FAT12   ";

}  // namespace trevilon
