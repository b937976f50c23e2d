// A host device behind a virtual drive: the controller's commands reach a
// simulated device a track at a time, its per-sector faults come back as
// status bits, and the result phase waits for the device's time.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "fdc_rig.h"
#include "support/fake_live_medium.h"
#include "machine/live_medium.h"

namespace machine {
namespace {
using namespace fdc;

struct LiveRig : Rig {
  testing_support::FakeDevice dev;

  void ReadyLive() {
    auto disk = std::make_unique<Disk>(FormFactor::k35);
    disk->SetLive(&dev, dev.geometry);
    Ready144(std::move(disk));
  }
  uint8_t DeviceByte(uint8_t c, uint8_t h, uint8_t r, int i) { return dev.bytes[dev.Lba(dev.geometry, c, h, r) * 512 + i]; }
};

TEST_F(LiveRig, ReadsComeFromTheDeviceOneFetchATrack) {
  ReadyLive();
  Seek(0, 3);
  clock.Advance(20 * kMs);
  DmaSetup(0x46, 0x20000, 18 * 512);
  auto r = ReadCmd(0x66, 0x00, 3, 0, 1, 18);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0] & 0xC0, 0x00);
  for (int i = 0; i < 18 * 512; i += 97) ASSERT_EQ(memory.Read8(0x20000 + i), DeviceByte(3, 0, uint8_t(1 + i / 512), i % 512));
  // A second command on the same clean track, and READ ID, ask the device nothing.
  DmaSetup(0x46, 0x20000, 512);
  ReadCmd(0x66, 0x00, 3, 0, 5, 18);
  Send({0x4A, 0x00});
  ASSERT_TRUE(WaitIrq());
  Results();
  EXPECT_EQ(dev.reads, 1);
  // The other head is a track of its own; a step brings new tracks.
  DmaSetup(0x46, 0x20000, 512);
  ReadCmd(0x66, 0x04, 3, 1, 1, 18);
  EXPECT_EQ(dev.reads, 2);
  Seek(0, 4);
  clock.Advance(20 * kMs);
  DmaSetup(0x46, 0x20000, 512);
  ReadCmd(0x66, 0x00, 4, 0, 1, 18);
  EXPECT_EQ(dev.reads, 3);
}

TEST_F(LiveRig, ABadSectorIsThatSectorsErrorAndARetryReadsTheDeviceAgain) {
  dev.faults[dev.Lba(dev.geometry, 0, 0, 5)] = LiveOutcome::kDataError;
  dev.faults[dev.Lba(dev.geometry, 0, 0, 9)] = LiveOutcome::kNotFound;
  ReadyLive();
  DmaSetup(0x46, 0x20000, 18 * 512);
  auto r = ReadCmd(0x66, 0x00, 0, 0, 1, 18);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0] & 0xC0, 0x40);
  EXPECT_EQ(r[1], kSt1De);
  EXPECT_EQ(r[2], kSt2Dd);
  EXPECT_EQ(r[5], 5);
  // The neighbours read, and a missing ID is the controller's no-data.
  DmaSetup(0x46, 0x20000, 3 * 512);
  r = ReadCmd(0x66, 0x00, 0, 0, 6, 8);
  EXPECT_EQ(r[0] & 0xC0, 0x00);
  EXPECT_EQ(memory.Read8(0x20000 + 2 * 512 + 7), DeviceByte(0, 0, 8, 7));
  DmaSetup(0x46, 0x20000, 512);
  r = ReadCmd(0x66, 0x00, 0, 0, 9, 9);
  EXPECT_EQ(r[1], kSt1Nd);
  // Every command after a faulty fetch reads the track again: a retry can succeed.
  EXPECT_EQ(dev.reads, 3);
  dev.faults.clear();
  DmaSetup(0x46, 0x20000, 512);
  r = ReadCmd(0x66, 0x00, 0, 0, 5, 5);
  EXPECT_EQ(r[0] & 0xC0, 0x00);
  EXPECT_EQ(dev.reads, 4);
}

TEST_F(LiveRig, AWriteGoesThroughAsOneRunBeforeTheResultAndAVerifyReadsTheMedium) {
  ReadyLive();
  std::vector<uint8_t> src(18 * 512);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 5 + 3);
  memory.WriteBlock(0x50000, src.data(), src.size());
  DmaSetup(0x4A, 0x50000, uint32_t(src.size()));
  auto r = ReadCmd(0x45, 0x00, 0, 0, 1, 18);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0] & 0xC0, 0x00);
  ASSERT_EQ(dev.write_runs.size(), 1u);
  EXPECT_EQ(dev.write_runs[0], std::make_pair(uint8_t(1), uint8_t(18)));
  for (int i = 0; i < 18 * 512; i += 101) ASSERT_EQ(DeviceByte(0, 0, uint8_t(1 + i / 512), i % 512), src[size_t(i)]);
  // Nothing was read to write, nor to write again; a read wants the medium.
  DmaSetup(0x4A, 0x50000, 512);
  r = ReadCmd(0x45, 0x00, 0, 0, 7, 18);
  EXPECT_EQ(r[0] & 0xC0, 0x00);
  EXPECT_EQ(dev.reads, 0);
  dev.bytes[dev.Lba(dev.geometry, 0, 0, 2) * 512] ^= 0xFF;  // the medium did not keep it
  DmaSetup(0x46, 0x60000, 18 * 512);
  r = ReadCmd(0x66, 0x00, 0, 0, 1, 18);
  EXPECT_EQ(r[0] & 0xC0, 0x00);
  EXPECT_EQ(dev.reads, 1);
  EXPECT_EQ(memory.Read8(0x60000 + 512), uint8_t(src[512] ^ 0xFF));
  // A refusal of the device is the write-protect status of the command.
  dev.write_protected = true;
  DmaSetup(0x4A, 0x50000, 512);
  r = ReadCmd(0x45, 0x00, 0, 0, 3, 18);
  EXPECT_EQ(r[0] & 0xC0, 0x40);
  EXPECT_EQ(r[1], kSt1Nw);
  EXPECT_EQ(r[5], 3);
}

TEST_F(LiveRig, FormatTrackFormatsTheRealTrackOrIsRefused) {
  ReadyLive();
  Seek(0, 2);
  clock.Advance(20 * kMs);
  std::vector<int> order;
  for (int i = 0; i < 18; ++i) order.push_back((i + 14) % 18 + 1);
  PutIds(memory, 0x29858, 2, 1, order);
  DmaSetup(0x4A, 0x29858, 18 * 4);
  Send({0x4D, 0x04, 2, 18, 0x6C, 0xE5});
  ASSERT_TRUE(WaitIrq());
  auto r = Results();
  EXPECT_EQ(r[0] & 0xC0, 0x00);
  ASSERT_EQ(dev.formats, 1);
  EXPECT_EQ(dev.last_format.cylinder, 2);
  EXPECT_EQ(dev.last_format.head, 1);
  EXPECT_EQ(dev.last_format.gap3, 0x6C);
  EXPECT_EQ(dev.last_format.fill, 0xE5);
  ASSERT_EQ(dev.last_format.ids.size(), 72u);
  EXPECT_EQ(dev.last_format.ids[2], 15);
  // What a read finds afterwards is the device's track, not the ID list.
  DmaSetup(0x46, 0x20000, 512);
  r = ReadCmd(0x66, 0x04, 2, 1, 1, 18);
  EXPECT_EQ(r[0] & 0xC0, 0x00);
  EXPECT_EQ(memory.Read8(0x20000 + 9), 0xE5);
  // 21 sectors a track is a layout this device cannot make.
  order.clear();
  for (int i = 1; i <= 21; ++i) order.push_back(i);
  PutIds(memory, 0x29858, 2, 1, order);
  DmaSetup(0x4A, 0x29858, 21 * 4);
  Send({0x4D, 0x04, 2, 21, 0x0C, 0xF6});
  ASSERT_TRUE(WaitIrq());
  r = Results();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0] & 0xC0, kSt0IcInvalid);
  EXPECT_EQ(dev.geometry.sectors, 18);
  // And the track reads as the device still holds it.
  DmaSetup(0x46, 0x20000, 512);
  r = ReadCmd(0x66, 0x04, 2, 1, 18, 18);
  EXPECT_EQ(r[0] & 0xC0, 0x00);
}

TEST_F(LiveRig, TheResultWaitsForTheDevicesTime) {
  ReadyLive();
  dev.device_time = 900 * kMs;  // longer than the revolution the read takes
  DmaSetup(0x46, 0x20000, 512);
  Nanos t0 = clock.Now();
  Send({0x66, 0x00, 0, 0, 1, 2, 1, 0x1B, 0xFF});
  ASSERT_TRUE(WaitIrq());
  EXPECT_GE(irq_at - t0, 900 * kMs);
  EXPECT_LT(irq_at - t0, 1000 * kMs);
  EXPECT_EQ(Results()[0] & 0xC0, 0x00);
  // A quick device leaves the rotation's time as it is, and a slow poll of
  // the host's between two commands is no command's time.
  dev.device_time = 0;
  dev.poll_time = 3 * kSecond;
  dev.Poll();
  Seek(0, 1);
  clock.Advance(20 * kMs);
  DmaSetup(0x46, 0x20000, 512);
  t0 = clock.Now();
  Send({0x66, 0x00, 1, 0, 1, 2, 1, 0x1B, 0xFF});
  ASSERT_TRUE(WaitIrq());
  EXPECT_LT(irq_at - t0, 250 * kMs);
}

TEST_F(LiveRig, AnUnformattedMediumIsAskedNothingAndShowsNoMarks) {
  dev.geometry = LiveGeometry{};
  ReadyLive();
  Send({0x4A, 0x00});
  ASSERT_TRUE(WaitIrq());
  auto r = Results();
  EXPECT_EQ(r[0] & 0xC0, 0x40);
  EXPECT_EQ(r[1], kSt1Ma);
  EXPECT_EQ(dev.reads, 0);
}


// The program's own recovery after an error or at a prompt: controller
// reset, SPECIFY, RECALIBRATE, then the head back on `cylinder`.
void Reprepare(LiveRig& rig, uint8_t cylinder) {
  rig.Reset(0x1C);
  rig.Specify();
  rig.bus.Write(0x3F7, kRate500);
  rig.Send({0x07, 0x00});
  ASSERT_TRUE(rig.WaitIrq());
  rig.SenseInt();
  rig.Seek(0, cylinder);
  rig.clock.Advance(500 * kMs);
}

std::vector<uint8_t> WriteSector(LiveRig& rig, uint8_t c, uint8_t r, uint8_t fill) {
  std::vector<uint8_t> sector(512, fill);
  rig.memory.WriteBlock(0x50000, sector.data(), sector.size());
  rig.DmaSetup(0x4A, 0x50000, 512);
  return rig.ReadCmd(0x45, 0x00, c, 0, r, 18);
}

// Another diskette put into the drive by the host while the program is in
// a pass (what the host does when the device reports a change).
TEST_F(LiveRig, ADiskChangedDuringAPassIsNotWrittenUntilTheProgramRecalibrates) {
  ReadyLive();
  testing_support::FakeDevice other;
  for (uint8_t& b : other.bytes) b = 0x11;
  auto disk = std::make_unique<Disk>(FormFactor::k35);
  disk->SetLive(&other, other.geometry);
  a.Insert(std::move(disk));
  // The pass seeks on, which clears the change line, and writes: the drive
  // does not turn for it, the program's time-out ends the command.
  Seek(0, 1);
  clock.Advance(20 * kMs);
  EXPECT_FALSE(a.DiskChanged());
  EXPECT_TRUE(WriteSector(*this, 1, 1, 0xA5).empty());
  EXPECT_EQ(other.writes + dev.writes, 0);
  // After a reset, READ ID sees the new disk turn (a prompt's probe), and
  // that is no note of the change: the next write waits again.
  Reset(0x1C);
  Specify();
  bus.Write(0x3F7, kRate500);
  Send({0x4A, 0x00});
  ASSERT_TRUE(WaitIrq());
  auto id = Results();
  ASSERT_EQ(id.size(), 7u);
  EXPECT_EQ(id[0] & 0xC0, 0x00);
  EXPECT_EQ(id[3], 1);
  EXPECT_TRUE(a.NotReady());
  EXPECT_TRUE(WriteSector(*this, 1, 1, 0xA5).empty());
  EXPECT_EQ(other.writes + dev.writes, 0);
  Reprepare(*this, 1);
  EXPECT_FALSE(a.NotReady());
  auto r = WriteSector(*this, 1, 1, 0xA5);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0] & 0xC0, 0x00);
  EXPECT_EQ(other.writes, 1);
  EXPECT_EQ(other.bytes[other.Lba(other.geometry, 1, 0, 1) * 512], 0xA5);
  EXPECT_EQ(dev.writes, 0);
}

// A disk prompt's probe: READ ID left running on the empty drive ends when
// the host puts the new diskette in, though it is not ready for transfers.
TEST_F(LiveRig, AReadIdWaitingOnAnEmptyDriveEndsWhenALiveDiskComesIn) {
  ReadyLive();
  a.Eject();
  EXPECT_EQ(bus.Read(0x3F7) & 0x80, 0x80);
  Send({0x4A, 0x00});
  EXPECT_FALSE(WaitIrq(kSecond));
  auto disk = std::make_unique<Disk>(FormFactor::k35);
  disk->SetLive(&dev, dev.geometry);
  a.Insert(std::move(disk));
  ASSERT_TRUE(WaitIrq());
  EXPECT_EQ(Results()[0] & 0xC0, 0x00);
  EXPECT_TRUE(a.NotReady());
}

// What counts as the software taking note of a change, and what does not.
TEST_F(LiveRig, OnlyARecalibrateOrAReadOfTheSetChangeLineMakesAChangedDiskReady) {
  struct Case {
    const char* what;
    std::function<void(LiveRig&)> step;
    bool ready;
  } cases[] = {
      {"a seek", [](LiveRig& rig) { rig.Seek(0, 2); }, false},
      {"a reset and SPECIFY", [](LiveRig& rig) { rig.Reset(0x1C); rig.Specify(); }, false},
      {"SENSE DRIVE STATUS", [](LiveRig& rig) { rig.Send({0x04, 0x00}); rig.Results(); }, false},
      {"the change line read once it is clear", [](LiveRig& rig) {
         rig.Seek(0, 2);
         EXPECT_EQ(rig.bus.Read(0x3F7) & 0x80, 0);
       }, false},
      {"the change line read while set", [](LiveRig& rig) { EXPECT_EQ(rig.bus.Read(0x3F7) & 0x80, 0x80); }, true},
      {"a recalibrate", [](LiveRig& rig) {
         rig.Send({0x07, 0x00});
         ASSERT_TRUE(rig.WaitIrq());
         rig.SenseInt();
       }, true},
  };
  ReadyLive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto disk = std::make_unique<Disk>(FormFactor::k35);
    disk->SetLive(&dev, dev.geometry);
    a.Insert(std::move(disk));
    ASSERT_TRUE(a.NotReady());
    c.step(*this);
    EXPECT_EQ(a.NotReady(), !c.ready);
    clock.Advance(20 * kMs);
    DmaSetup(0x46, 0x20000, 512);
    auto r = ReadCmd(0x66, 0x00, a.Position(), 0, 1, 18);
    EXPECT_EQ(r.size(), c.ready ? 7u : 0u);
    if (!c.ready) Reprepare(*this, 0);
  }
}

TEST_F(LiveRig, AMediumLostUnderAWriteGivesNoResultAndNothingReadOfItIsKept) {
  ReadyLive();
  DmaSetup(0x46, 0x20000, 18 * 512);
  ASSERT_EQ(ReadCmd(0x66, 0x00, 0, 0, 1, 18).size(), 7u);
  ASSERT_EQ(dev.reads, 1);
  a.Step(true);
  a.Step(false);
  ASSERT_FALSE(a.DiskChanged());
  dev.gone = true;
  EXPECT_TRUE(WriteSector(*this, 0, 3, 0x5A).empty());
  EXPECT_TRUE(a.DiskChanged());
  EXPECT_TRUE(a.NotReady());
  EXPECT_TRUE(a.Medium()->Tracks().empty());
  // The same drive back with another disk in: after the program's
  // recovery a read (a verify) asks the device, not what was read before.
  dev.gone = false;
  std::fill(dev.bytes.begin(), dev.bytes.end(), 0x77);
  Reprepare(*this, 0);
  DmaSetup(0x46, 0x20000, 18 * 512);
  auto r = ReadCmd(0x66, 0x00, 0, 0, 1, 18);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0] & 0xC0, 0x00);
  EXPECT_EQ(dev.reads, 2);
  EXPECT_EQ(memory.Read8(0x20000 + 2 * 512 + 9), 0x77);
}

TEST_F(LiveRig, AMediumLostUnderAReadOrAFormatGivesNoResult) {
  for (bool format : {false, true}) {
    SCOPED_TRACE(format ? "format" : "read");
    ReadyLive();
    dev.gone = true;
    if (format) {
      std::vector<int> order;
      for (int i = 1; i <= 18; ++i) order.push_back(i);
      PutIds(memory, 0x29858, 0, 0, order);
      DmaSetup(0x4A, 0x29858, 18 * 4);
      Send({0x4D, 0x00, 2, 18, 0x6C, 0xF6});
      EXPECT_FALSE(WaitIrq());
    } else {
      DmaSetup(0x46, 0x20000, 512);
      EXPECT_TRUE(ReadCmd(0x66, 0x00, 0, 0, 1, 18).empty());
    }
    EXPECT_TRUE(a.NotReady());
    EXPECT_TRUE(a.DiskChanged());
    dev.gone = false;
  }
}

}  // namespace
}  // namespace machine
