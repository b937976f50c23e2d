// Fixture for the layering check: the controller layer calling up into a command.
#include "copy/copy_command.h"
