#pragma once

#include "devices/deviceregistry.h"

// The register the `driver` setting selects, as the device kit opens it:
// how it is made, opened and closed, and what the start-up says about it.
// Values without a row of their own get the emulator. Adding a register
// family is adding a row.
DeviceDriver registerDriver(uint driver);
