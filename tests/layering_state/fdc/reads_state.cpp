// Fixture for the layering check: the controller layer reading a command's
// state, and a header of its own floor.
#include "copy/copy_state.h"
#include "fdc/disk_dialogs.h"
