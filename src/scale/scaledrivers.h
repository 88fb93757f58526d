#pragma once

#include "devices/deviceregistry.h"

#include <optional>

// The scale the "scale_type" setting selects (1 CAS, 2 Shtrih-M), as the
// device kit opens it: how it is made from the settings, opened on the
// configured port and speed, and what the start-up says about it. No row
// for the value: nullopt (the start-up reports an unknown scale type).
// Adding a scale family is adding a row.
std::optional<DeviceDriver> scaleDriver(uint scaleType);
