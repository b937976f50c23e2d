#include "frame/program_state.h"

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
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "screens/screens.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

namespace trevilon {

void ResetProgramState() {
  Frame = FrameState{};
  // The controller layer, with the hooks the store and the screens put in.
  FdcDriver = FdcDriverState{};
  TrackOps = TrackOpsState{};
  TrackFormat = TrackFormatState{};
  DiskDialogs = DiskDialogState{};
  MemoryManager = MemoryManagerState{};
  // The image store and the image files of the copy.
  TrackStore = TrackStoreState{};
  ImageFiles = ImageFileState{};
  Relayout = RelayoutState{};
  Geometry = GeometryState{};
  Passes = PassState{};
  Series = SeriesState{};
  Format = FormatState{};
  // Settings, language and the reader with its buffer segment.
  Settings = SettingsState{};
  ConfigReader = ConfigReaderState{};
  ResetMessages();  // and the language state
  // The interface.
  Input = InputState{};
  Graphics = GraphicsState{};
  Controls = ControlsState{};
  Dialog = DialogState{};
  MainScreen = MainScreenState{};
  FormatScreen = FormatScreenState{};
  Progress = ProgressState{};
  DialogLayouts = DialogLayoutState{};
  // The file manager and the image description dialog.
  FileManagerScreen = FileManagerScreenState{};
  DirectoryList = DirectoryListState{};
  ImageDescription = ImageDescriptionState{};
}

}  // namespace trevilon
