// ResetProgramState: after it, every state struct of the program equals a
// freshly constructed one, whatever a test or a run left in it, so no test
// leaks a hook, a buffer segment or a screen record into the next.
#include "frame/program_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "config/language_file.h"
#include "config/messages.h"
#include "config/settings_state.h"
#include "copy/copy_command.h"
#include "copy/description_dialog.h"
#include "copy/geometry_state.h"
#include "copy/image_file.h"
#include "copy/passes.h"
#include "copy/relayout.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "fdc/track_format.h"
#include "fdc/track_ops.h"
#include "filemanager/directory_list.h"
#include "filemanager/file_manager.h"
#include "format/format_state.h"
#include "frame/frame_state.h"
#include "frame/startup.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "harness.h"
#include "program_dir.h"
#include "screens/screens.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

using testing_support::ProgramHarness;
using namespace trevilon;

namespace {

// The structs without a comparison of their own, field by field.
bool SeriesFresh() {
  const SeriesState fresh{};
  return Series.CopyCount == fresh.CopyCount && Series.SourceNumber == fresh.SourceNumber &&
         Series.TargetNumber == fresh.TargetNumber;
}

bool TrackStoreFresh() {
  const TrackStoreState fresh{};
  const TrackStoreState& s = TrackStore;
  return std::memcmp(&s.Header, &fresh.Header, sizeof s.Header) == 0 &&
         std::memcmp(s.CylinderStored, fresh.CylinderStored, sizeof s.CylinderStored) == 0 &&
         s.CylinderBytes == fresh.CylinderBytes && s.XmsCylinders == fresh.XmsCylinders &&
         s.XmsOffset == fresh.XmsOffset && s.CylindersMoved == fresh.CylindersMoved &&
         s.StoreStepDone == fresh.StoreStepDone && s.TempFile == fresh.TempFile &&
         s.TempFileOpen == fresh.TempFileOpen && s.TempFileHandleOpen == fresh.TempFileHandleOpen &&
         s.TempFileName == fresh.TempFileName && s.BytesToCopy == fresh.BytesToCopy &&
         s.RelayoutPos == fresh.RelayoutPos && s.SourceDataStart == fresh.SourceDataStart &&
         s.TargetDataStart == fresh.TargetDataStart && s.SourceClusterSectors == fresh.SourceClusterSectors &&
         s.ExtraSystemStart == fresh.ExtraSystemStart && s.PlanSector == fresh.PlanSector &&
         s.RelayoutFetch == fresh.RelayoutFetch && s.StoreFailed == fresh.StoreFailed &&
         s.StoreFailureShown == fresh.StoreFailureShown;
}

bool ImageFilesFresh() {
  const ImageFileState fresh{};
  const ImageFileState& s = ImageFiles;
  return s.SourceImage == fresh.SourceImage && s.SourceImageOpen == fresh.SourceImageOpen &&
         s.SourceRecordsEnd == fresh.SourceRecordsEnd && s.ImageCylinderLength == fresh.ImageCylinderLength &&
         s.TargetImage == fresh.TargetImage && s.TargetImageOpen == fresh.TargetImageOpen &&
         s.TargetImageName == fresh.TargetImageName && s.ProbeResult == fresh.ProbeResult;
}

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
      {"Series", [] { CopyCount = 3; }, SeriesFresh},
      {"TrackStore", [] { TrackStore.TempFileName = "C:\\TREVILON.TMP", CylinderStatus[4] = 1; }, TrackStoreFresh},
      {"ImageFiles", [] { ImageFiles.TargetImageOpen = 1, ImageFiles.TargetImageName = "A.IMG"; }, ImageFilesFresh},
      // The copy engine's and the file manager's structs, by the fields a
      // run leaves behind.
      {"Relayout", [] { Relayout.Refused = 1, Relayout.ClusterSeen[3] = 0xFF; },
       [] { return Relayout.Refused == 0 && Relayout.ClusterSeen[3] == 0 && Relayout.NextFreeCluster == 2; }},
      {"Passes", [] { Passes.TargetHasFiles = 1; }, [] { return Passes.TargetHasFiles == 0; }},
      {"FileManagerScreen", [] { FileManagerScreen.MaskEditRec.Text = "*.IMG"; },
       [] { return FileManagerScreen.MaskEditRec.Text.empty(); }},
      {"DirectoryList", [] { DirectoryList.Runs.push_back(0x2000); }, [] { return DirectoryList.Runs.empty(); }},
      {"ImageDescription", [] { ImageDescription.ImagePath = "C:\\A.IMG"; },
       [] { return ImageDescription.ImagePath.empty(); }},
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

TEST(ProgramState, ResetAfterEveryStructWasChangedAtOnce) {
  const std::vector<StateCase> states = AllStates();
  for (const StateCase& c : states) c.dirty();
  ResetProgramState();
  for (const StateCase& c : states) EXPECT_TRUE(c.fresh()) << c.name;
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
}

}  // namespace
