// The copy command and the counters of a copy series.
#pragma once
#include <cstdint>

namespace trevilon {

// Disks finished, and the numbers of the next numbered source and target
// image names, since the copy command started.
struct SeriesState {
  uint16_t CopyCount = 0;
  uint16_t SourceNumber = 0;
  uint16_t TargetNumber = 0;
};
inline SeriesState Series;
inline uint16_t& CopyCount = Series.CopyCount;
inline uint16_t& SourceNumber = Series.SourceNumber;
inline uint16_t& TargetNumber = Series.TargetNumber;

inline void CopyCommand() {}  // not built yet: does nothing and leaves LastError as it is

}  // namespace trevilon
