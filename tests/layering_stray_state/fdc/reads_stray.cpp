// Fixture for the layering check: a state header kept in a command's folder
// instead of state/ is as much an upward include as any other.
#include "copy/copy_state.h"
