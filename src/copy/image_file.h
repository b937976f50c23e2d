// Disk image files: a whole diskette cylinder by cylinder.
//
// File layout (little-endian):
//   0   85 bytes  CylinderStatus: 0 not in the file, 1 plain record, 2 packed
//   85  1 byte    ImageFlags
//   86  ...       one record per cylinder with non-zero status, ascending;
//                 with ImageFlagPacked a 16-bit length L and L bytes,
//                 otherwise exactly CylinderBytes bytes
//   end-L-1       DescriptionTrailer (ImageFlagDescription): L <= 80 bytes
//                 of text, then the byte L
// Packing: 0x90 is the marker; 0x90 0x00 is one 0x90; X 0x90 k (k 3..255) is
// k copies of X in all. A cylinder that would not shrink is stored plain.
//
// Use (source): OpenSourceImage, then ReadImageCylinder (into `DmaBuffer`)
// or SkipImageCylinder for each cylinder the file holds, CloseSourceImage.
// (Target): CreateTargetImage, WriteImageHeader, WriteImageCylinder (from
// `SpareBuffer`) per cylinder, WriteImageHeader again, CloseTargetImage;
// DeleteTargetImage for a partial file.
//
// Every count is checked: a short or corrupt record, a record running past
// the end of the records, or a packed record that unpacks past the cylinder
// makes the call return false with nothing written outside the buffer; the
// caller reports (message 29 for a source, 33 for a short target write).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/track_store.h"

namespace trevilon {

constexpr uint8_t ImageFlagPacked = 0x02;       // records start with a length word
constexpr uint8_t ImageFlagDescription = 0x04;  // the file ends with a DescriptionTrailer
constexpr uint8_t ImageFlagExtraSector = 0x08;  // extra-sector layout (written, not read)

constexpr uint8_t kImageHeaderBytes = 86;
constexpr uint8_t kImageStatusUnused = 0;
constexpr uint8_t kImageStatusPlain = 1;
constexpr uint8_t kImageStatusPacked = 2;
constexpr uint8_t kPackMarker = 0x90;
constexpr uint8_t kPackLongestRun = 255;
constexpr uint8_t kDescriptionLimit = 80;
constexpr char kProbeFileName[] = "f.$$$";

// The 86-byte header: `CylinderStatus` and `ImageFlags` (track_store.h).
inline ImageHeaderRec& ImageHeader = TrackStore.Header;

// Results of OpenSourceImage (the file reader's codes).
constexpr uint8_t kImageOk = 0;
constexpr uint8_t kImageNotReadable = 1;
constexpr uint8_t kImageCorrupt = 2;

struct ImageFileState {
  uint16_t SourceImage = 0;      // DOS handle
  uint8_t SourceImageOpen = 0;
  uint8_t SourceKind = 0;        // what the source file is (disk_file_source.h)
  uint32_t SourceRecordsEnd = 0; // file size less a valid description trailer
  uint16_t ImageCylinderLength = 0;  // bytes the last ReadImageCylinder produced
  uint16_t TargetImage = 0;
  uint8_t TargetImageOpen = 0;
  std::string TargetImageName;   // an unfinished target's name; cleared once it is closed
  bool TargetDiskChanged = false;  // the close failed because the disk was changed
  uint16_t ProbeResult = 0;      // DOS error of the last probe-file creation, 0 = ok
  bool operator==(const ImageFileState&) const = default;
};
inline ImageFileState ImageFiles;

// Source. Opens read-only and reads the header into `ImageHeader`; a file
// whose first bytes are no header may be another disk file
// (disk_file_source.h), read through the same calls:
// kImageNotReadable when it cannot be opened, kImageCorrupt when the file is
// shorter than its header or holds no cylinder 0. Status values above 2 are
// not judged here.
uint8_t OpenSourceImage(const std::string& name);
void CloseSourceImage();
// The record of cylinder c (the file positioned at it) into `DmaBuffer` from
// offset 0, unpacked. For c > 0 with `CylinderBytes` set the record must
// give exactly `CylinderBytes` bytes; cylinder 0 comes before the geometry is
// known and must give exactly what its own boot sector says (sectors per
// track x 1024, one sector more per track with the extra-sector mark). False
// when the record is short, runs past the records, or is not a whole
// cylinder; the buffer then holds nothing to be written.
bool ReadImageCylinder(uint8_t cylinder);
// Past one record without reading it. False when its length cannot be read
// or it runs past the records.
bool SkipImageCylinder();
// count bytes of the source image at its current position to `DmaBuffer`
// at off (the plain-format cylinder 0); false when short or past the buffer.
bool ReadImageBlock(uint16_t off, uint16_t count);

// Whether the last part of a name is a DOS device (CON, NUL, PRN, AUX,
// CLOCK$, COM1 to COM9, LPT1 to LPT9), with any extension, in any case: DOS
// would send the image there, and it is no file to keep.
bool NamesDevice(const std::string& name);

// Whether DOS keeps the existing file `name` from being written because it
// is in use, as the file of a disk in a drive is: a target that would
// replace a disk the copy may still read.
bool TargetIsHeld(const std::string& name);

// Target. Creates (truncates) the file; false when the name is empty, names
// a device, or the creation fails (error 31 for the caller).
bool CreateTargetImage(const std::string& name);
// The 86 header bytes at offset 0; true when all were written.
bool WriteImageHeader();
// Packs the 2 x `TargetSectors` x 512 bytes of `SpareBuffer`, appends the
// record, sets `CylinderStatus` [c] to 1 or 2; true when every byte was written.
bool WriteImageCylinder(uint8_t cylinder);
// False when DOS could not finish the file (what it still held of it, such
// as a diskette's FAT and directory entry or a host file's last records, did
// not reach the disk).
bool CloseTargetImage();
// Closes and deletes a target that was not finished (also one whose close
// failed), unless its diskette was changed under it.
void DeleteTargetImage();

// When the copy command ends: both image files closed, the temporary file
// closed and deleted.
void CloseCopyFiles();

// Packing of one cylinder. PackCylinderBytes gives the record body (without
// its length word) and returns kImageStatusPacked, or kImageStatusPlain with
// the input copied when packing would not have saved anything.
uint8_t PackCylinderBytes(const uint8_t* in, size_t n, std::vector<uint8_t>& out);
// The same into `out`, which has room for n + 2 bytes: *size is the body's
// length when packed; with kImageStatusPlain the body is the input itself.
uint8_t PackCylinderInto(const uint8_t* in, size_t n, uint8_t* out, size_t* size);
// Unpacks n input bytes to out (room for limit bytes); *produced = bytes
// written. False when the input would unpack past limit or a run has no
// byte before it; nothing is written past limit.
bool UnpackCylinderBytes(const uint8_t* in, size_t n, uint8_t* out, size_t limit, size_t* produced);

// Numbered names: '?' stands for a digit of the running number, "/n" at the
// end gives the start number.
bool HasWildcard(const std::string& name);
uint32_t NameStartNumber(const std::string& name);
void ApplyNumber(std::string& name, uint32_t number);

// Creates and deletes the probe file in the directory of name; a missing
// path asks message 27 and creates it. False when the user declined, and
// (after message 31) when the directory takes no new file or the probe's
// name would be longer than DOS takes.
bool CheckTargetDirectory(const std::string& name);

// The description trailer of an open image file of `size` bytes: true and
// the text and the trailer's start offset when there is a valid one (length
// byte at most 80 and within the file behind the header).
bool ReadDescriptionTrailer(uint16_t handle, uint32_t size, std::string& text, uint32_t& trailer_start);

}  // namespace trevilon
