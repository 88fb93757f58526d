#pragma once

#include "settingssection.h"

// Holds the group of the older ATOL driver; no key is read today.
class CrmAtolSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit CrmAtolSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("crm_atol"), parent) {}
};
