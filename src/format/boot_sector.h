// Boot sector, FATs and root directory of a freshly formatted diskette.
//
// A full format writes cylinder 0 from the DMA track buffer, which
// `BuildCylinderZero` fills for the target geometry (`TargetSectors`,
// `TargetCylinders`, `TargetBpb`, `LayoutKind`): the program's boot sector
// (template below, OEM name "VESKORAN"), two empty FATs, a root directory
// holding only the volume label (and, in the extra-sector layout, the
// marker file TREVILON.CPS), and a data area of 0xF6. `WriteLabelEntry`
// writes a volume label entry; the modes that keep a disk's format use it
// too. The serial number comes from the clock or from the serial field.
//
// The boot program starts the first hard disk: it prints the first
// message, reads the master boot record of drive 0x80 to 0000:7C00 and
// runs it when the read worked and the record carries 0xAA55; otherwise it
// prints the second message, waits for a key and asks the BIOS to boot
// again (INT 19h). It runs from a copy of itself 512 bytes higher, so its
// message addresses are 0x0200 plus their offset in the sector.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "fdc/fat12_layout.h"

namespace trevilon {

inline constexpr char kMarkerFileName[] = "TREVILONCPS";
inline constexpr char kNoLabelText[] = "NO NAME    ";
inline constexpr char kBootMessage1[] = "\r\nNon-system-disk formatted with Trevilon 2.0. Booting from harddisk.\r\n";
inline constexpr char kBootMessage2[] = "\r\nHarddiskboot failed. Insert system disk and press a key.\r\n";

constexpr uint16_t kBootTemplateBytes = 171;
extern const std::array<uint8_t, kBootTemplateBytes> BootTemplate;

// The 512-byte boot sector for the target geometry: template, messages,
// BPB, serial (with `write_serial`; else the signature byte is 0), the
// label's 11 bytes (when there is one), file-system type, boot mark and
// the extra-sector marks.
std::array<uint8_t, 512> MakeBootSector(const std::string& label, uint32_t serial, bool write_serial);

// Fills 2 x `TargetSectors` x 512 bytes of `DmaBuffer` with cylinder 0 of
// an empty disk of the target geometry. Where the format's FAT cannot
// address every cluster of the disk (the extra-sector 1.2 MB layout), the
// cluster size is doubled in `TargetClusterSectors` first.
void BuildCylinderZero(const std::string& label, uint32_t serial, bool write_serial);

// The smallest cluster size, from `cluster_sectors` up, whose cluster count
// the FATs of `fat_sectors` sectors can address.
uint8_t FittingClusterSectors(uint16_t total_sectors, uint8_t cluster_sectors, uint8_t fat_sectors,
                              uint16_t root_entries);

// Clears the 32 bytes at `offset` of `DmaBuffer`; for a label, fills a
// volume label entry dated now and copies the label into the boot sector's
// label field. An empty label writes nothing else, except "NO NAME" into
// that field when the boot sector has the extended signature.
void WriteLabelEntry(uint16_t offset, const std::string& label);

// A label a FAT file system accepts: at most 11 characters, a..z upper-
// cased, and characters not allowed in a directory name replaced by '_'.
// A label of blanks only is no label.
std::string ValidVolumeLabel(std::string label);

// Date and time packed as directory entries hold them.
uint16_t PackDirDate(uint16_t year, uint8_t month, uint8_t day);
uint16_t PackDirTime(uint8_t hour, uint8_t minute);

// The serial number made from a date and a time, and from the clock now.
uint32_t SerialFromDateTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                            uint8_t second, uint8_t hundredths);
uint32_t ClockSerial();
// The serial number in the serial field: its hexadecimal digits, others
// skipped. `counts_up` tells whether it holds a slash.
uint32_t FieldSerial(const std::string& text, bool* counts_up);

}  // namespace trevilon
