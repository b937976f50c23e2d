// The read and write passes: asking for a diskette and examining it
// (data rate, sector order, files on a target), reading one source cylinder
// with sector-by-sector recovery, writing one target cylinder with
// formatting on the fly and read-back verification, and the two loops that
// fill the image store from the source and empty it onto the target.
//
// Use (copy command): PromptForDisk (kSlotSource), AnalyseSource,
// PrepareStore, ReadPass; then per target PromptForDisk (kSlotTarget),
// WritePass. Every step leaves its outcome in `FdcStatus`, `UserAbort` and
// `LastError`; a pass returns false when the command has to end.
#pragma once
#include <cstdint>

namespace trevilon {

// `PromptForDisk` slots.
constexpr uint8_t kSlotSource = 0;
constexpr uint8_t kSlotTarget = 1;
constexpr uint8_t kSlotFormat = 3;  // the format command's disk, examined like a source

// Disk-present states of the prompt loop besides the DiskPrompt answers.
constexpr uint8_t kPromptWaiting = 0, kPromptDiskPresent = 1, kPromptCancelled = 2;

struct PassState {
  uint8_t SourcePerHead = 0;  // 1 = read the source head by head from sector 1
  uint8_t TargetPerHead = 0;  // 1 = write, format and verify the target head by head
  // The target examined at its prompt holds files (only with WarnIfTargetUsed).
  uint8_t TargetHasFiles = 0;
  // Cylinders the read pass put into the store; the write pass fetches no more.
  uint8_t CylindersToFetch = 0;
  bool operator==(const PassState&) const = default;
};
inline PassState Passes;
inline uint8_t& SourcePerHead = Passes.SourcePerHead;
inline uint8_t& TargetPerHead = Passes.TargetPerHead;

// Asks for the diskette of the slot and examines it. False means cancelled
// (`LastError` 255).
bool PromptForDisk(uint8_t slot);
// True when the root directory of the cylinder-0 data in `DmaBuffer` has an
// entry that is not free and not a volume label (deleted entries count).
bool RootHasFiles();
// Reads cylinder c of the source (the drive already on it) into
// `DmaBuffer`, recovering sector by sector with the error dialog.
void ReadSourceCylinder(uint8_t drive, uint8_t cylinder);
// Writes `DmaBuffer` as cylinder c of the target, formatting head by head
// where needed and reading back when `VerifyWrites` is on.
void WriteTargetCylinder(uint8_t drive, uint8_t cylinder);
// The passes over all cylinders after AnalyseSource; false when the command
// has to end (cancelled, or an error reported).
bool ReadPass();
bool WritePass();

// Tells the host the pass over `drive` is over: done (`ok`), cancelled by
// the user, or ended by an error.
void SayPassOver(uint8_t drive, bool ok);

// The overlapped store steps the transfers run (`TrackOps.StoreWork`).
void StoreStep();
void FetchStep();

}  // namespace trevilon
