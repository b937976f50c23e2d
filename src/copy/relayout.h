// File-system re-layout: rebuilds the FAT12 file system of the image in the
// track store for another standard format (a conversion copy).
//
// Every file and directory gets a new contiguous run of target clusters; the
// directory entries (with "." and "..") get the new numbers in place in the
// store, a new boot sector BPB, two new FATs and a compacted root directory
// form the new system area, and `ClusterPlan` lists the source clusters in
// target order for FetchCylinder (re-layout mode) to lay down during every
// write pass. The plan is saved in the store behind the data.
//
// Use: after the read pass, with the target geometry (`TargetSectors`,
// `TargetCylinders`, `TargetBpb`, `TargetDataStart`) and the source's
// (`SourceSectors`, `SourceCylinders`, `SourceDataStart`,
// `SourceClusterSectors`) set by the analysis:
//   if (!RelayoutFileSystem()) stop;   // message 36 (or 33) shown
// then every write pass: RewindStore(), RestoreClusterPlan(), FetchCylinder...
//
// The source is walked twice: once to judge it, once to rewrite it. A
// directory loop, a cross-linked chain, a chain that does not match its
// file's size, a cluster outside the file system, more root entries than the
// target holds, more than 8,448 plan words or more clusters than the target
// has refuse the copy with message 36 before the store is touched.
#pragma once
#include <cstdint>

namespace trevilon {

// Offsets in `DmaBuffer`: the source's first FAT, and the new FAT.
constexpr uint16_t kSourceFatOffset = 0;
constexpr uint16_t kNewFatOffset = 10000;
constexpr uint16_t kFat12EndOfChain = 0xFF8;
constexpr uint8_t kMaxDirectoryDepth = 32;

struct RelayoutState {
  uint16_t NextFreeCluster = 2;   // next target cluster to give out
  uint8_t DirectoryDepth = 0;
  uint16_t SourceFatBytes = 0;
  uint16_t RootDirSectors = 0;   // the image's root directory, as its boot sector gives it
  uint16_t SourceRootStart = 0;   // image sector of the root directory
  uint16_t LastSourceCluster = 0; // highest cluster the source geometry holds
  uint16_t RootEntriesCounted = 0; // root entries the walk has met
  uint8_t Writing = 0;            // second walk: write to the store
  uint8_t Refused = 0;
  uint8_t ClusterSeen[4096 / 8] = {};
  bool operator==(const RelayoutState&) const = default;
};
inline RelayoutState Relayout;

// False when the copy cannot be converted: message 36 (data that cannot be
// laid out or does not fit) or 33 (the store failed) has been shown and
// `LastError` holds it. On success `CylinderStatus` says which target
// cylinders are written, `TrackStore.RelayoutFetch` is 1 and `NextFreeCluster` - 2 is
// the number of target clusters in use.
bool RelayoutFileSystem();
// The 12-bit entry of the source FAT (1, never valid, outside the FAT).
uint16_t GetFatEntry(uint16_t cluster);
// Writes an entry of the new FAT, keeping the neighbouring 4 bits.
void SetNewFatEntry(uint16_t cluster, uint16_t value);

}  // namespace trevilon
