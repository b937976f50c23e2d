// Disk image files for the virtual drives.
//
//   raw (.img, .ima, any name but .imd): the sectors one after another,
//       cylinder by cylinder, head 0 then head 1, sectors 1..n of 512 bytes.
//       The geometry comes from the file size: the standard sizes from 160 KB
//       to 2.88 MB, the extra-sector layouts with one more sector per track
//       (400 KB, 800 KB, 1.28 MB, 1.52 MB, 2.96 MB) and the 21-sector
//       1.68 MB layout.
//   ImageDisk (.imd): an ASCII header ending in 0x1A, then per track a mode
//       byte (data rate and FM/MFM), cylinder, head (bit 7: a cylinder map
//       follows, bit 6: a head map follows), sector count, size code, the
//       sector numbering map, the optional maps, then one record per sector:
//       0 unavailable, 1 normal, 2 compressed (one byte for all), 3/4 the
//       same with a deleted data mark, 5/6 read with a data error, 7/8
//       deleted with a data error. It keeps sector order, data rates,
//       deleted marks and bad sectors. Mode 6 (an extension) stands for
//       1 Mbit/s MFM, which the published format has no value for.
//   archives (TeleDisk, CopyQM, CPCEMU and extended DSK, LDBS, CFI, QRST
//       and the rest libdsk reads): read and written by trevilon-dsk, a
//       child process running libdsk, run by the host (SetArchiveHelper);
//       its track stream (stream/track_stream.h) is checked as untrusted
//       input. A crash, a hang or garbage from it is an error
//       like any other malformed file.
//
// Loading builds tracks as a formatter would lay them out (Track::LayOut
// with ImageLayoutGap3 for the sector count). Every input is untrusted:
// a malformed file gives an error, never a crash or a read beyond it.
// Saving writes a temporary file next to the target and renames it over
// the target, so an interrupted save leaves the old file whole.
//
// The kind of a file comes from its content: "IMD " at the start is
// ImageDisk (so is any name ending in .imd), an SCP or HFE header a flux
// file (machine/flux_image.h), a known raw size is raw, and anything else
// is offered to the archive reader; a directory is a KryoFlux stream set.
// A new file takes its kind from its name: .imd ImageDisk, .scp and .hfe
// flux files, everything else raw.
//
//   flux files (.scp SuperCard Pro, .hfe HxC, KryoFlux stream sets): each
//       track decoded from its flux or bit cells, sectors at the places
//       they were found; SCP and HFE written back, KryoFlux sets read only.
//
// The codecs (bytes <-> medium) are raw_image.cpp, imd_image.cpp and
// archive_image.cpp; the file I/O is disk_formats.cpp.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/disk.h"

namespace machine {

enum class ImageKind { kRaw, kImd, kArchive, kScp, kHfe, kKryoFlux };

struct RawGeometry {
  uint8_t cylinders = 0;
  uint8_t heads = 0;
  uint8_t sectors = 0;  // per track, 512 bytes each
  FormFactor form = FormFactor::k35;
  uint8_t rate = kRate250;
  uint16_t rpm = 300;
  bool wide_tracks = false;  // 48 tpi 5.25-inch media: track k at position 2k

  uint32_t Bytes() const { return uint32_t(cylinders) * heads * sectors * 512; }
};

// The geometry of a raw image of `bytes` bytes, if it is one of the known sizes.
std::optional<RawGeometry> RawGeometryForSize(uint64_t bytes);
// The geometry a disk's contents have (highest cylinder, head and sector
// number among its 512-byte sectors), for saving it raw.
std::optional<RawGeometry> RawGeometryOfDisk(const Disk& disk);
// True when a raw image of that geometry keeps everything on the disk: every
// track holds exactly sectors 1..n of 512 bytes, readable, with normal data
// marks, and there is nothing outside the geometry.
bool RawHoldsExactly(const Disk& disk);

std::unique_ptr<Disk> DiskFromRaw(const std::vector<uint8_t>& bytes, std::string* error);
// Track (cylinder, head) of a raw image of geometry `g`, as DiskFromRaw
// builds it from the track's g.sectors x 512 bytes at `bytes`.
Track RawImageTrack(const RawGeometry& g, int cylinder, int head, const uint8_t* bytes);
// Sectors the disk lacks are written as zeros.
std::vector<uint8_t> DiskToRaw(const Disk& disk, const RawGeometry& geometry);

std::unique_ptr<Disk> DiskFromImd(const std::vector<uint8_t>& bytes, std::string* error);

// One track as a file numbers it (`cylinder` counts the medium's own tracks,
// 48 tpi ones included), before the medium it belongs to is known.
struct ImageTrack {
  uint8_t rate = kRate250;
  bool mfm = true;
  uint8_t cylinder = 0, head = 0;
  std::vector<Sector> sectors;  // physical order
  // 0: the sectors are laid out as a formatter would. Otherwise they keep
  // their id_cell and data_cell, counted on a revolution of this many cells
  // (a recording of the track), scaled to the medium's revolution.
  uint32_t revolution_cells = 0;
  // The speed of the drive that recorded it, when known (300 or 360); 0:
  // judged from the rates as for a sector image.
  uint16_t rpm = 0;
};
// The medium these tracks make (form factor, rotation speed and track
// positions judged from their rates and count), laid out as the loaders do.
std::unique_ptr<Disk> DiskFromImageTracks(std::vector<ImageTrack> tracks);

// What an archive is, as the helper reports it.
struct ArchiveInfo {
  std::string type;       // the libdsk driver name: "tele", "copyqm", "edsk", ...
  bool writable = false;  // libdsk writes this type back
};
// The helper's track stream (see archive_image.cpp) as a medium; every
// byte is checked, bounds and counts included.
std::unique_ptr<Disk> DiskFromArchiveStream(const std::vector<uint8_t>& bytes, ArchiveInfo* info,
                                            std::string* error);
// The disk as the stream the helper writes an archive of type `type` from.
std::vector<uint8_t> DiskToArchiveStream(const Disk& disk, const std::string& type);

// Runs the helper on an archive. `info` gets what the archive is.
std::unique_ptr<Disk> LoadArchive(const std::string& path, ArchiveInfo* info, std::string* error);
// Writes `disk` as an archive of `type` to `path`, atomically, once the
// written file has read back as the disk.
bool SaveArchive(const Disk& disk, const std::string& path, const std::string& type, std::string* error);
// The archive at `path` as an ImageDisk file `imd`, written by the helper.
bool ConvertArchiveToImd(const std::string& path, const std::string& imd, std::string* error);
// The type of the archive at `path` (from its last load when unchanged).
bool ArchiveInfoOf(const std::string& path, ArchiveInfo* info);

// One run of the helper: `ran` when it started and ended by itself with
// status 0, its standard output in `out`; else `missing` when there is no
// helper to run, or one line in `error` saying what went wrong.
struct HelperRun {
  bool ran = false;
  bool missing = false;
  std::vector<uint8_t> out;
  std::string error;
};
// Runs the helper with `args`, `input` on its standard input.
using ArchiveHelperRunner =
    std::function<HelperRun(const std::vector<std::string>& args, const std::vector<uint8_t>& input)>;
// The machine starts no process of its own: the host hands it the runner
// (host/helper_runner.h) at start-up. Without one, archives read as if the
// helper were not installed.
void SetArchiveHelper(ArchiveHelperRunner run);
// What LoadArchive says when there is no helper to run.
inline constexpr char kNoArchiveHelper[] =
    "needs trevilon-dsk to read image archives, and it is not installed beside the program";
std::vector<uint8_t> DiskToImd(const Disk& disk, const std::string& comment);

// By file name: ".imd" (any case) is ImageDisk, ".scp" and ".hfe" flux
// files, everything else raw.
ImageKind ImageKindForPath(const std::string& path);
// By content when the file exists (see above), else by name.
ImageKind ImageKindForFile(const std::string& path);

// Whether SaveDiskImage can write `disk` to `path` in the format the file
// there has without losing anything: always for ImageDisk; for raw when
// RawHoldsExactly; for an archive when libdsk writes its type and the disk
// has no mark that does not come back through libdsk (CRC errors, missing
// data, deleted marks). The caller saves as ImageDisk beside it otherwise.
bool CanSaveInPlace(const Disk& disk, const std::string& path);

// Reads an image file. A file that cannot be written is loaded write-protected.
std::unique_ptr<Disk> LoadDiskImage(const std::string& path, std::string* error);
// Writes `disk` to `path` atomically in the format of the file there (an
// archive in its own type), or for a new file the format its name asks for.
bool SaveDiskImage(const Disk& disk, const std::string& path, std::string* error);

// Writes `bytes` to `path` through a temporary file in the same directory
// and a rename. A symbolic link is written through: the file it leads to is
// replaced, beside itself, and the link stays.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
// A new file beside `path` with the permissions of the file it is to
// replace, for writing and renaming over it; its descriptor (the name in
// *temp), or -1 with *error set. The hidden beside files of the C: drive's
// (machine/hostfs.h), so that what a killed save left is cleared by the next.
int CreateFileBeside(const std::string& path, std::string* temp, std::string* error);
// The file a save of `path` replaces: the target of a symbolic link, else
// `path` itself.
std::string FileBehind(const std::string& path);

}  // namespace machine
