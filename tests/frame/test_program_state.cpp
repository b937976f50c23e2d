// ResetProgramState: after it, every state struct of the program equals a
// freshly constructed one, whatever a test or a run left in it, so no test
// leaks a hook, a buffer segment or a screen record into the next.
#include "frame/program_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "config/config_reader.h"
#include "config/language_file.h"
#include "config/messages.h"
#include "state/settings_state.h"
#include "copy/copy_command.h"
#include "copy/description_dialog.h"
#include "state/geometry_state.h"
#include "copy/image_file.h"
#include "copy/passes.h"
#include "copy/relayout.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "fdc/track_format.h"
#include "fdc/track_ops.h"
#include "filemanager/directory_list.h"
#include "filemanager/file_manager.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "frame/startup.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "support/harness.h"
#include "support/program_dir.h"
#include "screens/screens.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

using testing_support::ProgramHarness;
using namespace trevilon;

namespace {

// One state struct: how a test or a run may leave it, and whether it is as
// a fresh program has it.
struct StateCase {
  std::string name;
  std::function<void()> dirty;
  std::function<bool()> fresh;
};

template <class T>
StateCase Case(std::string name, T& state, std::function<void(T&)> dirty) {
  return {std::move(name), [&state, dirty] { dirty(state); }, [&state] { return state == T{}; }};
}

void StoreWorkForTest() {}
void DrawProgressForTest(uint8_t, uint16_t, uint16_t, uint8_t) {}

std::vector<StateCase> AllStates() {
  return {
      Case<FrameState>("Frame", Frame, [](FrameState& s) { s.LastError = 30, s.ProgramDir = "P:\\"; }),
      Case<FdcDriverState>("FdcDriver", FdcDriver, [](FdcDriverState& s) { s.DmaBuffer = 0x2000, s.FdcStatus = 0xFF; }),
      Case<TrackOpsState>("TrackOps.StoreWork", TrackOps, [](TrackOpsState& s) { s.StoreWork = &StoreWorkForTest; }),
      Case<TrackOpsState>("TrackOps.DrawProgressHook", TrackOps,
                          [](TrackOpsState& s) { s.DrawProgressHook = &DrawProgressForTest; }),
      Case<TrackOpsState>("TrackOps.TransferProgress", TrackOps,
                          [](TrackOpsState& s) { s.TransferProgress = {1, 40, 1, true}; }),
      Case<TrackOpsState>("TrackOps.StartSector", TrackOps, [](TrackOpsState& s) { s.StartSector = 7; }),
      Case<TrackFormatState>("TrackFormat", TrackFormat, [](TrackFormatState& s) { s.SkewFormat = 1; }),
      Case<DiskDialogState>("DiskDialogs", DiskDialogs, [](DiskDialogState& s) { s.UserAbort = 1; }),
      Case<MemoryManagerState>("MemoryManager", MemoryManager, [](MemoryManagerState& s) { s.XmsInUse = 1; }),
      Case<GeometryState>("Geometry", Geometry, [](GeometryState& s) { s.TargetDrive = kImageFileDrive; }),
      Case<FormatState>("Format", Format, [](FormatState& s) { s.TargetBpb.Media = 0xF0; }),
      Case<SettingsState>("Settings", Settings, [](SettingsState& s) { s.CommandLines[4] = "DIR"; }),
      Case<ConfigReaderState>("ConfigReader.FileBufferSegment", ConfigReader,
                              [](ConfigReaderState& s) { s.FileBufferSegment = 0x3000; }),
      Case<ConfigReaderState>("ConfigReader.TokenString", ConfigReader,
                              [](ConfigReaderState& s) { s.TokenString = "Copy"; }),
      Case<MessageState>("Messages", Messages, [](MessageState& s) { s.MessageTable[1] = {0x10, 0x2000}; }),
      Case<LanguageState>("Language", Language, [](LanguageState& s) { s.KeySlot[0] = {0x20, 0x2000}; }),
      Case<InputState>("Input", Input, [](InputState& s) { s.LastKey = 27; }),
      Case<GraphicsState>("Graphics", Graphics, [](GraphicsState& s) { s.SpriteTable[0].SheetOffset = 2; }),
      Case<ControlsState>("Controls", Controls, [](ControlsState& s) { s.ListSearchError = 3; }),
      Case<DialogState>("Dialog", Dialog, [](DialogState& s) { s.EscCount = 1; }),
      Case<MainScreenState>("MainScreen", MainScreen,
                            [](MainScreenState& s) { s.Items[0].Next = &s.Items[1], s.OptionChecks[1].Checked = true; }),
      Case<FormatScreenState>("FormatScreen", FormatScreen, [](FormatScreenState& s) { s.LabelEditRec.Text = "X"; }),
      Case<ProgressState>("Progress", Progress, [](ProgressState& s) { s.ProgressCount = 100; }),
      Case<DialogLayoutState>("DialogLayouts", DialogLayouts,
                              [](DialogLayoutState& s) { s.Config.SettingsEdit.Text = "A.INI"; }),
      Case<SeriesState>("Series", Series, [](SeriesState& s) { s.CopyCount = 3; }),
      Case<TrackStoreState>("TrackStore", TrackStore, [](TrackStoreState& s) {
        s.TempFileName = "C:\\TREVILON.TMP", s.Header.CylinderStatus[4] = 1;
      }),
      Case<ImageFileState>("ImageFiles", ImageFiles,
                           [](ImageFileState& s) { s.TargetImageOpen = 1, s.TargetImageName = "A.IMG"; }),
      Case<RelayoutState>("Relayout", Relayout, [](RelayoutState& s) { s.Refused = 1, s.ClusterSeen[3] = 0xFF; }),
      Case<PassState>("Passes", Passes, [](PassState& s) { s.TargetHasFiles = 1; }),
      Case<FileManagerScreenState>("FileManagerScreen", FileManagerScreen,
                                   [](FileManagerScreenState& s) { s.MaskEditRec.Text = "*.IMG"; }),
      Case<DirectoryListState>("DirectoryList", DirectoryList, [](DirectoryListState& s) { s.Runs.push_back(0x2000); }),
      Case<ImageDescriptionState>("ImageDescription", ImageDescription,
                                  [](ImageDescriptionState& s) { s.ImagePath = "C:\\A.IMG"; }),
  };
}

TEST(ProgramState, ResetMakesEveryStateStructFresh) {
  ResetProgramState();
  for (const StateCase& c : AllStates()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.fresh());
    c.dirty();
    ASSERT_FALSE(c.fresh());  // the change is one the comparison sees
    ResetProgramState();
    EXPECT_TRUE(c.fresh());
  }
}

// The list ResetProgramState works from: each struct in it has a case
// above, and each is a new one after a reset.
#define TREVILON_STATE_NAME(state) #state,
const std::vector<std::string> kListedStates = {TREVILON_PROGRAM_STATE(TREVILON_STATE_NAME)};
#undef TREVILON_STATE_NAME

bool EveryListedStateIsNew() {
  bool all = true;
#define TREVILON_CHECK_NEW(state)                                    \
  if (!(state == std::remove_reference_t<decltype(state)>{})) {      \
    ADD_FAILURE() << #state " is not as a new program has it";       \
    all = false;                                                     \
  }
  TREVILON_PROGRAM_STATE(TREVILON_CHECK_NEW)
#undef TREVILON_CHECK_NEW
  return all;
}

TEST(ProgramState, EveryListedStructHasADirtyCase) {
  std::set<std::string> cased;
  for (const StateCase& c : AllStates()) cased.insert(c.name.substr(0, c.name.find('.')));
  for (const std::string& name : kListedStates) EXPECT_TRUE(cased.count(name)) << name;
  for (const std::string& name : cased)
    EXPECT_NE(std::find(kListedStates.begin(), kListedStates.end(), name), kListedStates.end()) << name;
}

TEST(ProgramState, ResetAfterEveryStructWasChangedAtOnce) {
  const std::vector<StateCase> states = AllStates();
  for (const StateCase& c : states) c.dirty();
  ResetProgramState();
  for (const StateCase& c : states) EXPECT_TRUE(c.fresh()) << c.name;
  EXPECT_TRUE(EveryListedStateIsNew());
}

// A real start-up up to the built main screen fills most of the state with
// values of its own (buffers, vectors, rings pointing into the screens,
// texts from the files); a reset takes all of it back.
TEST(ProgramState, ResetAfterAStartUpEqualsAFreshProgram) {
  testing_support::TempDir dir;
  ProgramHarness h(testing_support::WithProgramDir(dir.path));
  auto code = h.Run([] {
    ParseCommandLine();
    SaveInterruptVectors();
    InitProgram(kInitFirstStart);
    DetectDrives();
    BuildMainScreen();
    RestoreInterruptVectors();
  });
  ASSERT_FALSE(code.has_value()) << h.console;
  const std::vector<StateCase> states = AllStates();
  int changed = 0;
  for (const StateCase& c : states) changed += c.fresh() ? 0 : 1;
  EXPECT_GE(changed, 10);  // the start-up really ran
  ResetProgramState();
  for (const StateCase& c : states) EXPECT_TRUE(c.fresh()) << c.name;
  EXPECT_TRUE(EveryListedStateIsNew());
}

}  // namespace
