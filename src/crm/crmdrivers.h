#pragma once

#include "devices/devicechoice.h"
#include "devices/deviceregistry.h"

// The register the `driver` setting selects, as the device kit opens it:
// how it is made, opened and closed, and what the start-up says about it.
// Values without a row of their own get the emulator. Adding a register
// family is adding a row.
DeviceDriver registerDriver(uint driver);

// Every register driver as a settings page offers it, in the page's order;
// the value is the `driver` setting's number as text.
QList<DeviceChoice> registerChoices();
