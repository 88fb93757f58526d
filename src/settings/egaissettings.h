#pragma once

#include "settingssection.h"

class EgaisSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit EgaisSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("egais"), parent) {}

    QB_SETTING_BOOL(enabled, setEnabled, "enabled", false, "egais/enabled")
    QB_SETTING_STRING(fsrarId, setFsrarId, "fsrar_id", QString(), "egais/fsrar")
    QB_SETTING_STRING(utmAddress, setUtmAddress, "utm_address", QString(), "egais/utm_address")
    QB_SETTING_BOOL(ignoreSlipError, setIgnoreSlipError, "ignore_slip_error", false,
                    "egais/ignore_slip_error")
    // How long a request to the UTM may take (ms): a UTM that hangs answers
    // "did not answer" instead of freezing a sale or the command loop.
    QB_SETTING_INT(utmTimeout, setUtmTimeout, "utm_timeout", 30000)
    // How long the backend's long poll for commands may take (ms): longer
    // than the backend holds a poll open, short enough to notice a dead one.
    QB_SETTING_INT(backendPollTimeout, setBackendPollTimeout, "backend_poll_timeout", 120000)
};
