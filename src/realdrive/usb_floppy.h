// UsbFloppy: a USB diskette drive (UFI, or any USB mass-storage device the
// kernel shows as a small removable SCSI disk) standing in for a virtual
// drive's medium, driven with SCSI commands through SG_IO on the block
// device.
//
// Commands (operation codes):
//   TEST UNIT READY         00h  medium in and ready; the sense says why not
//   REQUEST SENSE           03h  (not sent: the kernel fetches the sense itself)
//   FORMAT UNIT             04h  one track, UFI form: defect list header with
//                                FOV, DCRT, SingleTrack and the side, then one
//                                format descriptor (blocks, block length)
//   INQUIRY                 12h  vendor and product for the user
//   MODE SENSE(6)           1Ah  fallback for the write-protect bit
//   READ FORMAT CAPACITIES  23h  the formats the drive can lay down
//   READ CAPACITY(10)       25h  blocks of the medium in the drive: its geometry
//   READ(10)                28h  a whole track, or one sector when retrying
//   WRITE(10)               2Ah  one run of sectors
//   MODE SENSE(10)          5Ah  the write-protect bit (device-specific byte bit 7)
//
// Sense keys / additional sense codes it tells apart:
//   2 NOT READY      3Ah no medium, 04h/01h becoming ready (sent again for
//                    about 5 s), 04h/00h (sent again for about 1 s)
//   3 MEDIUM ERROR   11h unrecovered read error (data CRC), 10h ID CRC,
//                    12h no address mark, 14h record not found, 16h no sync
//   5 ILLEGAL REQUEST 20h invalid command (QEMU's answer to READ FORMAT
//                    CAPACITIES)
//   6 UNIT ATTENTION 28h medium may have changed, 3Ah medium removed
//   7 DATA PROTECT   27h write protected
//
// A transfer that finds the medium gone or changed (a unit attention, NOT
// READY 3Ah), or a drive that stays not ready, is kNoMedium, with one line
// to the message sink until the next medium.
//
// A USB drive lays out only the formats it lists, in its own interleave and
// with its own fill byte; every other layout is refused before anything is
// sent. Poll sends one TEST UNIT READY; capacity and write protect are asked
// again only after a change.
//
// Unplugged, SG_IO fails with ENODEV (the kernel's answer once the disk is
// deleted; ENXIO counts too). Before that, commands come back lost by the
// transport (EIO, or a host status such as DID_ERROR or DID_NO_CONNECT):
// such a command is sent again a few times, 200 ms apart, and each time the
// path and the SCSI device's state in sysfs say whether the drive is going
// away (the name gone or another's, the state "cancel" or "deleted", or no
// state at all). Gone, the descriptor is closed at once, so that the kernel frees the
// disk's name and gives it to the drive when it comes back, and the drive
// reports no medium. Each poll then looks at the path (one stat); a block
// device there goes through the checks of OpenRealDrive and is opened and
// started as a fresh drive, with a change. One line for each of these goes
// to the message sink (standard error).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/live_medium.h"
#include "realdrive/device_drive.h"
#include "realdrive/device_io.h"

namespace realdrive {

namespace scsi {
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kReadFormatCapacities = 0x23;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kModeSense10 = 0x5A;

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;

// Sense keys.
constexpr uint8_t kNoSense = 0x0;
constexpr uint8_t kNotReady = 0x2;
constexpr uint8_t kMediumError = 0x3;
constexpr uint8_t kHardwareError = 0x4;
constexpr uint8_t kIllegalRequest = 0x5;
constexpr uint8_t kUnitAttention = 0x6;
constexpr uint8_t kDataProtect = 0x7;
constexpr uint8_t kAbortedCommand = 0xB;

// Additional sense codes.
constexpr uint8_t kAscBecomingReady = 0x04;  // NOT READY: logical unit not ready, ...
constexpr uint8_t kAscqBecomingReady = 0x01;  // ... in process of becoming ready
constexpr uint8_t kAscIdCrc = 0x10;
constexpr uint8_t kAscUnrecoveredRead = 0x11;
constexpr uint8_t kAscNoAddressMark = 0x12;
constexpr uint8_t kAscRecordNotFound = 0x14;
constexpr uint8_t kAscNoSync = 0x16;
constexpr uint8_t kAscInvalidCommand = 0x20;
constexpr uint8_t kAscWriteProtected = 0x27;
constexpr uint8_t kAscMediumChanged = 0x28;
constexpr uint8_t kAscNoMedium = 0x3A;

// FORMAT UNIT CDB byte 1: FmtData, CmpList, defect list format 7.
constexpr uint8_t kFormatDataCmpList = 0x17;
// Defect list header byte 1.
constexpr uint8_t kFormatFov = 0x80;
constexpr uint8_t kFormatDcrt = 0x20;
constexpr uint8_t kFormatSingleTrack = 0x10;

constexpr uint32_t kBlockSize = 512;
}  // namespace scsi

// What a sense buffer says.
struct Sense {
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  bool info_valid = false;  // `info` holds the LBA the error was at
  uint32_t info = 0;
  bool operator==(const Sense&) const = default;
};
// Fixed (70h/71h) and descriptor (72h/73h) formats; all zero when empty.
Sense ParseSense(const std::vector<uint8_t>& bytes);
// The outcome a sector gets for this sense.
machine::LiveOutcome OutcomeOfSense(const Sense& sense);

// A format a drive lists in READ FORMAT CAPACITIES.
struct FormatCapacity {
  uint32_t blocks = 0;
  uint32_t block_length = 0;
  bool operator==(const FormatCapacity&) const = default;
};

// The geometry of a medium of `blocks` blocks of 512 bytes; cylinders 0
// when a USB drive reads no such diskette.
machine::LiveGeometry UsbGeometryOfCapacity(uint32_t blocks, uint32_t block_length);

class UsbFloppy : public DeviceDrive {
 public:
  // `fd` is open on the block device (O_RDWR, or O_RDONLY when `read_only`:
  // then a writable disk put in later has the drive opened again for
  // writing); the object closes it.
  UsbFloppy(DeviceIo& io, std::string path, int fd, bool read_only);
  ~UsbFloppy() override;
  UsbFloppy(const UsbFloppy&) = delete;
  UsbFloppy& operator=(const UsbFloppy&) = delete;

  // INQUIRY, READ FORMAT CAPACITIES and the medium's state. False (with
  // one line in *error) when the device does not answer as a drive.
  bool Start(std::string* error);

  std::string Describe() const override;
  uint8_t DriveType() const override { return drive_type_; }
  machine::LiveState Poll() override;
  bool ReadTrack(const machine::LiveGeometry& geometry, uint8_t cylinder, uint8_t head, std::vector<uint8_t>* data,
                 std::vector<machine::LiveOutcome>* outcomes) override;
  machine::LiveOutcome WriteSectors(const machine::LiveGeometry& geometry, uint8_t cylinder, uint8_t head,
                                    uint8_t first, uint8_t count, const uint8_t* data, uint8_t* failed) override;
  machine::LiveOutcome FormatTrack(const machine::LiveGeometry& geometry, const machine::LiveFormat& format) override;

  // The formats the drive can lay down (assumed 720 KB and 1.44 MB when it
  // does not say).
  const std::vector<FormatCapacity>& Formattable() const { return formattable_; }
  bool FormatListFromDrive() const { return list_from_drive_; }

  // The device went away and nothing has been taken up at the path since.
  bool Unplugged() const { return unplugged_; }
  // Where the lines about an unplug and a replug go (standard error).
  void SetMessages(std::function<void(const std::string&)> say) override { say_ = std::move(say); }

 private:
  struct Result {
    bool ok = false;
    int error = 0;  // errno of SG_IO
    int resid = 0;  // bytes the device did not move
    Sense sense;
  };
  Result Command(const std::vector<uint8_t>& cdb, ScsiDirection direction, uint8_t* data, uint32_t length,
                 uint32_t timeout_ms = 20000);
  // TEST UNIT READY, through unit attentions and "becoming ready".
  bool Ready(bool* changed);
  void ReadMedium();
  void ReadFormatCapacities();
  void ReopenForWriting();
  static bool TransportLost(const ScsiReply& reply);
  bool Vanished(const ScsiReply& reply);
  void LetGo();
  machine::LiveState PollUnplugged();
  bool TakeUpAgain();
  void Refuse(const std::string& error);
  std::string Name() const;
  bool ReadBlocks(uint32_t lba, uint32_t count, uint8_t* data, Result* result);
  machine::LiveOutcome OutcomeOf(const Result& r);
  // One line to the message sink about what a transfer found, once until
  // the next medium.
  void TellOnce(const std::string& what);

  std::string path_;
  int fd_;
  bool read_only_;
  FileInfo device_;  // what the descriptor was open on, when opened read-only
  std::string vendor_, product_;
  uint8_t drive_type_ = 4;
  std::vector<FormatCapacity> formattable_;
  bool list_from_drive_ = false;
  bool list_refused_ = false;  // READ FORMAT CAPACITIES is an invalid command here
  machine::LiveState state_;
  bool change_pending_ = false;   // a unit attention seen outside Poll
  bool refresh_pending_ = false;  // the medium's layout may differ after a format
  bool large_medium_ = false;     // the medium in is far larger than a diskette
  bool started_ = false;
  bool unplugged_ = false;        // no descriptor: the device went away
  std::string refusal_;           // the last refusal said of what is at the path now
  bool told_ = false;             // a transfer's trouble with this medium was said
  std::function<void(const std::string&)> say_;
};

}  // namespace realdrive
