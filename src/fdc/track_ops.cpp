#include "fdc/track_ops.h"

#include "fdc/fdc_driver.h"

namespace trevilon {

bool FdcSpecify(uint8_t) { return true; }
void SelectDriveFormat(uint8_t) {}
void FdcSeek(uint8_t, uint8_t) {}
bool FdcRecalibrate(uint8_t) { return false; }
bool FdcReadId(uint8_t, uint8_t) { return false; }
void PrepareDrive(uint8_t, uint8_t, uint16_t, uint8_t) {}
void TransferCylinder(uint8_t, uint8_t) {}
void TransferTrack(uint8_t, uint8_t, uint8_t) {}
void ReadSector(uint8_t, uint8_t, uint8_t, uint8_t) {}
void ReadBootSector(uint8_t) {}
uint8_t DiskErrorCode() { return FdcStatus; }

}  // namespace trevilon
