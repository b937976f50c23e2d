// Fixture for the layering check: the toolkit, below the state headers,
// reading one of them, and a header of its own floor.
#include "state/frame_state.h"
#include "gui/dialog.h"
