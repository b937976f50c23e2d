// Track store: holds the image of the source between the read pass and the
// write passes of a copy command.
//
// Stored cylinders take one slot each, in ascending cylinder order without
// gaps; the slot of cylinder c is the number of cylinders b < c with a
// non-zero `CylinderStored` [b]. The first `XmsCylinders` slots lie in the
// extended block (when `XmsInUse`), the rest in the temporary file
// "X:\trevilon.tmp", both at slot x `CylinderBytes`.
//
// Use:
//   PrepareStore()                   before the read pass; false = message 33
//   StoreStepDone = 0; ...StoreCylinder()   one per cylinder from SpareBuffer
//   CloseTempFile()                  after the read pass
//   RewindStore()                    before every write pass (reopens the file)
//   StoreStepDone = 0; ...FetchCylinder()   one per cylinder into SpareBuffer
//   ReadImageSectors/WriteImageSectors      sector access at SpareOffset
//   DeleteTempFile()                 when the copy command ends
//
// Store and fetch run inside controller transfers (`TrackOps.StoreWork`), so they never
// talk to the user: a move, write or read that fails or comes up short sets
// `TrackStore.StoreFailed`, and the copy engine calls ReportStoreFailure() after the
// transfer (message 33) and stops. Once failed, the store stays failed until
// the next PrepareStore; no cylinder is fetched from it any more, so nothing
// stale reaches a target.
//
// Re-layout mode (`TrackStore.RelayoutFetch` = 1, set by RelayoutFileSystem, cleared by
// PrepareStore): FetchCylinder assembles each target cylinder of
// 2 x `TargetSectors` x 512 bytes from the new system area and the source
// clusters listed in `ClusterPlan` (work segment, offset 0x9088); after the
// plan's end the rest of the disk is zeros. A sector write into a slot past
// the extended part creates the temporary file if the read pass needed none.
#pragma once
#include <cstdint>
#include <string>

#include "state/geometry_state.h"

namespace trevilon {

constexpr uint8_t kImageCylinders = 85;     // cylinders 0 to 84
constexpr uint8_t kStoreMapBytes = 86;      // the cylinder map and the flags byte
constexpr uint8_t kMaxXmsCylinders = 200;
constexpr uint16_t kMaxSectorRun = 127;     // sectors per ReadImageSectors call
// The part of a track buffer that transfers, the store and the image files
// may use; behind it lie other work areas.
constexpr uint16_t kTrackBufferBytes = 40000;

// The cluster plan of a re-layout, in the work segment.
constexpr uint16_t kClusterPlanOffset = 0x9088;
constexpr uint16_t kClusterPlanBytes = 16896;  // 8,448 words
constexpr uint8_t kClusterPlanSectors = 33;

// Words of the cluster plan besides source cluster numbers (2 to 0xFF7).
namespace plan {
constexpr uint16_t kSystemArea = 0x0000;      // first word only: lay down the new system area
constexpr uint16_t kMarkerAbove = 0xF000;     // a word above this is a marker
constexpr uint16_t kChainEnd = 0xFFF0;        // end of a chain, nothing to adjust
constexpr uint16_t kChainEndPad = 0xFFF1;     // end of a chain, then one sector of zeros
constexpr uint16_t kChainEndTrim = 0xFFF2;    // end of a chain, then take back its last sector
constexpr uint16_t kEnd = 0xFFFF;             // end of the plan
}  // namespace plan

// The 86-byte header of an image file (see copy/image_file.h); the program
// keeps the cylinder statuses of every copy in it.
struct ImageHeaderRec {
  uint8_t CylinderStatus[kImageCylinders];  // 0 not used, 1 used, 2 used and packed
  uint8_t ImageFlags;
  bool operator==(const ImageHeaderRec&) const = default;
};
static_assert(sizeof(ImageHeaderRec) == kStoreMapBytes);

struct TrackStoreState {
  ImageHeaderRec Header{};
  // Non-zero: the cylinder has a slot in the store.
  uint8_t CylinderStored[kStoreMapBytes] = {};
  uint16_t CylinderBytes = 0;
  uint8_t XmsCylinders = 0;
  uint32_t XmsOffset = 0;
  uint8_t CylindersMoved = 0;
  uint8_t SlotsStored = 0;      // slots the read pass has filled
  uint8_t StoreStepDone = 0;
  uint16_t TempFile = 0;        // DOS handle while TempFileHandleOpen
  uint8_t TempFileOpen = 0;     // the temporary file exists for this copy command
  uint8_t TempFileHandleOpen = 0;  // ... and its handle is open
  std::string TempFileName;
  uint32_t BytesToCopy = 0;
  // Re-layout.
  uint16_t RelayoutPos = 0;     // byte index of the next word of ClusterPlan
  uint8_t SourceDataStart = 0;
  uint8_t TargetDataStart = 0;
  uint8_t SourceClusterSectors = 0;
  uint16_t ExtraSystemStart = 0;
  uint16_t PlanSector = 0;      // image sector where the plan is saved
  uint8_t RelayoutFetch = 0;    // FetchCylinder assembles from the plan
  // A store operation failed (a short write or read, a refused move, an
  // access outside the store); reported once by ReportStoreFailure.
  uint8_t StoreFailed = 0;
  uint8_t StoreFailureShown = 0;
  bool operator==(const TrackStoreState&) const = default;
};
inline TrackStoreState TrackStore;
inline uint8_t (&CylinderStatus)[kImageCylinders] = TrackStore.Header.CylinderStatus;
inline uint8_t& ImageFlags = TrackStore.Header.ImageFlags;
inline uint8_t (&CylinderStored)[kStoreMapBytes] = TrackStore.CylinderStored;
inline uint16_t& CylinderBytes = TrackStore.CylinderBytes;
inline uint8_t& XmsCylinders = TrackStore.XmsCylinders;
inline uint32_t& XmsOffset = TrackStore.XmsOffset;
inline uint8_t& CylindersMoved = TrackStore.CylindersMoved;
inline uint8_t& StoreStepDone = TrackStore.StoreStepDone;
inline uint16_t& TempFile = TrackStore.TempFile;
inline uint8_t& TempFileOpen = TrackStore.TempFileOpen;
inline uint32_t& BytesToCopy = TrackStore.BytesToCopy;
inline uint16_t& RelayoutPos = TrackStore.RelayoutPos;
inline uint8_t& SourceDataStart = TrackStore.SourceDataStart;
inline uint8_t& TargetDataStart = TrackStore.TargetDataStart;
inline uint8_t& SourceClusterSectors = TrackStore.SourceClusterSectors;
inline uint16_t& ExtraSystemStart = TrackStore.ExtraSystemStart;

// Decides where the image goes: needs `SourceSectors`, `BytesToCopy`,
// `XmsInUse`/`XmsKb`. Creates the temporary file when the image does not fit
// in extended memory; sets `CylinderBytes`, `XmsCylinders`, `XmsOffset`,
// `CylindersMoved` and clears `TrackStore.StoreFailed`. False when no drive has room:
// message 33 has been shown (`LastError` 33).
bool PrepareStore();
// The drive (3 = C: ... 15 = O:) the temporary file goes to for `needed`
// bytes, by TEMP, TMP and the search over C: to O:; 0 when none has room.
// *upper tells whether the name uses the upper-case letter.
uint8_t ChooseTempDrive(int32_t needed, bool* upper);

// Appends the cylinder at the start of `SpareBuffer` as the next slot; once
// per `StoreStepDone` = 0. Usable as `TrackOps.StoreWork`.
void StoreCylinder();
// Fills `SpareBuffer` with the next cylinder to write (plain or re-layout
// mode); once per `StoreStepDone` = 0. Usable as `TrackOps.StoreWork`.
void FetchCylinder();

// Sector access: count (at most 127) image sectors from `first` between the
// store and `SpareBuffer` at `SpareOffset`. False (and `TrackStore.StoreFailed`) when a
// sector lies in a cylinder without a slot, past the store, past the track
// buffer, or the move or file access fails.
bool ReadImageSectors(uint16_t first, uint16_t count);
bool WriteImageSectors(uint16_t first, uint16_t count);

// The slot of cylinder c: stored cylinders before it.
uint8_t StoreSlot(uint8_t cylinder);

// Before a write pass: `SpareOffset`, `CylindersMoved` and `XmsOffset` to 0,
// the temporary file (if any) opened again at position 0. False (and
// `TrackStore.StoreFailed`) when the file cannot be opened.
bool RewindStore();
// The temporary file's handle: opened again at position 0, or closed. The
// file itself stays until DeleteTempFile.
bool OpenTempFile();
void CloseTempFile();
// When the copy command ends: closes and deletes the file if `TempFileOpen`.
void DeleteTempFile();

// In re-layout mode, before a write pass: the 33 plan sectors from
// `TrackStore.PlanSector` back into the work segment; `RelayoutPos` := 0.
bool RestoreClusterPlan();
// Word i (byte index) of the plan; plan::kEnd outside it.
uint16_t ClusterPlanWord(uint16_t byte_index);
void SetClusterPlanWord(uint16_t byte_index, uint16_t word);

// After a store step: when the store has failed, shows message 33 once
// (`ShowDiskError`, `LastError` 33) and returns true; the copy must stop.
bool ReportStoreFailure();

}  // namespace trevilon
