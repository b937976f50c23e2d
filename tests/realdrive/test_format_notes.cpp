// What a user is told about the layouts a drive makes: a format a USB drive
// does not list is named with the layouts it does, before anything is sent
// to it, and a drive type it cannot take is warned about.
#include <gtest/gtest.h>

#include "machine/disk.h"
#include "support/drive_calls.h"
#include "realdrive/format_notes.h"
#include "realdrive/open_real_drive.h"

namespace realdrive::testing {
namespace {

using machine::LiveGeometry;
using machine::LiveOutcome;

const LiveGeometry k144{80, 2, 18, machine::kRate500, false};
const LiveGeometry k720{80, 2, 9, machine::kRate250, false};
const LiveGeometry k168{80, 2, 21, machine::kRate500, false};
const LiveGeometry k360{40, 2, 9, machine::kRate300, true};
const LiveGeometry k288{80, 2, 36, machine::kRate1000, false};

// A USB drive opened as the program opens it, listing `list`; nothing but
// its start is expected of it.
std::vector<Call> OpenedUsb(const std::vector<FormatCapacity>& list) {
  std::vector<Call> calls = Join(ScsiDiskChecks("/dev/sdb", 8, 16),
                                 {OpenCall("/dev/sdb", kUsbOpen, 3), FstatCall(3, FileInfo::kBlockDevice, 8, 16)});
  return Join(Join(calls, UsbStart(3, 2880, false, list)), {CloseCall(3)});
}

TEST(FormatNotes, AFormatTheDriveDoesNotListIsNamedOnceBeforeAnythingIsSent) {
  RecordedIo io(OpenedUsb(kHighDensityList));
  std::string error;
  RealDrive drive = OpenRealDriveAs("/dev/sdb", io, &error);
  ASSERT_NE(drive.medium, nullptr) << error;
  std::vector<std::string> said;
  drive.medium->SetMessages([&](const std::string& s) { said.push_back(s); });
  // Any command sent to the drive would be a call the table lacks.
  EXPECT_EQ(drive.medium->FormatTrack(k168, PlainFormat(k168, 0, 0)), LiveOutcome::kUnsupported);
  EXPECT_EQ(drive.medium->FormatTrack(k168, PlainFormat(k168, 0, 1)), LiveOutcome::kUnsupported);
  EXPECT_EQ(drive.medium->FormatTrack(k360, PlainFormat(k360, 0, 0)), LiveOutcome::kUnsupported);
  const std::string lists =
      "/dev/sdb: this drive formats only the layouts it lists: 1.44 MB (18 sectors a track at 500 kbit/s), 720 KB "
      "(9 sectors a track at 250 kbit/s); not ";
  const std::string refused = ": the format is refused before anything is sent to the drive";
  EXPECT_EQ(said, (std::vector<std::string>{lists + "1.68 MB (21 sectors a track at 500 kbit/s)" + refused,
                                            lists + "360 KB (9 sectors a track at 300 kbit/s)" + refused}));
  // A listed layout refused for its IDs (sector 1 twice) is not the drive's list's fault.
  machine::LiveFormat twice = PlainFormat(k144, 0, 0);
  twice.ids[6] = 1;
  EXPECT_EQ(drive.medium->FormatTrack(k144, twice), LiveOutcome::kUnsupported);
  EXPECT_EQ(said.size(), 2u);
  drive.medium.reset();
  EXPECT_TRUE(io.AllMade());
}

TEST(FormatNotes, ADriveThatListsNothingIsTakenToMakeTheUsualTwo) {
  RecordedIo io(OpenedUsb({}));
  std::string error;
  RealDrive drive = OpenRealDriveAs("/dev/sdb", io, &error);
  ASSERT_NE(drive.medium, nullptr) << error;
  ASSERT_NE(drive.usb, nullptr);
  EXPECT_EQ(FormatListText(UsbFormatList(*drive.usb)),
            "the layouts it is taken to make (it lists none): 1.44 MB (18 sectors a track at 500 kbit/s), 720 KB (9 "
            "sectors a track at 250 kbit/s)");
  drive.medium.reset();
}

// A drive whose every call takes 5 ms of the host's time.
class SlowMedium : public machine::LiveMedium {
 public:
  std::string Describe() const override { return "slow"; }
  uint8_t DriveType() const override { return 4; }
  machine::LiveState Poll() override { return Took(machine::LiveState{}); }
  bool ReadTrack(const LiveGeometry&, uint8_t, uint8_t, std::vector<uint8_t>*, std::vector<LiveOutcome>*) override {
    return Took(true);
  }
  LiveOutcome WriteSectors(const LiveGeometry&, uint8_t, uint8_t, uint8_t, uint8_t, const uint8_t*,
                           uint8_t*) override {
    return Took(LiveOutcome::kOk);
  }
  LiveOutcome FormatTrack(const LiveGeometry&, const machine::LiveFormat&) override {
    return Took(LiveOutcome::kUnsupported);
  }

 private:
  template <class T>
  T Took(T r) {
    AddElapsed(5'000'000);
    return r;
  }
};

TEST(FormatNotes, TheDrivesOwnTimeStillReachesTheClock) {
  auto medium = ExplainFormats(std::make_unique<SlowMedium>(), "/dev/sdb", [] { return realdrive::FormatList{{k144}, true}; });
  std::vector<std::string> said;
  medium->SetMessages([&](const std::string& s) { said.push_back(s); });
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  uint8_t failed = 0;
  medium->Poll();
  medium->ReadTrack(k144, 0, 0, &data, &outcomes);
  medium->WriteSectors(k144, 0, 0, 1, 1, data.data(), &failed);
  medium->FormatTrack(k720, PlainFormat(k720, 0, 0));
  EXPECT_EQ(medium->TakeElapsed(), 20'000'000);
  EXPECT_EQ(medium->TakeElapsed(), 0);
  EXPECT_EQ(medium->Describe(), "slow");
  EXPECT_EQ(said.size(), 1u);
}

TEST(FormatNotes, ADriveTypeWhoseDisksTheDriveCannotTakeIsWarnedAbout) {
  const realdrive::FormatList usb{{k144, k720}, true};
  const std::string only =
      " reads and formats only the layouts it lists: 1.44 MB (18 sectors a track at 500 kbit/s), 720 KB (9 sectors "
      "a track at 250 kbit/s); the ";
  struct Case {
    uint8_t type;
    realdrive::FormatList list;
    std::string line;
  };
  const Case cases[] = {
      {5, usb, "--drive-a 2.88M: /dev/sda" + only + "2.88 MB disks of that drive type cannot be read or made in it"},
      {1, usb, "--drive-a 360K: /dev/sda" + only + "360 KB disks of that drive type cannot be read or made in it"},
      {2, usb, "--drive-a 1.2M: /dev/sda" + only + "1.2 MB disks of that drive type cannot be read or made in it"},
      {2, {{k144, k720, {80, 2, 15, machine::kRate500, false}}, true}, ""},
      {3, usb, ""},
      {4, usb, ""},
      {0, usb, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DriveTypeWarning("--drive-a", "/dev/sda", c.type, c.list), c.line) << int(c.type);
  EXPECT_EQ(LayoutName(k288), "2.88 MB (36 sectors a track at 1000 kbit/s)");
}

}  // namespace
}  // namespace realdrive::testing
