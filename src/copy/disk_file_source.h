// Disk files other than the program's own image files as the image-file
// source, recognised by their content when the first 85 bytes are no
// cylinder statuses:
//   an ImageDisk file ("IMD " at the start), read track by track;
//   a raw image (the sectors one after another) of one of the two-sided
//     diskette sizes whose boot sector describes that size;
//   an image archive (TeleDisk, CopyQM, CPCEMU and extended DSK, LDBS, CFI,
//     QRST and the rest the archive converter reads), turned into an
//     ImageDisk file in the temporary directory and read as one.
// Image files the program writes stay its own packed format.
#pragma once
#include <cstdint>
#include <string>

namespace trevilon {

// Kinds of source file (`ImageFiles.SourceKind`).
constexpr uint8_t kSourcePackedImage = 0;
constexpr uint8_t kSourceRawImage = 1;
constexpr uint8_t kSourceImageDisk = 2;

// The archive converter, beside the program: TRVDSK.EXE ARCHIVE OUT.IMD.
constexpr char kArchiveConverter[] = "TRVDSK.EXE";

// With the source open and its first 86 bytes no image header: finds out
// what else it is and sets `CylinderStatus`, `ImageFlags` and the file
// position for reading it. kImageOk, or kImageCorrupt when it is no disk
// file the program can read.
uint8_t OpenOtherDiskFile(const std::string& name, uint32_t size);
// The next cylinder of an ImageDisk source into `DmaBuffer` (keep) or
// passed over (not keep); cylinder 0 as long as its own tracks are, later
// ones exactly `CylinderBytes`.
bool ReadImageDiskCylinder(uint8_t cylinder, bool keep);
// Past the next cylinder of an ImageDisk source.
bool SkipImageDiskCylinder();
// Deletes the ImageDisk file an archive was turned into, if there is one.
void DeleteConvertedSource();

}  // namespace trevilon
