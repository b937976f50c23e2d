// Fixture for the layering check: a program file reaching into the machine.
#include "machine/machine.h"
