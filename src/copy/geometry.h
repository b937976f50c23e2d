// Drives and geometry of the copy: which drive is the source and which the
// target (0 = A:, 1 = B:, 2 = image file).
#pragma once
#include <cstdint>

namespace trevilon {

struct GeometryState {
  uint8_t SourceDrive = 0;
  uint8_t TargetDrive = 0;
};
inline GeometryState Geometry;
inline uint8_t& SourceDrive = Geometry.SourceDrive;
inline uint8_t& TargetDrive = Geometry.TargetDrive;

}  // namespace trevilon
