// BIOS services: video mode, diskette reset and parameters, keyboard, and the
// BIOS data area (segment 0x0040).
#pragma once
#include <cstdint>

#include "platform/regs.h"

namespace platform::bios {

constexpr uint8_t kVideoInterrupt = 0x10;

constexpr uint16_t kDataSegment = 0x0040;
// Offsets in the BIOS data area that the program reads or keeps consistent.
constexpr uint16_t kMotorCountdown = 0x40;
constexpr uint16_t kTickCount = 0x6C;
constexpr uint16_t kMediaState = 0x90;       // drive 0; drive 1 at +1
constexpr uint8_t kMediaEstablished = 0x10;  // bit of a media state byte
constexpr uint16_t kCurrentCylinder = 0x94;  // drive 0; drive 1 at +1

uint8_t GetVideoMode();               // INT 10h AH=0Fh
void SetVideoMode(uint8_t mode);      // INT 10h AH=00h

struct DriveParameters {
  uint8_t bl = 0;  // CMOS drive type
  uint8_t cl = 0;  // sectors per track (bits 0-5) and cylinder high bits
  uint8_t ch = 0;
  uint8_t dl = 0;  // number of drives
  uint8_t dh = 0;
  bool carry = false;
};
DriveParameters GetDriveParameters(uint8_t drive);  // INT 13h AH=08h
void ResetDisketteSystem(uint8_t drive);            // INT 13h AH=00h

// INT 16h: AH=01h (a key waiting?) and AH=00h (take it: AL char, AH scan).
bool KeyAvailable();
uint16_t ReadKey();

}  // namespace platform::bios
