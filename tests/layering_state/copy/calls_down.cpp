// Fixture for the layering check: a command including the floor below it.
#include "fdc/fdc_driver.h"
