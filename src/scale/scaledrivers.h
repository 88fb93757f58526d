#pragma once

#include "devices/devicechoice.h"
#include "devices/deviceregistry.h"

#include <optional>

class ScaleSettings;

// The scale the "scale_type" setting selects (1 CAS, 2 Shtrih-M), as the
// device kit opens it: how it is made from the settings, opened on the
// configured port and speed, and what the start-up says about it. No row
// for the value: nullopt (the start-up reports an unknown scale type).
// Adding a scale family is adding a row.
std::optional<DeviceDriver> scaleDriver(uint scaleType);

// Every scale family as a settings page offers it, in the page's order; the
// value is the "scale_type" number as text.
QList<DeviceChoice> scaleChoices();

// Why the Shtrih-M scale does not start here.
QString scaleWindowsOnlyReason();

// The Shtrih-M driver's own settings dialog, through a driver made as the
// scale's would be (its simulator when the settings ask for one). False,
// with the reason in `error`, when the driver is not there.
bool openShtrihScaleSettings(const ScaleSettings *settings, QString *error);
