#pragma once

#include "settingssection.h"

class ProxyServerSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit ProxyServerSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("proxy_server"), parent) {}

    QB_SETTING_INT(proxyTimeout, setProxyTimeout, "proxy_timeout", 30000)
    QB_SETTING_INT(internetProfile, setInternetProfile, "internet_profile", 0)

    // Response headers of the backend that the proxy never passes on. Fixed,
    // not read from the store.
    static QStringList excludedHeaders()
    {
        return {QStringLiteral("transfer-encoding"), QStringLiteral("location"),
                QStringLiteral("connection")};
    }
};
