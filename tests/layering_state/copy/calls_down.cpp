// Fixture for the layering check: a command including the floors below it.
#include "state/copy_state.h"
#include "gui/dialog.h"
