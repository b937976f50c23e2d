// The counters and working image names of a copy series, which the disk
// prompts and the progress lines read as well as the copy command.
#pragma once
#include <cstdint>
#include <string>

namespace trevilon {

// Disks finished, and the numbers of the next numbered source and target
// image names, since the copy command started.
struct SeriesState {
  uint16_t CopyCount = 0;
  uint32_t SourceNumber = 0;
  uint32_t TargetNumber = 0;
  // The image names after numbering.
  std::string WorkingSourceName;
  std::string WorkingTargetName;
  // The target disk was already asked for during the read phase.
  uint8_t TargetPrompted = 0;
  // The error of the last copy of this command that failed: the step that
  // carries it into the user command line clears `LastError`, and a batch
  // caller must still learn of it.
  uint16_t FailedCopyError = 0;
  // The store holds the whole source: a read that failed leaves nothing a
  // further copy of the series may be written from.
  uint8_t SourceInStore = 0;
  bool operator==(const SeriesState&) const = default;
};
inline SeriesState Series;
inline uint16_t& CopyCount = Series.CopyCount;
inline uint32_t& SourceNumber = Series.SourceNumber;
inline uint32_t& TargetNumber = Series.TargetNumber;

}  // namespace trevilon
