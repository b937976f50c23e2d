#include "frame/program_state.h"

#include "config/config_reader.h"
#include "config/messages.h"
#include "config/settings_state.h"
#include "copy/copy_command.h"
#include "copy/geometry.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "fdc/track_format.h"
#include "fdc/track_ops.h"
#include "format/format_state.h"
#include "frame/frame_state.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/screens.h"
#include "copy/image_file.h"
#include "copy/relayout.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

namespace trevilon {

void ResetProgramState() {
  Frame = FrameState{};
  FdcDriver = FdcDriverState{};
  TrackOps = TrackOpsState{};
  TrackFormat = TrackFormatState{};
  Input = InputState{};
  Graphics = GraphicsState{};
  Controls = ControlsState{};
  Dialog = DialogState{};
  Settings = SettingsState{};
  DiskDialogs = DiskDialogState{};
  Series = SeriesState{};
  MainScreen = MainScreenState{};
  FormatScreen = FormatScreenState{};
  Progress = ProgressState{};
  DialogLayouts = DialogLayoutState{};
  DrawProgressHook = nullptr;
  ShowCylinderHeadHook = nullptr;
  MemoryManager = MemoryManagerState{};
  Geometry = GeometryState{};
  TrackStore = TrackStoreState{};
  ImageFiles = ImageFileState{};
  Relayout = RelayoutState{};
  Format = FormatState{};
  ResetMessages();
  ResetConfigReaderState();
}

}  // namespace trevilon
