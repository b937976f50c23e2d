// SuperCard Pro flux images (.scp): read and write.
//
// ## Layout (all longwords little-endian, flux words big-endian)
//
//   0x00  "SCP"
//   0x03  version (major << 4 | minor); 0 when a footer is present, whose
//         own fields then say it
//   0x04  disk type (manufacturer << 4 | kind; 0x3n PC: 0 360K, 1 720K,
//         2 1.2M, 3 1.44M)
//   0x05  revolutions per track
//   0x06  first track, 0x07 last track (track = cylinder x 2 + head)
//   0x08  flags: bit 0 INDEX (each track starts at an index pulse), 1 TPI
//         (96 tpi drive), 2 RPM (360 rpm), 3 TYPE (normalised flux), 4 MODE
//         (read/write image: no checksum), 5 FOOTER, 6 extended (not a
//         floppy), 7 flux made by another tool than the card's own
//   0x09  bit cell width: 0 = 16 bits (the only width taken)
//   0x0A  heads: 0 both, 1 side 0 only, 2 side 1 only
//   0x0B  resolution: a tick is 25 ns x (value + 1)
//   0x0C  checksum: the byte sum of everything from 0x10 to the end of the
//         file (0 in read/write images)
//   0x10  168 track offsets from the file start (0 = no such track); older
//         files have fewer, a table ending where the first track begins.
//         An "EXTS" block of another tool may sit behind the table: it is
//         never read, the offsets lead past it.
//   track: "TRK", its number, then per revolution three longwords: index
//         time (ticks from one index pulse to the next), flux count, offset
//         of its data from the "TRK"; the data are 16-bit intervals, a 0
//         adding 65536 ticks to the next one. Revolutions follow each other
//         as the disk turned.
//   footer (when flag 5): offsets of six strings (drive manufacturer,
//         model, serial, creator, application, comments; each a u16 length,
//         the UTF-8 bytes and a 0), creation and modification time (signed
//         64-bit seconds), application, hardware and firmware versions,
//         format revision 0x16, and "FPCS" as the file's last four bytes.
//
// ## What this program writes
//
// Index-cued tracks (flag 0), 96 tpi for 80-cylinder disks, 360 rpm where
// the drive turns so, flag 7 (not the card's own software), a 16-bit cell
// width, 25 ns ticks, the checksum, and a footer naming the program; the
// header's version byte is then 0 as the format asks. Every track has the
// image's revolution count: a track read with fewer gets empty ones
// (index time and count 0), which readers skip.
//
// ## Reading
//
// Recognised by content ("SCP" and a sane header). A track's revolutions
// become one `Flux`, sampled at 40 MHz / (resolution + 1), with an index
// pulse at its start and at the end of each revolution. Trailing empty
// revolutions are dropped. A checksum that does not match, an offset or a
// count past the end of the file, a track header that is not "TRK" with its
// own number: refused with a one-line reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flux/flux.h"

namespace flux {

constexpr size_t kScpTrackSlots = 168;
constexpr double kScpBaseHz = 40e6;

namespace scpflag {
constexpr uint8_t kIndex = 0x01, kTpi96 = 0x02, kRpm360 = 0x04, kNormalised = 0x08, kReadWrite = 0x10,
                  kFooter = 0x20, kExtended = 0x40, kOtherTool = 0x80;
}

struct ScpImage {
  uint8_t version = 0;
  uint8_t disk_type = 0x33;
  uint8_t flags = 0;
  uint8_t heads = 0;
  uint8_t resolution = 0;
  // Slot `cylinder * 2 + head`; an empty Flux (no intervals) is no track.
  std::vector<Flux> tracks = std::vector<Flux>(kScpTrackSlots);
  std::string application;  // from the footer, when there is one
};

bool LooksLikeScp(const uint8_t* data, size_t size);
bool ReadScp(const std::vector<uint8_t>& file, ScpImage* out, std::string* error);

struct ScpWriteOptions {
  uint8_t disk_type = 0x33;
  bool tpi96 = true;
  bool rpm360 = false;
  int64_t time = 0;  // seconds since 1970 for the footer
};
// Each track's whole revolutions (between its index pulses) at 25 ns.
std::vector<uint8_t> WriteScp(const std::vector<Flux>& tracks, const ScpWriteOptions& options);

}  // namespace flux
