// A host device for tests of live media: a disk in memory behind the
// machine::LiveMedium interface that counts what it is asked and fails
// where a test says.
#pragma once
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "machine/disk.h"
#include "machine/live_medium.h"

namespace testing_support {

using machine::LiveFormat;
using machine::LiveGeometry;
using machine::LiveOutcome;
using machine::LiveState;
using machine::Nanos;

// A 1.44 MB medium in memory that counts what it is asked and fails where told.
class FakeDevice : public machine::LiveMedium {
 public:
  LiveGeometry geometry{80, 2, 18, machine::kRate500, false};
  std::vector<uint8_t> bytes;
  std::map<uint32_t, LiveOutcome> faults;  // by LBA, on reads
  bool write_protected = false;
  std::set<uint8_t> formats_taken{18};  // sector counts it can format
  Nanos device_time = 0;                // added to every call
  int reads = 0, writes = 0, formats = 0;
  std::vector<std::pair<uint8_t, uint8_t>> write_runs;  // first, count
  LiveFormat last_format;

  FakeDevice() : bytes(geometry.Sectors() * 512) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i / 512 * 7 + i);
  }
  uint32_t Lba(const LiveGeometry& g, uint8_t c, uint8_t h, uint8_t r) const {
    return (uint32_t(c) * g.heads + h) * g.sectors + (r - 1);
  }
  std::string Describe() const override { return "fake"; }
  uint8_t DriveType() const override { return 4; }
  bool present = true;
  bool changed = false;  // reported once by the next poll
  bool gone = false;     // the medium went away: every transfer finds none
  int polls = 0;
  Nanos poll_time = 0;  // what a poll takes (a driver looking at a new disk)
  LiveState Poll() override {
    ++polls;
    AddElapsed(poll_time);
    LiveState s{present, changed, write_protected, present ? geometry : LiveGeometry{}};
    changed = false;
    return s;
  }
  bool ReadTrack(const LiveGeometry& g, uint8_t c, uint8_t h, std::vector<uint8_t>* data,
                 std::vector<LiveOutcome>* outcomes) override {
    ++reads;
    AddElapsed(device_time);
    data->assign(size_t(g.sectors) * 512, 0);
    outcomes->assign(g.sectors, gone ? LiveOutcome::kNoMedium : LiveOutcome::kOk);
    if (gone) return false;
    for (uint8_t r = 1; r <= g.sectors; ++r) {
      uint32_t lba = Lba(g, c, h, r);
      if (auto f = faults.find(lba); f != faults.end()) (*outcomes)[r - 1] = f->second;
      std::copy_n(bytes.begin() + lba * 512, 512, data->begin() + (r - 1) * 512);
    }
    return true;
  }
  LiveOutcome WriteSectors(const LiveGeometry& g, uint8_t c, uint8_t h, uint8_t first, uint8_t count,
                           const uint8_t* data, uint8_t* failed) override {
    ++writes;
    AddElapsed(device_time);
    write_runs.push_back({first, count});
    if (gone) {
      *failed = first;
      return LiveOutcome::kNoMedium;
    }
    if (write_protected) {
      *failed = first;
      return LiveOutcome::kWriteProtected;
    }
    std::copy_n(data, size_t(count) * 512, bytes.begin() + Lba(g, c, h, first) * 512);
    return LiveOutcome::kOk;
  }
  LiveOutcome FormatTrack(const LiveGeometry& g, const LiveFormat& f) override {
    ++formats;
    last_format = f;
    if (gone) return LiveOutcome::kNoMedium;
    if (!formats_taken.count(g.sectors)) return LiveOutcome::kUnsupported;
    geometry = g;
    bytes.resize(g.Sectors() * 512);
    std::fill_n(bytes.begin() + Lba(g, f.cylinder, f.head, 1) * 512, size_t(g.sectors) * 512, f.fill);
    return LiveOutcome::kOk;
  }
};

}  // namespace testing_support
