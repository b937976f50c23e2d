// The copy geometry: which drive is the source and which the target
// (0 = A:, 1 = B:, 2 = image file), the shape of each side as the
// controller layer and the store need it, the source's file system as the
// analysis found it, and the volume label and serial number shown beside
// the drives. AnalyseSource fills it once per source; everything later in
// a copy reads it by these names.
#pragma once
#include <cstdint>
#include <string>

namespace trevilon {

// `SourceDrive` and `TargetDrive` values.
constexpr uint8_t kDriveA = 0, kDriveB = 1, kImageFileDrive = 2;

// The status table has one byte per cylinder 0 to 84.
constexpr uint8_t kMaxCylinders = 85;
// Sectors per track the boot sector may claim (one more with the extra sector).
constexpr uint8_t kMaxBootSectors = 40;
// Every sector the program reads or writes.
constexpr uint16_t kSectorBytes = 512;

struct GeometryState {
  uint8_t SourceDrive = 0;
  uint8_t TargetDrive = 0;
  uint8_t SourceSectors = 0;  // per track, extra sector included
  uint8_t SourceCylinders = 0;
  uint16_t SourceTrackBytes = 0;
  uint8_t TargetSectors = 0;
  uint8_t TargetCylinders = 0;
  uint16_t TargetTrackBytes = 0;
  uint32_t TargetCapacity = 0;
  uint8_t SourceDataRate = 0;  // CCR code
  uint8_t TargetDataRate = 0;
  // The source's FAT12 file system (cluster size and data start: track_store.h).
  uint16_t SourceFatSectors = 0;
  uint16_t SourceRootSectors = 0;
  uint16_t HighestCluster = 0;
  uint8_t RootEntriesInUse = 0;
  // What the information lines show.
  uint8_t SourceHasSerial = 0;
  uint32_t VolumeSerial = 0;
  std::string VolumeLabel;
  bool operator==(const GeometryState&) const = default;
};
inline GeometryState Geometry;
inline uint8_t& SourceDrive = Geometry.SourceDrive;
inline uint8_t& TargetDrive = Geometry.TargetDrive;
inline uint8_t& SourceSectors = Geometry.SourceSectors;
inline uint8_t& SourceCylinders = Geometry.SourceCylinders;
inline uint16_t& SourceTrackBytes = Geometry.SourceTrackBytes;
inline uint8_t& TargetSectors = Geometry.TargetSectors;
inline uint8_t& TargetCylinders = Geometry.TargetCylinders;
inline uint16_t& TargetTrackBytes = Geometry.TargetTrackBytes;
inline uint32_t& TargetCapacity = Geometry.TargetCapacity;
inline uint8_t& SourceDataRate = Geometry.SourceDataRate;
inline uint8_t& TargetDataRate = Geometry.TargetDataRate;
inline uint16_t& SourceFatSectors = Geometry.SourceFatSectors;
inline uint16_t& SourceRootSectors = Geometry.SourceRootSectors;
inline uint16_t& HighestCluster = Geometry.HighestCluster;
inline uint8_t& SourceHasSerial = Geometry.SourceHasSerial;
inline uint32_t& VolumeSerial = Geometry.VolumeSerial;
inline std::string& VolumeLabel = Geometry.VolumeLabel;

}  // namespace trevilon
