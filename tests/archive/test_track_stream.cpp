// The archive helper's track stream from both ends: what the machine
// encodes the helper decodes and writes, what the helper encodes the
// machine decodes, and one table of malformed streams that the decoder, the
// machine's reader and the helper's writer each refuse with the same reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/harness.h"
#include "host/helper_runner.h"
#include "machine/disk.h"
#include "machine/disk_formats.h"
#include "stream/track_stream.h"

namespace {

namespace fs = std::filesystem;
namespace ts = track_stream;

const std::string kHelper = TREVILON_BINARY_DIR "/src/trevilon-dsk";

machine::HelperRun Helper(const std::vector<std::string>& args, const std::vector<uint8_t>& input = {}) {
  return host::ArchiveHelperRunner(kHelper)(args, input);
}

// Two tracks of two 256-byte sectors each.
ts::Stream SmallStream() {
  ts::Stream s{"edsk", true, {}};
  for (uint8_t head = 0; head < 2; ++head) {
    ts::StreamTrack t;
    t.header = {0, head, ts::kRate250};
    for (uint8_t r = 1; r <= 2; ++r) t.sectors.push_back({{0, head, r, 1, 0}, std::vector<uint8_t>(256, r)});
    s.tracks.push_back(t);
  }
  return s;
}

// Offsets in SmallStream's bytes.
constexpr size_t kHeaderBytes = ts::kMagicBytes + 2 + 4 + 1;
constexpr size_t kTrack0 = kHeaderBytes, kSector0 = kTrack0 + 5;
constexpr size_t kSectorBytes = 7 + 256;
constexpr size_t kTrack1 = kSector0 + 2 * kSectorBytes;

struct Malformed {
  const char* reason;
  std::vector<uint8_t> bytes;
};

std::vector<Malformed> MalformedStreams() {
  const std::vector<uint8_t> good = ts::Encode(SmallStream());
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  std::vector<Malformed> cases;
  cases.push_back({"no signature", with(6, '2')});
  cases.push_back({"no format record", with(kHeaderBytes - 1, 2)});
  cases.push_back({"format name", with(ts::kMagicBytes + 2, 'E')});
  cases.push_back({"track header", with(kTrack0 + 1, uint8_t(ts::kMaxCylinders))});
  cases.push_back({"track header", with(kTrack0 + 2, uint8_t(ts::kMaxHeads))});
  cases.push_back({"track header", with(kTrack0 + 3, 0x04)});
  cases.push_back({"track twice", with(kTrack1 + 2, 0)});
  cases.push_back({"unknown record", with(kTrack1, 'X')});
  cases.push_back({"sector header", with(kSector0 + 3, ts::kMaxSizeCode + 1)});
  cases.push_back({"sector header", with(kSector0 + 4, 0x08)});
  cases.push_back({"sector length", with(kSector0 + 5, 1)});
  cases.push_back({"sector length", with(kSector0 + 4, ts::kNoData)});
  cases.push_back({"track count", with(good.size() - 2, 3)});
  std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(kSector0 + 100));
  cases.push_back({"sector data cut short", cut});
  cut.assign(good.begin(), good.end() - 3);
  cases.push_back({"cut short", cut});
  std::vector<uint8_t> longer = good;
  longer.push_back('Z');
  cases.push_back({"bytes after the end", longer});
  // Two 16 KiB sectors: more than one revolution at any rate.
  ts::Stream big{"edsk", true, {}};
  big.tracks.push_back({{0, 0, ts::kRate1000}, {}});
  for (uint8_t r = 1; r <= 2; ++r)
    big.tracks[0].sectors.push_back({{0, 0, r, 7, 0}, std::vector<uint8_t>(ts::kMaxSectorBytes, r)});
  cases.push_back({"more data on a track than a revolution holds", ts::Encode(big)});
  std::vector<uint8_t> huge = good;
  huge.resize(ts::kMaxStreamBytes + 1, 0);
  cases.push_back({"more than a diskette holds", huge});
  return cases;
}

TEST(TrackStream, EveryMalformedStreamIsRefusedWithItsReasonAtBothEnds) {
  testing_support::TempDir dir;
  for (const Malformed& m : MalformedStreams()) {
    SCOPED_TRACE(m.reason);
    ts::Stream out;
    std::string reason;
    EXPECT_FALSE(ts::Decode(m.bytes, &out, &reason));
    EXPECT_EQ(reason, m.reason);
    std::string err;
    EXPECT_EQ(machine::DiskFromArchiveStream(m.bytes, nullptr, &err), nullptr);
    EXPECT_EQ(err, std::string("the archive reader's answer is malformed (") + m.reason + ")");
    // The helper refuses it before it creates anything.
    const std::string target = dir.path + "/refused.dsk";
    machine::HelperRun r = Helper({"write", "edsk", target}, m.bytes);
    EXPECT_FALSE(r.ran);
    EXPECT_EQ(r.error, std::string("the tracks to write are malformed (") + m.reason + ")");
    EXPECT_FALSE(fs::exists(target));
  }
  // The stream the cases are cut from is whole.
  ts::Stream out;
  std::string reason;
  EXPECT_TRUE(ts::Decode(ts::Encode(SmallStream()), &out, &reason)) << reason;
}

TEST(TrackStream, TheEncoderSendsEachSectorAtItsSize) {
  ts::StreamTrack t;
  t.header = {3, 1, uint8_t(ts::kRate500 | ts::kModeFm)};
  t.sectors.push_back({{3, 1, 1, 2, 0}, std::vector<uint8_t>(100, 0xAA)});                // padded
  t.sectors.push_back({{3, 1, 2, 0, ts::kDeleted}, std::vector<uint8_t>(300, 0xBB)});     // cut
  t.sectors.push_back({{3, 1, 3, 2, ts::kNoData}, std::vector<uint8_t>(512, 0xCC)});      // no data sent
  t.sectors.push_back({{3, 1, 4, 9, ts::kDataCrcError}, std::vector<uint8_t>(20, 0xDD)});  // size code 7
  ts::Stream s{"tele", false, {t}};
  ts::Stream back;
  std::string reason;
  ASSERT_TRUE(ts::Decode(ts::Encode(s), &back, &reason)) << reason;
  EXPECT_EQ(back.driver, "tele");
  EXPECT_FALSE(back.writable);
  ASSERT_EQ(back.tracks.size(), 1u);
  const ts::StreamTrack& b = back.tracks[0];
  EXPECT_EQ(b.header.cylinder, 3);
  EXPECT_EQ(b.header.head, 1);
  EXPECT_EQ(b.header.Rate(), ts::kRate500);
  EXPECT_TRUE(b.header.Fm());
  ASSERT_EQ(b.sectors.size(), 4u);
  std::vector<uint8_t> padded(512, 0);
  std::fill_n(padded.begin(), 100, 0xAA);
  EXPECT_EQ(b.sectors[0].data, padded);
  EXPECT_EQ(b.sectors[1].data, std::vector<uint8_t>(128, 0xBB));
  EXPECT_TRUE(b.sectors[1].id.Has(ts::kDeleted));
  EXPECT_TRUE(b.sectors[2].data.empty());
  EXPECT_TRUE(b.sectors[2].id.Has(ts::kNoData));
  EXPECT_EQ(b.sectors[3].id.n, ts::kMaxSizeCode);
  EXPECT_EQ(b.sectors[3].data.size(), ts::kMaxSectorBytes);
  EXPECT_TRUE(b.sectors[3].id.Has(ts::kDataCrcError));
  EXPECT_FALSE(b.sectors[3].id.Has(ts::kDeleted));
  // A track of more sectors than a count byte holds keeps the first ones.
  ts::StreamTrack many;
  for (int i = 0; i < 300; ++i) many.sectors.push_back({{0, 0, uint8_t(i), 0, ts::kNoData}, {}});
  ASSERT_TRUE(ts::Decode(ts::Encode({"tele", true, {many}}), &back, &reason)) << reason;
  EXPECT_EQ(back.tracks[0].sectors.size(), ts::kMaxSectorsPerTrack);
  EXPECT_EQ(back.tracks[0].sectors.back().id.r, uint8_t(ts::kMaxSectorsPerTrack - 1));
}

// The machine's idea of a revolution and the stream's limit are one.
TEST(TrackStream, ItsLimitsAreTheMachines) { EXPECT_EQ(ts::kMaxTrackDataBytes, machine::MaxTrackBytes()); }

// A disk the machine encodes, written by the helper and read back by it:
// the helper's stream decodes to the same IDs and data, and the one encoder
// gives its bytes again.
TEST(TrackStream, WhatOneEndEncodesTheOtherDecodes) {
  testing_support::TempDir dir;
  machine::Disk disk(machine::FormFactor::k35);
  for (uint8_t c = 0; c < 2; ++c)
    for (uint8_t h = 0; h < 2; ++h) {
      machine::Track t;
      t.cylinder = c;
      t.head = h;
      t.rate = machine::kRate250;
      for (uint8_t k = 0; k < 5; ++k) {
        machine::Sector s;
        s.c = uint8_t(c + 40);  // IDs of a track other than the one they are on
        s.h = h;
        s.r = uint8_t(0x41 + k);
        s.n = 3;
        s.data.assign(1024, uint8_t(c * 50 + h * 10 + k));
        t.sectors.push_back(s);
      }
      t.LayOut(machine::ImageLayoutGap3(5, 1024, t.Cells()));
      disk.PutTrack(t);
    }
  const std::vector<uint8_t> sent = machine::DiskToArchiveStream(disk, "edsk");
  const std::string path = dir.path + "/both.dsk";
  machine::HelperRun w = Helper({"write", "edsk", path}, sent);
  ASSERT_TRUE(w.ran) << w.error;
  machine::HelperRun r = Helper({"read", path});
  ASSERT_TRUE(r.ran) << r.error;
  ts::Stream a, b;
  std::string reason;
  ASSERT_TRUE(ts::Decode(sent, &a, &reason)) << reason;
  ASSERT_TRUE(ts::Decode(r.out, &b, &reason)) << reason;
  EXPECT_EQ(b.driver, "edsk");
  EXPECT_TRUE(b.writable);
  ASSERT_EQ(b.tracks.size(), a.tracks.size());
  for (size_t i = 0; i < a.tracks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b.tracks[i].header.cylinder, a.tracks[i].header.cylinder);
    EXPECT_EQ(b.tracks[i].header.head, a.tracks[i].header.head);
    ASSERT_EQ(b.tracks[i].sectors.size(), 5u);
    for (size_t k = 0; k < 5; ++k) {
      const ts::StreamSector &x = a.tracks[i].sectors[k], &y = b.tracks[i].sectors[k];
      EXPECT_EQ(y.id.c, x.id.c);
      EXPECT_EQ(y.id.h, x.id.h);
      EXPECT_EQ(y.id.r, x.id.r);
      EXPECT_EQ(y.id.n, 3);
      EXPECT_EQ(y.id.flags, 0);
      EXPECT_EQ(y.data, x.data);
    }
  }
  EXPECT_EQ(ts::Encode(b), r.out);
  // And the machine reads the helper's stream as the disk it sent.
  std::string err;
  auto back = machine::DiskFromArchiveStream(r.out, nullptr, &err);
  ASSERT_NE(back, nullptr) << err;
  EXPECT_EQ(back->FindSector(1, 1, 0x44) == nullptr, disk.FindSector(1, 1, 0x44) == nullptr);
  EXPECT_EQ(machine::DiskToArchiveStream(*back, "edsk"), sent);
}

}  // namespace
