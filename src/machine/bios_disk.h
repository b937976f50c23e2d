// BIOS diskette services (INT 13h) for drives 0 and 1, done through the
// controller's ports as an AT BIOS does them, so they take disk time:
//   AH=00h reset (DOR reset pulse, the interrupt, four SENSE INTERRUPT
//          STATUS, SPECIFY), AH=01h status of the last operation,
//   AH=02h read, 03h write, 04h verify AL sectors from CH cylinder, CL
//          sector, DH head to or from ES:BX (one track at most; AL returns
//          the sectors done),
//   AH=08h drive parameters from the CMOS drive type, AH=15h drive type,
//   AH=16h change line status.
// Anything else answers "bad command". Before a transfer the motor is
// started, an active change line is answered with status 06h (media changed,
// after a seek clears the line; 80h when no disk clears it), the drive is
// recalibrated once, the data rate of the medium is found by READ ID and
// kept in the media state byte (bit 4: established, bits 7-6: rate, bit 5:
// double stepping of 40-track media in a 1.2 MB drive), and the head is moved
// to the cylinder. The motor stays on for the countdown the parameter table
// gives; the timer tick turns it off.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "platform/regs.h"

namespace machine {

// Every sector the BIOS and DOS services move.
constexpr uint32_t kSectorBytes = 512;

class Machine;

// Status codes in AH (and at 0040:0041).
namespace diskstatus {
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadCommand = 0x01;
constexpr uint8_t kAddressMark = 0x02;
constexpr uint8_t kWriteProtected = 0x03;
constexpr uint8_t kSectorNotFound = 0x04;
constexpr uint8_t kMediaChanged = 0x06;
constexpr uint8_t kDmaOverrun = 0x08;
constexpr uint8_t kDmaBoundary = 0x09;
constexpr uint8_t kCrc = 0x10;
constexpr uint8_t kController = 0x20;
constexpr uint8_t kSeekFailed = 0x40;
constexpr uint8_t kTimeout = 0x80;  // no disk, or the drive did not answer
}  // namespace diskstatus

// INT 13h functions (AH).
namespace diskfn {
constexpr uint8_t kReset = 0x00;
constexpr uint8_t kStatus = 0x01;
constexpr uint8_t kRead = 0x02;
constexpr uint8_t kWrite = 0x03;
constexpr uint8_t kVerify = 0x04;
constexpr uint8_t kParameters = 0x08;
constexpr uint8_t kDiskType = 0x15;
constexpr uint8_t kChangeLine = 0x16;
}  // namespace diskfn

class DisketteBios {
 public:
  explicit DisketteBios(Machine& m) : m_(m) {}
  void Install();
  void Service(platform::Regs& r);

  // Sectors per track and last cylinder of each CMOS drive type.
  static uint8_t SectorsPerTrack(uint8_t cmos_type);
  static uint8_t LastCylinder(uint8_t cmos_type);

 private:
  void Reset(platform::Regs& r);
  void Transfer(platform::Regs& r);
  bool SendByte(uint8_t v);
  bool ReadByte(uint8_t* v);
  bool Send(std::initializer_list<uint8_t> bytes);
  // Waits for the diskette interrupt (the BIOS handler's flag), up to the
  // time a BIOS allows; false on a time-out.
  bool WaitInterrupt();
  // SENSE INTERRUPT STATUS after a seek or recalibrate: false unless it ended
  // normally.
  bool SenseSeekEnd();
  void MotorOn(uint8_t drive);
  // The steps of a transfer; each gives a status (0 = go on).
  uint8_t CheckChangeLine(uint8_t drive);
  uint8_t Recalibrate(uint8_t drive);
  uint8_t EstablishMedia(uint8_t drive);
  // The data rate, and perpendicular recording at 1 Mbit/s for that drive.
  uint8_t SetRate(uint8_t drive, uint8_t rate);
  uint8_t SeekTo(uint8_t drive, uint8_t cylinder);
  // The reset of AH=00h, also after a time-out so that the controller
  // answers again; every drive is recalibrated before its next use.
  uint8_t ResetController();
  // Status of an ended READ/WRITE/VERIFY or READ ID from its ST0-ST2.
  static uint8_t StatusOf(const uint8_t* result);
  Machine& m_;
  uint8_t perpendicular_ = 0;  // drives set to perpendicular recording (PERPENDICULAR MODE D3-D0)
};

}  // namespace machine
