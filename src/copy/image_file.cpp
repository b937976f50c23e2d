#include "copy/image_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "config/message_numbers.h"
#include "config/messages.h"
#include "copy/disk_file_source.h"
#include "state/geometry_state.h"
#include "copy/source_analysis.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "platform/dos.h"
#include "platform/dos_limits.h"
#include "platform/memory.h"
#include "store/memory_manager.h"

namespace trevilon {

namespace {

constexpr uint8_t kOpenReadOnly = 0;
constexpr uint8_t kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2;
constexpr uint16_t kDosPathNotFound = 3;
constexpr uint16_t kDosAccessDenied = 5;
constexpr uint16_t kDosSharingViolation = 0x20;
constexpr uint16_t kDosInvalidDiskChange = 0x22;
constexpr uint16_t kLengthWordBytes = 2;
constexpr uint8_t kShortestRun = 3;
// Packed records pass through the work segment from offset 0; while a
// conversion writes, its cluster plan lies behind kClusterPlanOffset.
constexpr uint16_t kWorkSegmentBytes = uint16_t(kWorkSegmentParagraphs * 16);
uint16_t RecordScratchBytes() { return TrackStore.RelayoutFetch ? kClusterPlanOffset : kWorkSegmentBytes; }

// The bytes cylinder 0 must have by its own boot sector (at the start of
// `DmaBuffer`, `length` bytes of it there), with the extra sector of the
// extra-sector layout; 0 when the boot sector cannot be read from it.
uint32_t CylinderZeroBytes(uint16_t length) {
  if (length < kSectorBytes) return 0;
  return uint32_t(BootTrackSectors()) * 2 * kSectorBytes;
}

// A cylinder and its record pass through these on the host side, so that
// no cylinder allocates or clears memory of its own.
struct RecordBufferSet {
  std::array<uint8_t, kTrackBufferBytes> plain;
  std::array<uint8_t, kTrackBufferBytes + kLengthWordBytes> packed;
};
RecordBufferSet RecordBuffers;

uint32_t Position(uint16_t handle) {
  uint32_t pos = 0;
  platform::dos::Seek(handle, kSeekCurrent, 0, &pos);
  return pos;
}

// Exactly count bytes from the source image to seg:off, not past the records.
bool ReadExact(uint16_t seg, uint16_t off, uint16_t count) {
  if (!ImageFiles.SourceImageOpen) return false;
  if (uint64_t(Position(ImageFiles.SourceImage)) + count > ImageFiles.SourceRecordsEnd) return false;
  platform::dos::Result r = platform::dos::Read(ImageFiles.SourceImage, seg, off, count);
  return r.ok && r.value == count;
}

bool WriteExact(uint16_t seg, uint16_t off, uint16_t count) {
  if (!ImageFiles.TargetImageOpen) return false;
  platform::dos::Result r = platform::dos::Write(ImageFiles.TargetImage, seg, off, count);
  return r.ok && r.value == count;
}

bool ReadLengthWord(uint16_t* length) {
  if (!ReadExact(WorkSegment, 0, kLengthWordBytes)) return false;
  *length = platform::Peek16(WorkSegment, 0);
  return true;
}

}  // namespace

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
bool HasZeroByte(uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; }
uint64_t Word(const uint8_t* at) {
  uint64_t w;
  std::memcpy(&w, at, 8);
  return w;
}

// Copies the literal stretch from p on to out and returns where it ends: the
// first position before end whose byte is a marker or starts a run (in[end]
// must exist), or end. A pair is a run too short to fold and goes out as two
// literals either way, so the SSE2 loop passes over pairs and stops only at
// three equal bytes; the rest, near end, stops at pairs as well. out has room
// for end - p bytes; the SSE2 loop stores whole 16-byte blocks, which may put
// bytes behind the stretch that the packer's later output overwrites.
size_t CopyLiteralStretch(const uint8_t* in, size_t p, size_t end, uint8_t* out) {
  const size_t from = p;
#if defined(__SSE2__)
  const __m128i markers = _mm_set1_epi8(char(kPackMarker));
  while (p + 17 <= end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p + 1));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p + 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (p - from)), x);
    const __m128i three = _mm_and_si128(_mm_cmpeq_epi8(x, next), _mm_cmpeq_epi8(next, after));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, markers), three));
    if (hits != 0) return p + size_t(__builtin_ctz(unsigned(hits)));
    p += 16;
  }
#endif
  // Eight bytes at a time while none is a marker and none equals its
  // successor (a zero byte in x ^ markers or in x ^ next), then bytewise.
  const size_t rest = p;
  constexpr uint64_t kMarkers = kOnes * kPackMarker;
  while (p + 8 <= end) {
    const uint64_t x = Word(in + p);
    if (HasZeroByte(x ^ kMarkers) || HasZeroByte(x ^ Word(in + p + 1))) break;
    p += 8;
  }
  while (p < end && in[p] != kPackMarker && in[p + 1] != in[p]) ++p;
  std::memcpy(out + (rest - from), in + rest, p - rest);
  return p;
}

// How far in[from..] repeats `value`, counting at most `most` bytes.
size_t RepeatLength(const uint8_t* in, size_t from, uint8_t value, size_t most) {
  const uint64_t all = kOnes * value;
  size_t k = 0;
  while (k + 8 <= most && Word(in + from + k) == all) k += 8;
  while (k < most && in[from + k] == value) ++k;
  return k;
}

}  // namespace

uint8_t PackCylinderInto(const uint8_t* in, size_t n, uint8_t* o, size_t* packed_size) {
  *packed_size = 0;
  if (n == 0) return kImageStatusPlain;
  // The output is given up once it passes n bytes, and a step adds at most
  // two, so it never outgrows n + 2.
  size_t size = 0;
  size_t in_pos = 1;
  uint8_t current = in[0];
  for (;;) {
    // Fast path for the common case, literals that differ from the next
    // byte: emitted alone, with no run to fold. It stops before the last
    // input byte and when the output passes n (the cylinder goes plain).
    const size_t from = in_pos - 1;
    const size_t p = CopyLiteralStretch(in, from, from + std::min(n - 1 - from, n + 1 - size), o + size);
    size += p - from;
    current = in[p];
    in_pos = p + 1;
    if (size > n) break;
    unsigned run = 0;
    uint8_t look;
    if (current != kPackMarker) {
      // A run of a plain byte: counted in one go, with the limits the
      // bytewise loop below would stop at (255, the input, the output).
      const size_t q = in_pos;
      const size_t limit = std::min({size_t(kPackLongestRun), n - q + 1, n - size + 1});
      const size_t k = 1 + RepeatLength(in, q, current, limit - 1);
      look = q + k - 1 < n ? in[q + k - 1] : uint8_t(0);
      in_pos = q + k;
      std::memset(o + size, current, k);
      size += k;
      run = unsigned(k);
    } else {
      do {
        // The look-ahead reads one byte past the input; it is never emitted.
        look = in_pos < n ? in[in_pos] : uint8_t(0);
        ++in_pos;
        o[size++] = current;
        ++run;
        if (current == kPackMarker) {
          o[size++] = 0x00;
          run = 0;
        }
      } while (look == current && in_pos <= n && size <= n && run < kPackLongestRun);
    }
    if (run >= kShortestRun) {
      size -= run;
      o[size++] = current;
      o[size++] = kPackMarker;
      o[size++] = uint8_t(run);
    }
    current = look;
    if (in_pos > n) {
      *packed_size = size;
      return kImageStatusPacked;
    }
    if (size > n) break;
  }
  return kImageStatusPlain;
}

uint8_t PackCylinderBytes(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  out.resize(n + kLengthWordBytes);
  size_t size = 0;
  const uint8_t status = PackCylinderInto(in, n, out.data(), &size);
  if (status == kImageStatusPacked) out.resize(size);
  else out.assign(in, in + n);
  return status;
}

bool UnpackCylinderBytes(const uint8_t* in, size_t n, uint8_t* out, size_t limit, size_t* produced) {
  size_t o = 0;
  *produced = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    if (b != kPackMarker) {
      if (o >= limit) return false;
      out[o++] = b;
      continue;
    }
    if (i + 1 >= n) return false;  // a marker without its count
    uint8_t k = in[++i];
    if (k == 0) {
      if (o >= limit) return false;
      out[o++] = kPackMarker;
      continue;
    }
    if (i < 2) return false;  // a run with no byte before it
    uint8_t x = in[i - 2];
    size_t more = size_t(k) - 1;
    if (o + more > limit) return false;
    std::fill(out + o, out + o + more, x);
    o += more;
  }
  *produced = o;
  return true;
}

uint8_t OpenSourceImage(const std::string& name) {
  CloseSourceImage();
  platform::dos::Result r = platform::dos::Open(name, kOpenReadOnly);
  if (!r.ok) return kImageNotReadable;
  ImageFiles.SourceImage = r.value;
  ImageFiles.SourceImageOpen = 1;
  uint32_t size = 0;
  platform::dos::Seek(ImageFiles.SourceImage, kSeekEnd, 0, &size);
  platform::dos::Seek(ImageFiles.SourceImage, kSeekStart, 0);
  ImageFiles.SourceRecordsEnd = size;
  ImageFiles.SourceKind = kSourcePackedImage;
  if (!ReadExact(WorkSegment, 0, kImageHeaderBytes)) return kImageCorrupt;
  platform::ReadMemory(WorkSegment, 0, &ImageHeader, kImageHeaderBytes);
  // No cylinder statuses: a raw image, an ImageDisk file or an archive.
  if (!StatusesValid()) return OpenOtherDiskFile(name, size);
  // Cylinder 0 holds the boot sector that gives the geometry: an image
  // without it is no disk (and its first record would be taken for it).
  if (CylinderStatus[0] == kImageStatusUnused) return kImageCorrupt;
  if (ImageFlags & ImageFlagDescription) {
    std::string text;
    uint32_t start = size;
    if (ReadDescriptionTrailer(ImageFiles.SourceImage, size, text, start)) ImageFiles.SourceRecordsEnd = start;
  }
  platform::dos::Seek(ImageFiles.SourceImage, kSeekStart, kImageHeaderBytes);
  return kImageOk;
}

void CloseSourceImage() {
  if (ImageFiles.SourceImageOpen) platform::dos::Close(ImageFiles.SourceImage);
  ImageFiles.SourceImageOpen = 0;
  DeleteConvertedSource();
}

bool ReadImageCylinder(uint8_t cylinder) {
  ImageFiles.ImageCylinderLength = 0;
  if (cylinder >= kImageCylinders) return false;
  // Before the geometry is known (cylinder 0) the track buffer is the limit.
  bool known = cylinder > 0 && CylinderBytes != 0;
  size_t limit = known ? CylinderBytes : kTrackBufferBytes;
  if (limit > kTrackBufferBytes) return false;
  if (ImageFiles.SourceKind == kSourceImageDisk) return ReadImageDiskCylinder(cylinder, true);
  if (!(ImageFlags & ImageFlagPacked) || ImageFiles.SourceKind == kSourceRawImage) {
    if (CylinderBytes == 0 || CylinderBytes > kTrackBufferBytes || !ReadExact(DmaBuffer, 0, CylinderBytes))
      return false;
    ImageFiles.ImageCylinderLength = CylinderBytes;
    return true;
  }
  uint16_t length = 0;
  if (!ReadLengthWord(&length) || length == 0) return false;
  if (CylinderStatus[cylinder] < kImageStatusPacked) {
    if (length > limit || (known && length != limit)) return false;
    if (!ReadExact(DmaBuffer, 0, length)) return false;
    if (!known && CylinderZeroBytes(length) != length) return false;
    ImageFiles.ImageCylinderLength = length;
    return true;
  }
  // A packed record is at most two bytes longer than its cylinder.
  if (length > limit + kLengthWordBytes || length > RecordScratchBytes()) return false;
  if (!ReadExact(WorkSegment, 0, length)) return false;
  uint8_t* const packed = RecordBuffers.packed.data();
  uint8_t* const plain = RecordBuffers.plain.data();
  platform::ReadMemory(WorkSegment, 0, packed, length);
  size_t produced = 0;
  if (!UnpackCylinderBytes(packed, length, plain, limit, &produced)) return false;
  if (produced == 0 || (known && produced != limit)) return false;
  platform::WriteMemory(DmaBuffer, 0, plain, produced);
  // Cylinder 0 must be as long as its boot sector says: nothing of an
  // earlier cylinder may stand in for the rest.
  if (!known && CylinderZeroBytes(uint16_t(produced)) != produced) return false;
  ImageFiles.ImageCylinderLength = uint16_t(produced);
  return true;
}

bool SkipImageCylinder() {
  if (!ImageFiles.SourceImageOpen) return false;
  if (ImageFiles.SourceKind == kSourceImageDisk) return SkipImageDiskCylinder();
  uint32_t skip = CylinderBytes;
  if ((ImageFlags & ImageFlagPacked) && ImageFiles.SourceKind != kSourceRawImage) {
    uint16_t length = 0;
    if (!ReadLengthWord(&length)) return false;
    skip = length;
  }
  uint32_t pos = Position(ImageFiles.SourceImage);
  if (uint64_t(pos) + skip > ImageFiles.SourceRecordsEnd) return false;
  return platform::dos::Seek(ImageFiles.SourceImage, kSeekStart, int32_t(pos + skip)).ok;
}

bool ReadImageBlock(uint16_t off, uint16_t count) {
  if (uint32_t(off) + count > kTrackBufferBytes) return false;
  return ReadExact(DmaBuffer, off, count);
}

bool NamesDevice(const std::string& name) {
  const size_t cut = name.find_last_of("\\/:");
  std::string base = name.substr(cut == std::string::npos ? 0 : cut + 1);
  base = base.substr(0, base.find('.'));
  for (char& ch : base)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  if (base == "CON" || base == "NUL" || base == "PRN" || base == "AUX" || base == "CLOCK$") return true;
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

bool TargetIsHeld(const std::string& name) {
  platform::dos::Result r = platform::dos::Open(name, platform::dos::kOpenWrite);
  if (r.ok) platform::dos::Close(r.value);
  return !r.ok && r.error == kDosSharingViolation;
}

bool CreateTargetImage(const std::string& name) {
  CloseTargetImage();
  if (name.empty() || NamesDevice(name)) return false;
  platform::dos::Result r = platform::dos::Create(name);
  if (!r.ok) return false;
  ImageFiles.TargetImage = r.value;
  ImageFiles.TargetImageOpen = 1;
  ImageFiles.TargetImageName = name;
  ImageFiles.TargetDiskChanged = false;
  return true;
}

bool WriteImageHeader() {
  if (!ImageFiles.TargetImageOpen) return false;
  if (!platform::dos::Seek(ImageFiles.TargetImage, kSeekStart, 0).ok) return false;
  platform::WriteMemory(WorkSegment, 0, &ImageHeader, kImageHeaderBytes);
  return WriteExact(WorkSegment, 0, kImageHeaderBytes);
}

bool WriteImageCylinder(uint8_t cylinder) {
  uint32_t t = uint32_t(TargetSectors) * 2 * kSectorBytes;
  if (cylinder >= kImageCylinders || t == 0 || t > kTrackBufferBytes || !ImageFiles.TargetImageOpen) return false;
  uint8_t* const in = RecordBuffers.plain.data();
  uint8_t* const body = RecordBuffers.packed.data();
  platform::ReadMemory(SpareBuffer, 0, in, t);
  size_t packed_size = 0;
  uint8_t status = PackCylinderInto(in, t, body, &packed_size);
  CylinderStatus[cylinder] = status;
  uint16_t length = uint16_t(status == kImageStatusPlain ? t : packed_size);
  platform::Poke16(WorkSegment, 0, length);
  // A plain record is the cylinder as it is: its length word, then the
  // cylinder straight from SpareBuffer (DOS gathers the two writes).
  if (status == kImageStatusPlain)
    return WriteExact(WorkSegment, 0, kLengthWordBytes) && WriteExact(SpareBuffer, 0, uint16_t(t));
  // Length word and packed body through the scratch area, in as few writes
  // as fit: one, unless a conversion's plan leaves less room than the record.
  size_t done = 0, total = size_t(length) + kLengthWordBytes;
  uint16_t scratch = RecordScratchBytes();
  while (done < total) {
    uint16_t start = done == 0 ? kLengthWordBytes : 0;
    size_t part = std::min<size_t>(total - done, scratch) - start;
    platform::WriteMemory(WorkSegment, start, body + (done == 0 ? 0 : done - kLengthWordBytes), part);
    if (!WriteExact(WorkSegment, 0, uint16_t(start + part))) return false;
    done += start + part;
  }
  return true;
}

bool CloseTargetImage() {
  if (!ImageFiles.TargetImageOpen) return true;
  const platform::dos::Result r = platform::dos::Close(ImageFiles.TargetImage);
  ImageFiles.TargetImageOpen = 0;
  if (r.ok) ImageFiles.TargetImageName.clear();
  ImageFiles.TargetDiskChanged = !r.ok && r.error == kDosInvalidDiskChange;
  return r.ok;
}

void DeleteTargetImage() {
  // The name is that of a target not finished (an open one, or one whose
  // close failed); a finished target has none and is kept.
  const std::string name = ImageFiles.TargetImageName;
  CloseTargetImage();
  // A close that fails because the diskette was changed has lost the disk
  // the file was on: the name now belongs to whatever is in the drive.
  if (name.empty() || ImageFiles.TargetDiskChanged) return;
  platform::dos::Delete(name);
  ImageFiles.TargetImageName.clear();
}

void CloseCopyFiles() {
  CloseSourceImage();
  CloseTargetImage();
  DeleteTempFile();
}

bool HasWildcard(const std::string& name) { return name.find('?') != std::string::npos; }

uint32_t NameStartNumber(const std::string& name) {
  std::string digits;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '/') continue;
    for (size_t j = i + 1; j < name.size() && name[j] >= '0' && name[j] <= '9'; ++j) digits += name[j];
  }
  if (digits.empty()) return 1;
  uint64_t value = 0;
  for (char d : digits) {
    value = value * 10 + uint64_t(d - '0');
    if (value > 0x7FFFFFFF) return 1;  // not a valid number
  }
  return uint32_t(value);
}

void ApplyNumber(std::string& name, uint32_t number) {
  if (!HasWildcard(name)) return;
  std::string digits = std::to_string(number);
  size_t next = digits.size();
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] != '?') continue;
    name[i] = next > 0 ? digits[--next] : '0';
  }
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.resize(slash);
}

bool CheckTargetDirectory(const std::string& name) {
  size_t cut = name.find_last_of("\\:");
  std::string dir = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
  std::string probe = dir + kProbeFileName;
  // A directory the probe cannot be named in cannot be checked, and one
  // that takes no new file could take the image only by cutting an old
  // one in place, where a run that ends early tears it: both refused
  // before anything is read.
  if (probe.size() > platform::dos::kPathChars) {
    ImageFiles.ProbeResult = platform::dos::kErrorPathNotFound;
    ShowDiskError(msg::kTargetImageNotCreated);
    return false;
  }
  platform::dos::Result r = platform::dos::Create(probe);
  if (!r.ok && r.error == kDosAccessDenied) {
    ImageFiles.ProbeResult = r.error;
    ShowDiskError(msg::kTargetImageNotCreated);
    return false;
  }
  bool result = true;
  if (!r.ok && r.error == kDosPathNotFound) {
    if (AskUser(MessageText(msg::kCreateDirectoryQuestion), prompt::kConfirm | prompt::kCancel) == 1) {
      for (size_t i = dir.find('\\'); i != std::string::npos; i = dir.find('\\', i + 1))
        platform::dos::MakeDirectory(dir.substr(0, i));
    } else {
      result = false;
    }
  }
  if (r.ok) {
    platform::dos::Close(r.value);
    platform::dos::Delete(probe);
  }
  ImageFiles.ProbeResult = r.ok ? 0 : r.error;
  return result;
}

bool ReadDescriptionTrailer(uint16_t handle, uint32_t size, std::string& text, uint32_t& trailer_start) {
  if (size <= kImageHeaderBytes) return false;
  uint32_t tail = std::min<uint32_t>(size - kImageHeaderBytes, kDescriptionLimit + 1);
  if (!platform::dos::Seek(handle, kSeekStart, int32_t(size - tail)).ok) return false;
  platform::dos::Result r = platform::dos::Read(handle, WorkSegment, 0, uint16_t(tail));
  if (!r.ok || r.value != tail) return false;
  uint8_t length = platform::Peek8(WorkSegment, uint16_t(tail - 1));
  if (length > kDescriptionLimit || uint32_t(length) + 1 > tail) return false;
  text.resize(length);
  platform::ReadMemory(WorkSegment, uint16_t(tail - 1 - length), text.data(), length);
  trailer_start = size - length - 1;
  return true;
}

}  // namespace trevilon
