// FluxBoard: one drive on the cable of a flux board that speaks the
// Greaseweazle protocol over a USB serial line (/dev/ttyACMn), standing in
// for a virtual drive's medium.
//
// The board moves flux, not sectors: a track is read as one revolution and
// one sector's worth from wherever the disk is (every sector passes the head
// once) and decoded with the track codec; only the sectors that failed cost
// another revolution. A write of some sectors rewrites the whole track from
// the index out of its decoded form (read first when it is not at hand); a
// format writes the program's own IDs, gaps and fill. Both are read back and
// checked before they count as done.
//
// Both drives of the cable share one open board (BoardLink): the second unit
// named by --disk-b finds the link the first one opened. Only a tty that
// answers the board's information command as a board of this protocol is
// ever written to; one that says nothing within a second is refused.
//
// The board's lines: write protect on pin 28, disk change on pin 34 where the
// board reads it (older ones answer "bad pin": then a short read looks for
// index pulses, and none means no disk).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flux/flux.h"
#include "flux/mfm_track.h"
#include "machine/live_medium.h"
#include "realdrive/device_drive.h"
#include "realdrive/device_io.h"

namespace realdrive {

namespace gwp {
// Commands.
constexpr uint8_t kGetInfo = 0, kSeek = 2, kHead = 3, kSetParams = 4, kGetParams = 5, kMotor = 6, kReadFlux = 7,
                  kWriteFlux = 8, kGetFluxStatus = 9, kSelect = 12, kDeselect = 13, kSetBusType = 14, kSetPin = 15,
                  kReset = 16, kEraseFlux = 17, kGetPin = 20, kNoClickStep = 22;
// Acks.
constexpr uint8_t kOkay = 0, kBadCommand = 1, kNoIndex = 2, kNoTrack0 = 3, kFluxOverflow = 4, kFluxUnderflow = 5,
                  kWriteProtect = 6, kNoUnit = 7, kNoBus = 8, kBadUnit = 9, kBadPin = 10, kBadCylinder = 11;
constexpr uint8_t kBusIbmPc = 1;
constexpr uint8_t kPinWriteProtect = 28, kPinDiskChange = 34;
// USB identities.
constexpr uint16_t kVendor = 0x1209, kProduct = 0x4d69, kOldProduct = 0x0001;
}  // namespace gwp

// What GetInfo 0 says of the board.
struct BoardInfo {
  uint8_t fw_major = 0, fw_minor = 0, is_main_firmware = 0, max_cmd = 0;
  uint32_t sample_freq = 0;
  uint8_t hw_model = 0, hw_submodel = 0, usb_speed = 0, mcu_id = 0;
  uint16_t mcu_mhz = 0, mcu_sram_kb = 0, usb_buf_kb = 0;
};
bool ParseBoardInfo(const uint8_t* reply32, BoardInfo* out);

// The open connection to one board, shared by the units on its cable.
class BoardLink {
 public:
  // The link for the tty at `path` (symbolic links followed): the one
  // already open, else a new one, checked with GetInfo. Null with one line.
  static std::shared_ptr<BoardLink> Open(const std::string& path, DeviceIo& io, std::string* error);
  ~BoardLink();
  BoardLink(const BoardLink&) = delete;
  BoardLink& operator=(const BoardLink&) = delete;

  const BoardInfo& Info() const { return info_; }
  double SampleHz() const { return info_.sample_freq; }
  const std::string& Path() const { return path_; }

  // One command and its ack; `reply` bytes after it when the ack is okay.
  // The ack, or -1 when the link failed (nothing or garbage came back).
  int Command(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* reply = nullptr, size_t reply_size = 0,
              int timeout_ms = 3000);
  // Bytes up to and including a 0 (a flux stream); false on a link failure.
  bool ReadStream(std::vector<uint8_t>* out, int timeout_ms);
  bool Send(const uint8_t* p, size_t n);
  bool ReceiveExact(uint8_t* p, size_t n, int timeout_ms);

  // The unit the board has selected and its motor (state of the board
  // that the two units share); cylinder as each unit last sought.
  int selected = -1;
  bool motor[2] = {};
  int cylinder[2] = {-1, -1};
  int head = -1;
  uint64_t last_command_ns = 0;
  DeviceIo& io;

 private:
  BoardLink(DeviceIo& io, std::string path, int fd) : io(io), path_(std::move(path)), fd_(fd) {}
  bool Handshake(std::string* error);
  std::string path_;
  int fd_;
  BoardInfo info_;
  uint64_t key_ = 0;
  bool answered_ = false;
};

class FluxBoard : public DeviceDrive {
 public:
  // Unit 0 or 1 of the board behind `link`.
  FluxBoard(DeviceIo& io, std::shared_ptr<BoardLink> link, int unit, std::string path);
  ~FluxBoard() override;

  // Which drive is on the cable (a CMOS drive type), as the user says: it
  // sets the drive's speed, the rates a disk is looked for at and how a
  // 48 tpi disk is stepped. The speed measured at the first disk only checks
  // it. Before Start.
  void SetDriveType(uint8_t type) {
    drive_type_ = type;
    type_given_ = true;
  }
  // Bus type, a first look at the drive and its medium.
  bool Start(std::string* error);

  std::string Describe() const override;
  uint8_t DriveType() const override { return drive_type_; }
  machine::LiveState Poll() override;
  bool ReadTrack(const machine::LiveGeometry& geometry, uint8_t cylinder, uint8_t head, std::vector<uint8_t>* data,
                 std::vector<machine::LiveOutcome>* outcomes) override;
  machine::LiveOutcome WriteSectors(const machine::LiveGeometry& geometry, uint8_t cylinder, uint8_t head,
                                    uint8_t first, uint8_t count, const uint8_t* data, uint8_t* failed) override;
  machine::LiveOutcome FormatTrack(const machine::LiveGeometry& geometry, const machine::LiveFormat& format) override;
  void SetMessages(std::function<void(const std::string&)> say) override { say_ = std::move(say); }

  // Revolutions of flux the reads since the start asked the board for
  // (in units of one revolution), and how many track reads there were.
  double RevolutionsRead() const { return revolutions_read_; }
  unsigned TrackReads() const { return track_reads_; }

 private:
  struct Cached {
    flux::DecodedTrack track;
    uint16_t rate_kbps = 0;
    bool fresh = false;  // read back after a write: the next read may take it as it is
  };
  // Select, motor, seek to head position `pos`, head. The ack of the
  // first that failed, or okay.
  int Position(int pos, uint8_t head);
  int Ready();
  // Reads `revolutions` worth of flux at the head (and more when
  // overflowed); ack or -1.
  int ReadFlux(double revolutions, flux::Flux* out);
  // Decodes flux at a rate.
  flux::DecodedTrack Decode(const flux::Flux& f, uint16_t rate_kbps) const;
  // Writes one track's cells from the index; ack or -1.
  int WriteCells(const flux::BitCells& cells);
  // The track read afresh into the cache; the ack.
  int ReadInto(const machine::LiveGeometry& g, uint8_t cylinder, uint8_t head, Cached* c, bool retry_failed);
  machine::LiveOutcome AckOutcome(int ack) const;
  // What the disk in the drive is laid out as (cylinders 0 when unknown).
  machine::LiveGeometry LookAtMedium();
  bool Present(bool* changed);
  uint16_t Rpm() const;
  // Says once when the measured speed is not the given drive type's.
  void CheckSpeed();
  void Say(const std::string& line) const {
    if (say_) say_(line);
  }

  std::shared_ptr<BoardLink> link_;
  int unit_;
  std::string path_;
  uint8_t drive_type_ = 4;
  bool type_given_ = false;
  bool speed_said_ = false;
  bool has_change_pin_ = true;
  bool looked_ = false;
  double revolution_s_ = 0.2;  // as the index pulses say
  bool rpm_measured_ = false;
  machine::LiveState state_;
  uint64_t last_look_ns_ = 0;
  std::map<uint32_t, Cached> cache_;  // (cylinder, head) of the medium
  double revolutions_read_ = 0;
  unsigned track_reads_ = 0;
  std::function<void(const std::string&)> say_;
};

// Whether stat says this is a tty of a kind a board is reached as (USB
// serial, a pseudo-terminal, a serial port).
bool IsSerialTty(const FileInfo& info);

// The first board by USB identity in sysfs (under `root`): "/dev/ttyACMn",
// or "" when none is plugged in.
std::string FindBoardTty(DeviceIo& io, const std::string& root = "");

// The unit a new drive on this board's cable takes: 0, then 1; -1 when
// both are behind virtual drives already.
int NextFreeUnit(const BoardLink* link);

// The word --disk-a takes to mean the first board found.
constexpr const char* kBoardWord = "greaseweazle";

}  // namespace realdrive
