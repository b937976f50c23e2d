/*
 * Expands the header's list of state variables into one assignment for each, storing a
 * value-initialised object of that variable's own type; the headers included here supply the
 * declarations those assignments need.
 */
#include "frame/program_state.h"

#include <type_traits>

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
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "screens/screens.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

namespace trevilon {

void ResetProgramState() {
// The type is taken from the variable itself, so the list holds names alone.
#define TREVILON_RESET(state) state = std::remove_reference_t<decltype(state)>{};
  TREVILON_PROGRAM_STATE(TREVILON_RESET)
#undef TREVILON_RESET
}

}  // namespace trevilon
