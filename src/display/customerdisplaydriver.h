#pragma once

#include "devices/deviceregistry.h"

// The customer display as the device kit opens it, from the settings'
// port and speed: made, opened in its own thread, and what the start-up
// says about it.
DeviceDriver customerDisplayDriver();
