#pragma once

#include "settingssection.h"

// Holds the group of the OPOS register settings; no key is read today.
class CrmOposSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit CrmOposSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("crm_opos"), parent) {}
};
