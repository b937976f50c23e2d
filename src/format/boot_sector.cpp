#include "format/boot_sector.h"

#include <algorithm>
#include <cstring>

#include "state/geometry_state.h"
#include "fdc/fdc_driver.h"
#include "state/format_state.h"
#include "gui/text.h"
#include "platform/dos.h"
#include "platform/memory.h"

namespace trevilon {

namespace {

constexpr uint8_t kHeadCount = 2;
constexpr uint8_t kFatCopies = 2;
constexpr uint8_t kFatFill = 0xFF;  // entry 1 and the high nibble of entry 0

static_assert(sizeof kBootMessage1 == 72 && sizeof kBootMessage2 == 61);
static_assert(bootsec::kMessagesExtraLayout + sizeof kBootMessage1 + sizeof kBootMessage2 <= bootsec::kBackupKind);

void PutWord(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void PutDword(uint8_t* p, uint32_t v) {
  PutWord(p, uint16_t(v));
  PutWord(p + 2, uint16_t(v >> 16));
}

uint16_t TotalSectors() { return uint16_t(kHeadCount * TargetSectors * TargetCylinders); }

}  // namespace

// Three places differ from the boot program as first drawn up, each so
// that it does what its messages say:
//  - 0x42: the guard against running under DOS let only code segment
//    0x7C00 through, which no BIOS uses, so INT 20h ran at every boot; it
//    now lets through code segments 0x0000 and 0x07C0 (the two ways a BIOS
//    enters a boot sector) by masking.
//  - 0x76: a failed hard-disk read left the diskette's own boot sector,
//    mark and all, where the master boot record should be, so the program
//    started itself again for ever; a failed read (carry) now goes to the
//    second message. The two bytes come from the keyboard flush loop,
//    which tests the flags of INT 16h function 1 across a MOV.
//  - 0x99: the master boot record is entered at 0000:7C00, as a BIOS
//    enters it, not at 07C0:0000.
const std::array<uint8_t, kBootTemplateBytes> BootTemplate = {
    0xEB, 0x3E, 0x90,                                // jmp 0x40
    'V', 'E', 'S', 'K', 'O', 'R', 'A', 'N',          // OEM name
    0x00, 0x02,                                      // bytes per sector
    0x01,                                            // sectors per cluster
    0x01, 0x00,                                      // reserved sectors
    0x02,                                            // FATs
    0x00, 0x00,                                      // root entries
    0x00, 0x00,                                      // total sectors
    0x00,                                            // media
    0x00, 0x00,                                      // sectors per FAT
    0x00, 0x00,                                      // sectors per track
    0x00, 0x00,                                      // heads
    0x00, 0x00, 0x00, 0x00,                          // hidden sectors
    0x00, 0x00, 0x00, 0x00,                          // total sectors, 32-bit
    0x00,                                            // drive number
    0x00,                                            // reserved
    0x29,                                            // extended boot signature
    0x00, 0x00, 0x00, 0x00,                          // serial number
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                 // volume label
    0, 0, 0, 0, 0, 0, 0, 0,                          // file-system type
    0x00, 0x00,                                      //
    0x8C, 0xC8,                                      // 40 mov ax,cs
    0x25, 0x3F, 0xF8,                                // 42 and ax,0F83Fh
    0x74, 0x02,                                      // 45 jz 49
    0xCD, 0x20,                                      // 47 int 20h
    0xFA,                                            // 49 cli
    0xB8, 0xC0, 0x07,                                // 4A mov ax,07C0h
    0x8E, 0xC0,                                      // 4D mov es,ax
    0x8E, 0xD8,                                      // 4F mov ds,ax
    0xBE, 0x00, 0x00,                                // 51 mov si,0
    0xBF, 0x00, 0x02,                                // 54 mov di,0200h
    0xB9, 0x00, 0x01,                                // 57 mov cx,0100h
    0xF3, 0xA5,                                      // 5A rep movsw
    0xEA, 0x61, 0x00, 0xE0, 0x07,                    // 5C jmp 07E0:0061
    0xFB,                                            // 61 sti
    0xBE, 0xAB, 0x02,                                // 62 mov si,message 1
    0xE8, 0x36, 0x00,                                // 65 call 9E
    0xB8, 0x01, 0x02,                                // 68 mov ax,0201h
    0xB9, 0x01, 0x00,                                // 6B mov cx,1
    0xBB, 0x00, 0x00,                                // 6E mov bx,0
    0xBA, 0x80, 0x00,                                // 71 mov dx,0080h
    0xCD, 0x13,                                      // 74 int 13h
    0x72, 0x09,                                      // 76 jc 81
    0x26, 0x81, 0x3E, 0xFE, 0x01, 0x55, 0xAA,        // 78 cmp word es:[01FEh],0AA55h
    0x74, 0x18,                                      // 7F je 99
    0xBE, 0xF3, 0x02,                                // 81 mov si,message 2
    0xE8, 0x17, 0x00,                                // 84 call 9E
    0xB4, 0x01,                                      // 87 mov ah,1
    0xCD, 0x16,                                      // 89 int 16h
    0xB4, 0x00,                                      // 8B mov ah,0
    0x74, 0x04,                                      // 8D jz 93
    0xCD, 0x16,                                      // 8F int 16h
    0xEB, 0xF4,                                      // 91 jmp 87
    0xCD, 0x16,                                      // 93 int 16h
    0x33, 0xD2,                                      // 95 xor dx,dx
    0xCD, 0x19,                                      // 97 int 19h
    0xEA, 0x00, 0x7C, 0x00, 0x00,                    // 99 jmp 0000:7C00
    0xB4, 0x0E,                                      // 9E mov ah,0Eh
    0xFC,                                            // A0 cld
    0xAC,                                            // A1 lodsb
    0x08, 0xC0,                                      // A2 or al,al
    0x74, 0x04,                                      // A4 jz AA
    0xCD, 0x10,                                      // A6 int 10h
    0xEB, 0xF7,                                      // A8 jmp A1
    0xC3,                                            // AA ret
};

uint16_t PackDirDate(uint16_t year, uint8_t month, uint8_t day) {
  return uint16_t((year - 1980) * 512 + month * 32 + day);
}

uint16_t PackDirTime(uint8_t hour, uint8_t minute) { return uint16_t(hour * 2048 + minute * 32); }

uint32_t SerialFromDateTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                            uint8_t second, uint8_t hundredths) {
  const uint16_t high = uint16_t((month * 256 + day) + (second * 256 + hundredths));
  const uint16_t low = uint16_t((hour * 256 + minute) + year);
  return uint32_t(high) << 16 | low;
}

uint32_t ClockSerial() {
  const platform::dos::Date d = platform::dos::GetDate();
  const platform::dos::Time t = platform::dos::GetTime();
  return SerialFromDateTime(d.year, d.month, d.day, t.hour, t.minute, t.second, t.hundredths);
}

uint32_t FieldSerial(const std::string& text, bool* counts_up) {
  uint32_t value = 0;
  unsigned digits = 0;
  bool slash = false;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    char c = *it;
    if (c == '/') slash = true;
    if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    // Digits beyond the eighth would be shifted out of the 32 bits.
    if (digits < 8) value += uint32_t(v) << (4 * digits);
    ++digits;
  }
  if (counts_up) *counts_up = slash;
  return value;
}

std::string ValidVolumeLabel(std::string label) {
  if (label.size() > kLabelLength) label.resize(kLabelLength);
  UpperCase(label);
  for (char& c : label) {
    const uint8_t u = uint8_t(c);
    if (u < 0x20 || u == 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr) c = '_';
  }
  // A name starting 0xE5 reads as a deleted entry; FAT stores it as 0x05.
  if (!label.empty() && uint8_t(label[0]) == 0xE5) label[0] = char(0x05);
  if (label.find_first_not_of(' ') == std::string::npos) return {};
  return label;
}

uint8_t FittingClusterSectors(uint16_t total_sectors, uint8_t cluster_sectors, uint8_t fat_sectors,
                              uint16_t root_entries) {
  const uint32_t data_start = 1u + kFatCopies * fat_sectors + uint32_t(root_entries) * dirent::kBytes / kSectorBytes;
  // FAT12: three bytes hold two entries; entries 0 and 1 are reserved.
  const uint32_t addressable = uint32_t(fat_sectors) * kSectorBytes * 2 / 3 - 2;
  uint32_t size = cluster_sectors == 0 ? 1 : cluster_sectors;
  while (size < 128 && total_sectors > data_start && (total_sectors - data_start) / size > addressable) size *= 2;
  return uint8_t(size);
}

std::array<uint8_t, 512> MakeBootSector(const std::string& label, uint32_t serial, bool write_serial) {
  std::array<uint8_t, 512> s{};
  std::copy(BootTemplate.begin(), BootTemplate.end(), s.begin());
  const bool extra = LayoutKind == kLayoutExtraSector;
  const uint16_t messages = extra ? bootsec::kMessagesExtraLayout : bootsec::kMessages;
  std::memcpy(&s[messages], kBootMessage1, sizeof kBootMessage1);
  std::memcpy(&s[messages + sizeof kBootMessage1], kBootMessage2, sizeof kBootMessage2);
  PutWord(&s[bootsec::kMessage1Address], uint16_t(kBootCopyDistance + messages));
  PutWord(&s[bootsec::kMessage2Address], uint16_t(kBootCopyDistance + messages + sizeof kBootMessage1));
  PutWord(&s[bootsec::kBootMark], kBootMarkValue);

  if (write_serial)
    PutDword(&s[bootsec::kSerial], serial);
  else
    s[bootsec::kSignature] = 0;

  s[bootsec::kClusterSectors] = TargetClusterSectors;
  PutWord(&s[bootsec::kRootEntries], TargetRootEntries);
  PutWord(&s[bootsec::kTotalSectors], TotalSectors());
  s[bootsec::kMedia] = TargetMedia;
  s[bootsec::kFatSectors] = TargetFatSectors;
  s[bootsec::kTrackSectors] = TargetSectors;
  s[bootsec::kHeads] = kHeadCount;
  // With the extended signature the label field is read as a label:
  // "NO NAME" is how a disk without one says so.
  if (!label.empty() || write_serial) {
    std::string padded = label.empty() ? kNoLabelText : label.substr(0, kLabelLength);
    padded.resize(kLabelLength, ' ');
    std::memcpy(&s[bootsec::kLabel], padded.data(), kLabelLength);
  }
  std::memcpy(&s[bootsec::kFileSystemType], kFileSystemTypeText, 8);

  if (extra) {
    std::memcpy(&s[bootsec::kBackupMarker], kBackupMarkerText, 8);
    s[bootsec::kBackupKind] = kBackupKindValue;
  }
  return s;
}

void WriteLabelEntry(uint16_t offset, const std::string& label) {
  platform::FillMemory(DmaBuffer, offset, 0, dirent::kBytes);
  if (label.empty()) {
    // The boot sector must not go on naming a label the root no longer has.
    if (platform::Peek8(DmaBuffer, bootsec::kSignature) == kExtendedBootSignature)
      platform::WriteMemory(DmaBuffer, bootsec::kLabel, kNoLabelText, kLabelLength);
    return;
  }
  std::string padded = label.substr(0, kLabelLength);
  padded.resize(kLabelLength, ' ');
  const platform::dos::Date d = platform::dos::GetDate();
  const platform::dos::Time t = platform::dos::GetTime();
  platform::WriteMemory(DmaBuffer, offset, padded.data(), kLabelLength);
  platform::Poke8(DmaBuffer, uint16_t(offset + dirent::kAttribute), kLabelAttribute);
  platform::Poke16(DmaBuffer, uint16_t(offset + dirent::kTime), PackDirTime(t.hour, t.minute));
  platform::Poke16(DmaBuffer, uint16_t(offset + dirent::kDate), PackDirDate(d.year, d.month, d.day));
  platform::WriteMemory(DmaBuffer, bootsec::kLabel, padded.data(), kLabelLength);
}

void BuildCylinderZero(const std::string& label, uint32_t serial, bool write_serial) {
  TargetClusterSectors = FittingClusterSectors(TotalSectors(), TargetClusterSectors, TargetFatSectors, TargetRootEntries);
  const uint32_t cylinder_bytes = uint32_t(kHeadCount) * TargetSectors * kSectorBytes;
  platform::FillMemory(DmaBuffer, 0, 0, cylinder_bytes);

  const std::array<uint8_t, 512> boot = MakeBootSector(label, serial, write_serial);
  platform::WriteMemory(DmaBuffer, 0, boot.data(), boot.size());

  const uint32_t fat_bytes = uint32_t(TargetFatSectors) * kSectorBytes;
  for (uint8_t copy = 0; copy < kFatCopies; ++copy) {
    const uint16_t at = uint16_t(kSectorBytes + copy * fat_bytes);
    platform::Poke8(DmaBuffer, at, TargetMedia);
    platform::Poke8(DmaBuffer, uint16_t(at + 1), kFatFill);
    platform::Poke8(DmaBuffer, uint16_t(at + 2), kFatFill);
  }

  const uint16_t root = uint16_t(kSectorBytes + kFatCopies * fat_bytes);
  WriteLabelEntry(root, label);
  if (LayoutKind == kLayoutExtraSector) {
    const uint16_t entry = uint16_t(root + (label.empty() ? 0 : dirent::kBytes));
    platform::WriteMemory(DmaBuffer, entry, kMarkerFileName, kLabelLength);
    platform::Poke8(DmaBuffer, uint16_t(entry + dirent::kAttribute), kAttrReadOnly);
  }

  const uint32_t data = root + uint32_t(TargetRootEntries) * dirent::kBytes;
  if (data < cylinder_bytes) platform::FillMemory(DmaBuffer, uint16_t(data), kDataAreaFiller, cylinder_bytes - data);
}

}  // namespace trevilon
