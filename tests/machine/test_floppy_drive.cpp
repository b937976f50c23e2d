// The drive model: types, rates, spindle, head, lines.
#include <gtest/gtest.h>

#include <memory>

#include "machine/clock.h"
#include "machine/floppy_drive.h"

namespace machine {
namespace {

TEST(FloppyDrive, TypesSpeedsAndRates) {
  Clock clock;
  struct Case {
    DriveModel model;
    FormFactor form;
    uint16_t rpm;
    bool r500, r300, r250, r1000;
  } cases[] = {
      {DriveModel::k360, FormFactor::k525, 300, false, false, true, false},
      {DriveModel::k1200, FormFactor::k525, 360, true, true, false, false},
      {DriveModel::k720, FormFactor::k35, 300, false, false, true, false},
      {DriveModel::k1440, FormFactor::k35, 300, true, false, true, false},
      {DriveModel::k2880, FormFactor::k35, 300, true, false, true, true},
  };
  for (const Case& c : cases) {
    FloppyDrive d(clock, c.model);
    EXPECT_TRUE(d.Present());
    EXPECT_EQ(d.Form(), c.form);
    EXPECT_EQ(d.Rpm(), c.rpm);
    EXPECT_EQ(d.SupportsRate(kRate500), c.r500) << int(c.model);
    EXPECT_EQ(d.SupportsRate(kRate300), c.r300) << int(c.model);
    EXPECT_EQ(d.SupportsRate(kRate250), c.r250) << int(c.model);
    EXPECT_EQ(d.SupportsRate(kRate1000), c.r1000) << int(c.model);
  }
  FloppyDrive none(clock, DriveModel::kNone);
  EXPECT_FALSE(none.Present());
  EXPECT_FALSE(none.SupportsRate(kRate250));
  none.Insert(std::make_unique<Disk>(FormFactor::k35));
  EXPECT_FALSE(none.HasDisk());
  EXPECT_FALSE(none.Track0());
  EXPECT_FALSE(none.DiskChanged());
  EXPECT_EQ(FloppyDrive(clock, DriveModel::k1440).Revolution(), 200 * kMillisecond);
  EXPECT_EQ(FloppyDrive(clock, DriveModel::k1200).Revolution(), 166666667u);
}

TEST(FloppyDrive, SpinUpAndIndex) {
  Clock clock;
  FloppyDrive d(clock, DriveModel::k1440);
  d.Insert(std::make_unique<Disk>(FormFactor::k35));
  EXPECT_FALSE(d.Turning());
  EXPECT_EQ(d.SpeedAt(), UINT64_MAX);
  clock.Advance(1 * kSecond);
  d.SetMotor(true);
  EXPECT_EQ(d.SpeedAt(), 1 * kSecond + 400 * kMillisecond);
  clock.Advance(399 * kMillisecond);
  EXPECT_FALSE(d.Turning());
  clock.Advance(1 * kMillisecond);
  EXPECT_TRUE(d.Turning());
  // Index pulses every 200 ms on the virtual time grid.
  EXPECT_EQ(d.IndexAtOrAfter(1400 * kMillisecond), 1400 * kMillisecond);
  EXPECT_EQ(d.IndexAtOrAfter(1400 * kMillisecond + 1), 1600 * kMillisecond);
  d.SetMotor(false);
  EXPECT_FALSE(d.Turning());
  // No disk: nothing turns even with the motor on.
  d.SetMotor(true);
  auto disk = d.Eject();
  EXPECT_NE(disk, nullptr);
  clock.Advance(1 * kSecond);
  EXPECT_FALSE(d.Turning());
  // A disk put into a turning drive needs its own spin-up.
  d.Insert(std::move(disk));
  EXPECT_FALSE(d.Turning());
  clock.Advance(400 * kMillisecond);
  EXPECT_TRUE(d.Turning());
}

TEST(FloppyDrive, SteppingSettleAndTrack0) {
  Clock clock;
  FloppyDrive d(clock, DriveModel::k1440);
  d.Insert(std::make_unique<Disk>(FormFactor::k35));
  d.SetMotor(true);
  EXPECT_TRUE(d.Track0());
  d.Step(false);  // against the stop
  EXPECT_EQ(d.Position(), 0);
  clock.Advance(3 * kMillisecond);
  d.Step(true);
  EXPECT_EQ(d.Position(), 1);
  EXPECT_FALSE(d.Track0());
  EXPECT_EQ(d.LastStepAt(), 3 * kMillisecond);
  // Ready when both the spin-up and the settle time are over.
  EXPECT_EQ(d.ReadyAt(), 400 * kMillisecond);
  clock.Advance(500 * kMillisecond);
  d.Step(true);
  EXPECT_EQ(d.ReadyAt(), clock.Now() + 15 * kMillisecond);
  for (int i = 0; i < 200; ++i) d.Step(true);
  EXPECT_EQ(d.Position(), d.LastPosition());
  EXPECT_EQ(d.LastPosition(), 83);
  FloppyDrive small(clock, DriveModel::k360);
  for (int i = 0; i < 100; ++i) small.Step(true);
  EXPECT_EQ(small.Position(), 41);
}

TEST(FloppyDrive, DiskChangeLine) {
  Clock clock;
  FloppyDrive d(clock, DriveModel::k1440);
  EXPECT_TRUE(d.DiskChanged());  // after power-on
  d.Step(true);                  // no disk: the step does not clear it
  EXPECT_TRUE(d.DiskChanged());
  d.Insert(std::make_unique<Disk>(FormFactor::k35));
  EXPECT_TRUE(d.DiskChanged());  // inserting alone does not clear it
  d.Step(false);
  EXPECT_FALSE(d.DiskChanged());
  d.Eject();
  EXPECT_TRUE(d.DiskChanged());
  d.Insert(std::make_unique<Disk>(FormFactor::k35));
  d.Step(true);
  EXPECT_FALSE(d.DiskChanged());
}

TEST(FloppyDrive, WriteProtectFollowsTheDisk) {
  Clock clock;
  FloppyDrive d(clock, DriveModel::k720);
  EXPECT_FALSE(d.WriteProtected());  // an empty drive shows no protection
  auto disk = std::make_unique<Disk>(FormFactor::k35);
  disk->SetWriteProtected(true);
  d.Insert(std::move(disk));
  EXPECT_TRUE(d.WriteProtected());
  d.Medium()->SetWriteProtected(false);
  EXPECT_FALSE(d.WriteProtected());
}

TEST(FloppyDrive, ReadabilityByRateAndForm) {
  Clock clock;
  // A 360 KB track as a 360 KB drive writes it.
  Track t;
  t.rate = kRate250;
  t.rpm = 300;
  FloppyDrive hd(clock, DriveModel::k1200);
  hd.Insert(std::make_unique<Disk>(FormFactor::k525));
  EXPECT_TRUE(hd.CanRead(t, kRate300));
  EXPECT_FALSE(hd.CanRead(t, kRate250));  // the drive has no 250 kbit/s at 360 rpm
  EXPECT_FALSE(hd.CanRead(t, kRate500));
  FloppyDrive dd(clock, DriveModel::k360);
  dd.Insert(std::make_unique<Disk>(FormFactor::k525));
  EXPECT_TRUE(dd.CanRead(t, kRate250));
  // A 1.44 MB track in a 720 KB drive: the drive has no 500 kbit/s.
  Track h;
  h.rate = kRate500;
  FloppyDrive d720(clock, DriveModel::k720);
  d720.Insert(std::make_unique<Disk>(FormFactor::k35));
  EXPECT_FALSE(d720.CanRead(h, kRate500));
  FloppyDrive d144(clock, DriveModel::k1440);
  d144.Insert(std::make_unique<Disk>(FormFactor::k35));
  EXPECT_TRUE(d144.CanRead(h, kRate500));
  // A 5.25-inch disk cannot be read by a 3.5-inch drive.
  d144.Insert(std::make_unique<Disk>(FormFactor::k525));
  EXPECT_FALSE(d144.CanRead(h, kRate500));
}

TEST(FloppyDrive, WideHeadMapsToEvenPositions) {
  Clock clock;
  FloppyDrive dd(clock, DriveModel::k360);
  dd.Insert(std::make_unique<Disk>(FormFactor::k525));
  dd.Step(true);
  dd.Step(true);  // position 2: medium position 4
  Track* t = dd.RecordTrack(1, kRate250);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->cylinder, 4);
  EXPECT_EQ(t->head, 1);
  EXPECT_EQ(t->rpm, 300);
  EXPECT_TRUE(dd.Medium()->Modified());
  EXPECT_EQ(dd.TrackUnderHead(1), dd.Medium()->FindTrack(4, 1));
  EXPECT_EQ(dd.TrackUnderHead(0), nullptr);
  // The same medium in a 1.2 MB drive: position 4 holds that track.
  auto disk = dd.Eject();
  FloppyDrive hd(clock, DriveModel::k1200);
  hd.Insert(std::move(disk));
  for (int i = 0; i < 4; ++i) hd.Step(true);
  ASSERT_NE(hd.TrackUnderHead(1), nullptr);
  hd.Step(true);
  EXPECT_EQ(hd.TrackUnderHead(1), nullptr);
  // A narrow track at position 5 is wiped when the wide head rewrites 4.
  Track* narrow = hd.RecordTrack(1, kRate300);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(narrow->cylinder, 5);
  auto back = hd.Eject();
  dd.Insert(std::move(back));
  ASSERT_NE(dd.Medium()->FindTrack(5, 1), nullptr);
  dd.RecordTrack(1, kRate250);
  EXPECT_EQ(dd.Medium()->FindTrack(5, 1), nullptr);
}

TEST(FloppyDrive, ChangeCallback) {
  Clock clock;
  FloppyDrive d(clock, DriveModel::k1440);
  int calls = 0;
  d.on_change = [&] { ++calls; };
  d.Insert(std::make_unique<Disk>(FormFactor::k35));
  d.SetMotor(true);
  d.SetMotor(true);  // no change
  d.Step(true);
  d.Eject();
  EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace machine
