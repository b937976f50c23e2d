// Fixture for the wall check: the platform API reaching past its back end.
#include "platform/ports.h"
#include "machine/machine.h"
