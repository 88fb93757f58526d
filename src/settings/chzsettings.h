#pragma once

#include "settingssection.h"

// The local marking module and the marking operator's token.
class ChZSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit ChZSettings(std::optional<quint64> passwordKey, QObject *parent = nullptr);

    QB_SETTING_BOOL(lmEnabled, setLmEnabled, "lm_enabled", false)
    QB_SETTING_STRING(lmHost, setLmHost, "lm_host", QStringLiteral("localhost"))
    QB_SETTING_INT(lmPort, setLmPort, "lm_port", 5995)
    QB_SETTING_STRING(lmUserName, setLmUserName, "lm_user_name", QString())
    // Older installations kept this password as Base64; such a value is
    // still read and becomes a cipher container at the next write.
    QString lmPassword() const;
    void setLmPassword(const QString &password);
    QB_SETTING_KEY(Secret, lmPassword, setLmPassword, "lm_password")
    QString xApiKey() const;
    // Stores and announces a new token; the same token again changes nothing.
    void setXApiKey(const QString &key);
    QB_SETTING_KEY(String, xApiKey, setXApiKey, "x_api_key")
    QB_SETTING_STRING(cdnHost, setCdnHost, "cdn_host", QString())
    // Where the marking operator lists its CDN hosts.
    QB_SETTING_STRING(cdnDirectory, setCdnDirectory, "cdn_directory", QStringLiteral("https://cdn.crpt.ru"))

signals:
    void xAPIKeyChanged();

private:
    mutable Cipher m_cipher;
    QMutex m_keyMutex;
};
