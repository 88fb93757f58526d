#pragma once

#include "devices/deviceregistry.h"

#include <optional>

// The terminal the "acquiring" setting selects, as the device kit opens it:
// how it is made from the settings, opened, and what the start-up says
// about it. No row for the value: none (the endpoint says card payment is
// off). Adding a terminal family is adding a row.
std::optional<DeviceDriver> paycardDriver(const QString &acquiring);

// How long a terminal command may wait for its turn: behind a payment the
// buyer takes minutes over.
constexpr int TerminalTurnWait = 5 * 60 * 1000;
