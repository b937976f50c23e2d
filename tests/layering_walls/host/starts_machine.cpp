// Fixture for the wall check: the host may include the machine and the drives.
#include "machine/machine.h"
#include "realdrive/usb_floppy.h"
