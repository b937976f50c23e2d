// Disk prompts watching the virtual drives in each disk-change mode, the
// error box and its choices, and the Escape check of the disk engines.
#include "fdc/disk_dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/message_numbers.h"
#include "config/messages.h"
#include "copy/copy_command.h"
#include "state/geometry_state.h"
#include "fdc/fdc_driver.h"
#include "fdc/track_ops.h"
#include "state/frame_state.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "support/harness.h"
#include "machine/disk_formats.h"
#include "platform/bios.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "support/screen_setup.h"
#include "screens/data_file.h"
#include "screens/format_screen.h"
#include "store/memory_manager.h"

using machine::kMillisecond;
using testing_support::ProgramHarness;
using namespace trevilon;

namespace {

constexpr int kW = 640, kH = 480;
constexpr uint8_t kScanEnter = 0x1C, kScanEsc = 0x01, kScanRight = 0x4D;

struct Key {
  uint8_t ascii, scan;
};
constexpr Key kEnter{13, kScanEnter}, kEscape{27, kScanEsc}, kRight{0, kScanRight};

class DiskDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::OpenTestScreen();
    SaveInterruptVectors();
    InstallHooks();
    DriveType[0] = DriveType[1] = 6;
    SourceSectors = TargetSectors = 18;
    SourceCylinders = TargetCylinders = 80;
    SourceDataRate = TargetDataRate = kRate500;
    for (int n : {17, 18, 19, 20, 25, 35, 36, 39, 41, 42, 28}) SetMessage(n, "MSG" + std::to_string(n));
  }
  void TearDown() override {
    RestoreInterruptVectors();
  }

  void SetMessage(int n, const std::string& s) {
    platform::FarPtr p{text_off_, WorkArea3};
    platform::WriteLengthText(p.seg, p.off, s);
    text_off_ = uint16_t(text_off_ + s.size() + 1);
    MessageTable[n] = p;
  }

  static std::unique_ptr<machine::Disk> Disk144() {
    std::string err;
    auto d = machine::DiskFromRaw(std::vector<uint8_t>(1474560, 0xF6), &err);
    EXPECT_TRUE(d) << err;
    return d;
  }
  void InsertAt(int drive, uint64_t ms) {
    h.machine->clock.ScheduleIn(ms * kMillisecond, [this, drive] { h.machine->Drive(drive).Insert(Disk144()); });
  }
  void EjectAt(int drive, uint64_t ms) {
    h.machine->clock.ScheduleIn(ms * kMillisecond, [this, drive] { h.machine->Drive(drive).Eject(); });
  }
  // One key every 100 ms from `start_ms`, so that each is its own event.
  void KeysFrom(uint64_t start_ms, std::vector<Key> ks) {
    for (size_t i = 0; i < ks.size(); ++i) {
      Key k = ks[i];
      h.machine->clock.ScheduleIn((start_ms + 100 * i) * kMillisecond,
                                  [this, k] { h.machine->keyboard.Push(k.ascii, k.scan); });
    }
  }
  uint64_t NowMs() const { return h.machine->clock.Now() / kMillisecond; }

  std::vector<uint8_t> Screen() const {
    std::vector<uint8_t> px(kW * kH);
    h.machine->vga.RenderIndexed(px.data());
    return px;
  }
  static int At(const std::vector<uint8_t>& s, int x, int y) { return s[size_t(y) * kW + size_t(x)]; }
  // The 8 x 16 cell at (x, y) shows character ch of the ROM font in black on 9.
  static bool CellShows(const std::vector<uint8_t>& s, int x, int y, uint8_t ch) {
    for (int r = 0; r < 16; ++r) {
      uint8_t bits = platform::Peek8(Graphics.RomFont.seg, uint16_t(Graphics.RomFont.off + ch * 16 + r));
      for (int c = 0; c < 8; ++c)
        if (At(s, x + c, y + r) != ((bits & (0x80 >> c)) ? 0 : 9)) return false;
    }
    return true;
  }
  static bool TextShown(const std::vector<uint8_t>& s, int x, int y, const std::string& t) {
    for (size_t i = 0; i < t.size(); ++i)
      if (!CellShows(s, x + 8 * int(i), y, uint8_t(t[i]))) return false;
    return true;
  }

  int PromptButtonCount() const {
    int n = 0;
    const ButtonRec* first = &DiskDialogs.PromptButtons[0];
    const ButtonRec* b = first;
    do {
      ++n;
      b = b->Next;
    } while (b != first && n < 10);
    return n;
  }

  ProgramHarness h;
  uint16_t text_off_ = 0;
};

TEST_F(DiskDialogsTest, ErrorCodesMapToTheirMessages) {
  const std::pair<uint8_t, uint8_t> table[] = {{0x01, 40}, {0x02, 41}, {0x03, 42}, {0x04, 43}, {0x08, 44},
                                               {0x09, 45}, {0x10, 46}, {0x20, 47}, {0x40, 48}, {0x80, 49},
                                               {0x05, 5},  {0x00, 0},  {0x11, 0x11}, {0xFF, 0xFF}};
  for (auto [code, message] : table) EXPECT_EQ(ErrorMessageNumber(code), message) << int(code);
}

struct ButtonCase {
  uint8_t options;
  std::vector<uint16_t> xs;
  std::vector<int> captions;
  std::vector<Key> keys;
  uint8_t result;
};

TEST_F(DiskDialogsTest, ButtonsArePlacedCaptionedAndAnswerByNumber) {
  const ButtonCase cases[] = {
      {0x01, {280}, {17}, {kEnter}, 1},
      {0x03, {224, 328}, {17, 18}, {kRight, kEnter}, 2},
      {0x06, {224, 328}, {19, 18}, {kEnter}, 1},
      {0x0E, {176, 280, 384}, {19, 20, 18}, {kRight, kRight, kEnter}, 3},
      {0x0E, {176, 280, 384}, {19, 20, 18}, {kRight, kEscape}, kPromptEscape},
  };
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(int(c.options));
    std::vector<uint8_t> shown;
    h.machine->clock.ScheduleIn(50 * kMillisecond, [&] { shown = Screen(); });
    KeysFrom(100, c.keys);
    EXPECT_EQ(DiskPrompt(c.options), c.result);
    ASSERT_EQ(PromptButtonCount(), int(c.xs.size()));
    ASSERT_FALSE(shown.empty());
    for (size_t i = 0; i < c.xs.size(); ++i) {
      const ButtonRec& b = DiskDialogs.PromptButtons[i];
      EXPECT_EQ(b.X, c.xs[i]);
      EXPECT_EQ(b.Y, 315);
      EXPECT_EQ(b.Id, i + 1);
      EXPECT_EQ(CaptionText(b.Caption), "MSG" + std::to_string(c.captions[i]));
      // Button 1 has the focus when the prompt opens: its face is filled.
      EXPECT_EQ(At(shown, b.X + 4, b.Y + 4) == 4, i == 0) << i;
    }
  }
}

TEST_F(DiskDialogsTest, PromptGivesTheFocusBack) {
  DialogItem before;
  FocusItem = &before;
  KeysFrom(100, {kEnter});
  DiskPrompt(0x01);
  EXPECT_EQ(FocusItem, &before);
}

// A watching prompt: which drives, what is in them, and when it closes.
struct WatchCase {
  const char* name;
  uint8_t mode;
  uint8_t source, target;
  uint16_t copy_count;
  uint8_t options;
  bool change_needed;  // false: the disk already in the drive closes it
  bool from_format_screen = false;
};

TEST_F(DiskDialogsTest, DiskChangeModesDecideWhetherTheDiskInTheDriveCounts) {
  const WatchCase cases[] = {
      {"mode 0, same drive", 0, 0, 0, 0, 0x23, true},
      {"mode 0, other drives", 0, 0, 1, 0, 0x23, true},
      {"mode 2, same drive", 2, 0, 0, 0, 0x23, false},
      {"mode 2, later disk", 2, 0, 1, 3, 0x23, false},
      {"mode 1, first disk, other drives", 1, 0, 1, 0, 0x23, false},
      {"mode 1, second disk, other drives", 1, 0, 1, 1, 0x23, true},
      {"mode 1, first disk, same drive, target", 1, 0, 0, 0, 0x23, true},
      {"mode 1, first disk, same drive, source", 1, 0, 0, 0, 0x13, false},
      {"mode 1, first disk, same drive, format screen", 1, 0, 0, 0, 0x23, false, true},
      {"mode 7 acts as 0", 7, 0, 1, 0, 0x23, true},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    h.machine->Drive(0).Insert(Disk144());
    h.machine->Drive(1).Insert(Disk144());
    DiskChangeMode = c.mode;
    SourceDrive = c.source;
    TargetDrive = c.target;
    CopyCount = c.copy_count;
    FocusItem = c.from_format_screen ? &FormatButtons : nullptr;
    const int watched = (c.options & 0x20) ? c.target : c.source;
    const uint64_t t0 = NowMs();
    EjectAt(watched, 1000);
    InsertAt(watched, 2000);
    KeysFrom(8000, {kEscape});  // only if the prompt never closes
    EXPECT_EQ(DiskPrompt(c.options), 1);
    const uint64_t took = NowMs() - t0;
    if (c.change_needed) {
      EXPECT_GE(took, 2000u);
      EXPECT_LT(took, 4000u);
    } else {
      EXPECT_LT(took, 1000u);
    }
    // Let the rest of the schedule pass before the next case.
    h.machine->RunFor((8200 - std::min<uint64_t>(took, 8200)) * kMillisecond);
    while (!h.machine->keyboard.Empty()) ReadKey();
  }
}

TEST_F(DiskDialogsTest, EmptyDriveClosesWhenADiskArrives) {
  SourceDrive = TargetDrive = 0;
  const uint64_t t0 = NowMs();
  InsertAt(0, 1500);
  KeysFrom(8000, {kEscape});
  EXPECT_EQ(DiskPrompt(0x23), 1);
  EXPECT_GE(NowMs() - t0, 1500u);
  EXPECT_LT(NowMs() - t0, 3000u);
  EXPECT_EQ(DiskDialogs.WatchState, kWatchReadId);
}

TEST_F(DiskDialogsTest, ButtonsAndEscapeEndAWatchingPrompt) {
  h.machine->Drive(0).Insert(Disk144());
  SourceDrive = TargetDrive = 0;
  KeysFrom(300, {kRight, kEnter});
  EXPECT_EQ(DiskPrompt(0x23), 2);
  KeysFrom(300, {kEscape});
  EXPECT_EQ(DiskPrompt(0x23), kPromptEscape);
}

TEST_F(DiskDialogsTest, WatchEndsAfterFiveMinutesAndStopsTheMotor) {
  h.machine->Drive(0).Insert(Disk144());
  SourceDrive = TargetDrive = 0;
  bool motor_at_key = true;
  h.machine->clock.ScheduleIn(500 * kMillisecond, [] {
    uint32_t t = platform::Peek32(platform::bios::kDataSegment, platform::bios::kTickCount);
    platform::Poke32(platform::bios::kDataSegment, platform::bios::kTickCount, t + kWatchTicks + 10);
  });
  EjectAt(0, 1000);
  InsertAt(0, 1500);
  h.machine->clock.ScheduleIn(3900 * kMillisecond, [&] { motor_at_key = h.machine->Drive(0).MotorOn(); });
  KeysFrom(4000, {kEnter});
  EXPECT_EQ(DiskPrompt(0x23), 1);
  EXPECT_GE(NowMs(), 4000u);  // the new disk did not close it: the button did
  EXPECT_EQ(DiskDialogs.WatchState, kWatchOff);
  EXPECT_FALSE(motor_at_key);
}

TEST_F(DiskDialogsTest, ErrorBoxShowsTitleAndCentredText) {
  std::vector<uint8_t> before = Screen(), shown;
  h.machine->clock.ScheduleIn(50 * kMillisecond, [&] { shown = Screen(); });
  KeysFrom(100, {kEnter});
  ShowDiskError(msg::kSourceImageNotOpened);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(TextShown(shown, 232, 208, "MSG39"));
  EXPECT_TRUE(TextShown(shown, 168 + (304 - 8 * 5) / 2, 256, "MSG28"));
  EXPECT_EQ(At(shown, 170, 300), 9);
  EXPECT_EQ(LastError, msg::kSourceImageNotOpened);
  EXPECT_EQ(UserAbort, 0);
  EXPECT_EQ(Screen(), before);  // the box is closed again
}

TEST_F(DiskDialogsTest, QuestionBoxAsksWithItsText) {
  std::vector<uint8_t> shown;
  h.machine->clock.ScheduleIn(50 * kMillisecond, [&] { shown = Screen(); });
  KeysFrom(100, {kRight, kEnter});
  EXPECT_EQ(AskUser("SURE?", prompt::kConfirm | prompt::kCancel), 2);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(TextShown(shown, 168 + (304 - 8 * 5) / 2, 240, "SURE?"));
}

TEST_F(DiskDialogsTest, WithMessagesOffAnErrorCancelsSilently) {
  ShowErrorMessages = 0;
  std::vector<uint8_t> before = Screen();
  const uint64_t t0 = NowMs();
  ShowDiskError(msg::kWriteProtected);
  EXPECT_EQ(LastError, msg::kWriteProtected);
  EXPECT_EQ(UserAbort, 1);
  EXPECT_EQ(Screen(), before);
  EXPECT_LT(NowMs() - t0, 50u);  // nothing waited for a key
}

TEST_F(DiskDialogsTest, WithMessagesOffMessage35IsStillShown) {
  ShowErrorMessages = 0;
  std::vector<uint8_t> shown;
  h.machine->clock.ScheduleIn(50 * kMillisecond, [&] { shown = Screen(); });
  KeysFrom(100, {kEnter});
  ShowDiskError(msg::kFileListMemory);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(TextShown(shown, 168 + (304 - 8 * 5) / 2, 256, "MSG35"));
  EXPECT_EQ(LastError, msg::kFileListMemory);
  EXPECT_EQ(UserAbort, 0);
}

struct ChoiceCase {
  uint8_t message;
  std::vector<Key> keys;
  int buttons;
  uint8_t user_abort;
  uint8_t fdc_status;  // starting from kFdcError
};

TEST_F(DiskDialogsTest, ErrorChoicesRetryIgnoreCancel) {
  const ChoiceCase cases[] = {
      {msg::kAddressMarkNotFound, {kEnter}, 3, 0, kFdcError},                  // retry
      {msg::kAddressMarkNotFound, {kRight, kEnter}, 3, 0, kFdcOk},             // ignore
      {msg::kAddressMarkNotFound, {kRight, kRight, kEnter}, 3, 1, kFdcError},  // cancel
      {msg::kAddressMarkNotFound, {kEscape}, 3, 1, kFdcError},
      {msg::kWriteProtected, {kEnter}, 2, 0, kFdcError},  // retry or cancel only
      {msg::kWriteProtected, {kRight, kEnter}, 2, 1, kFdcError},
      {msg::kWriteProtected, {kEscape}, 2, 1, kFdcError},
      {msg::kSourceImageNotOpened, {kEnter}, 1, 0, kFdcError},  // not a disk error: confirm only
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(int(c.message));
    UserAbort = 0;
    FdcStatus = kFdcError;
    KeysFrom(100, c.keys);
    ShowDiskError(c.message);
    EXPECT_EQ(PromptButtonCount(), c.buttons);
    EXPECT_EQ(UserAbort, c.user_abort);
    EXPECT_EQ(FdcStatus, c.fdc_status);
    EXPECT_EQ(LastError, c.message);
  }
}

// A failed read left in the controller state: ST1 says "no address mark".
void FailedRead() {
  FdcStatus = kFdcError;
  ResultBuffer[1] = 0x40;
  ResultBuffer[2] = 0x01;
}

TEST_F(DiskDialogsTest, HandleDiskErrorRetryPreparesTheDriveAndKeepsTheError) {
  h.machine->Drive(0).Insert(Disk144());
  SourceDrive = TargetDrive = 0;
  PrepareDrive(0, 5, 500, 0);
  ASSERT_EQ(h.machine->Drive(0).Position(), 5);
  FailedRead();
  KeysFrom(100, {kEnter});
  HandleDiskError(0, 12, 0);
  EXPECT_EQ(LastError, 41);
  EXPECT_EQ(UserAbort, 0);
  EXPECT_EQ(FdcStatus, kFdcError);
  EXPECT_EQ(h.machine->Drive(0).Position(), 12);
}

TEST_F(DiskDialogsTest, HandleDiskErrorIgnoreClearsTheStatus) {
  h.machine->Drive(0).Insert(Disk144());
  SourceDrive = TargetDrive = 0;
  FailedRead();
  KeysFrom(100, {kRight, kEnter});
  HandleDiskError(0, 3, 0);
  EXPECT_EQ(UserAbort, 0);
  EXPECT_EQ(FdcStatus, kFdcOk);
  EXPECT_EQ(h.machine->Drive(0).Position(), 3);
}

TEST_F(DiskDialogsTest, HandleDiskErrorCancelLeavesTheDriveAlone) {
  h.machine->Drive(0).Insert(Disk144());
  SourceDrive = TargetDrive = 0;
  PrepareDrive(0, 5, 500, 0);
  FailedRead();
  KeysFrom(100, {kRight, kRight, kEnter});
  HandleDiskError(0, 12, 0);
  EXPECT_EQ(UserAbort, 1);
  EXPECT_EQ(LastError, 41);
  EXPECT_EQ(h.machine->Drive(0).Position(), 5);
}

TEST_F(DiskDialogsTest, CheckUserAbortWithoutEscapeAsksNothing) {
  const uint64_t t0 = NowMs();
  h.machine->keyboard.Push('x', 0x2D);
  EXPECT_FALSE(CheckUserAbort(0));
  EXPECT_FALSE(CheckUserAbort(0));
  EXPECT_EQ(UserAbort, 0);
  EXPECT_LT(NowMs() - t0, 50u);
}

TEST_F(DiskDialogsTest, CheckUserAbortConfirmedCancels) {
  h.machine->Drive(0).Insert(Disk144());
  h.machine->keyboard.Push(kEscape.ascii, kEscape.scan);
  KeysFrom(100, {kEnter});
  EXPECT_TRUE(CheckUserAbort(0));
  EXPECT_EQ(UserAbort, 1);
  EXPECT_EQ(LastError, kErrorCancelled);
}

TEST_F(DiskDialogsTest, CheckUserAbortDeclinedGoesOnFromCylinderZero) {
  for (const std::vector<Key>& answer : {std::vector<Key>{kRight, kEnter}, std::vector<Key>{kEscape}}) {
    h.machine->Drive(1).Insert(Disk144());
    SourceDrive = 0;
    TargetDrive = 1;
    PrepareDrive(1, 9, 500, 0);
    ASSERT_EQ(h.machine->Drive(1).Position(), 9);
    h.machine->keyboard.Push(kEscape.ascii, kEscape.scan);
    KeysFrom(100, answer);
    EXPECT_FALSE(CheckUserAbort(1));
    EXPECT_EQ(UserAbort, 0);
    EXPECT_EQ(LastError, 0);
    EXPECT_EQ(h.machine->Drive(1).Position(), 0);
  }
}

}  // namespace
