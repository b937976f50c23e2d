// Fixture for the wall check: the virtual PC reaching into a physical drive.
#include "machine/clock.h"
#include "realdrive/usb_floppy.h"
