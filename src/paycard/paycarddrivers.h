#pragma once

#include "devices/devicechoice.h"
#include "devices/deviceregistry.h"

#include <memory>
#include <optional>

class PaymeSdk;

// The terminal the "acquiring" setting selects, as the device kit opens it:
// how it is made from the settings, opened, and what the start-up says
// about it. No row for the value: none (the endpoint says card payment is
// off). Adding a terminal family is adding a row.
std::optional<DeviceDriver> paycardDriver(const QString &acquiring);

// How long a terminal command may wait for its turn: behind a payment the
// buyer takes minutes over.
constexpr int TerminalTurnWait = 5 * 60 * 1000;

// Every terminal family as a settings page offers it, in the page's order.
QList<DeviceChoice> paycardChoices();

// Why a terminal whose driver is a Windows component does not start here.
QString paycardWindowsOnlyReason();

// A PayMe SDK of its own, made as the terminal's driver makes one (the
// simulator when the "simulator" setting asks for it, set up by the
// "simulator_settings" text), in the calling thread, which then owns it.
// Null, with the reason in `error`, when there is none here. Takes the
// values, not the section, so another thread may make it.
std::unique_ptr<PaymeSdk> paymeSdk(bool simulator, const QString &simulatorSettings, QString *error);
