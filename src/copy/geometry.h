// Drives and geometry of the copy: which drive is the source and which the
// target (0 = A:, 1 = B:, 2 = image file), and the layout and data rate of
// each side as the controller layer needs them.
#pragma once
#include <cstdint>

namespace trevilon {

// `SourceDrive` and `TargetDrive` values.
constexpr uint8_t kDriveA = 0, kDriveB = 1, kImageFileDrive = 2;

struct GeometryState {
  uint8_t SourceDrive = 0;
  uint8_t TargetDrive = 0;
  uint8_t SourceSectors = 0;    // sectors per track
  uint8_t SourceCylinders = 0;
  uint8_t TargetSectors = 0;
  uint8_t TargetCylinders = 0;
  uint8_t SourceDataRate = 0;   // CCR code
  uint8_t TargetDataRate = 0;
  bool operator==(const GeometryState&) const = default;
};
inline GeometryState Geometry;
inline uint8_t& SourceDrive = Geometry.SourceDrive;
inline uint8_t& TargetDrive = Geometry.TargetDrive;
inline uint8_t& SourceSectors = Geometry.SourceSectors;
inline uint8_t& SourceCylinders = Geometry.SourceCylinders;
inline uint8_t& TargetSectors = Geometry.TargetSectors;
inline uint8_t& TargetCylinders = Geometry.TargetCylinders;
inline uint8_t& SourceDataRate = Geometry.SourceDataRate;
inline uint8_t& TargetDataRate = Geometry.TargetDataRate;

}  // namespace trevilon
