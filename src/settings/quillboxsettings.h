#pragma once

#include "settingssection.h"

#include <QCoreApplication>
#include <QUrl>

// Binding to a shop and point of sale, the backend account and versions.
class QuillboxSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit QuillboxSettings(std::optional<quint64> passwordKey, QObject *parent = nullptr);

    QB_SETTING_STRING(clientId, setClientId, "client_id", QString())
    QB_SETTING_STRING(posId, setPosId, "pos_id", QString())
    QB_SETTING_STRING(posName, setPosName, "pos_name", QString())
    QB_SETTING_STRING(orgName, setOrgName, "org_name", QString())
    QB_SETTING_INT(cashboxNumber, setCashboxNumber, "cashbox_number", 0)
    QB_SETTING_STRING(login, setLogin, "login", QString())
    QString password() const;
    void setPassword(const QString &password);
    QB_SETTING_KEY(Secret, password, setPassword, "password")
    QB_SETTING_STRING(ccmPosSetUrlPattern, setCcmPosSetUrlPattern, "ccm_pos_set_url_pattern", QString())
    QB_SETTING_BOOL(firstStart, setFirstStart, "first_start", true)
    QB_SETTING_STRING(currentAppVersion, setCurrentAppVersion, "current_app_version",
                      QCoreApplication::applicationVersion())
    QB_SETTING_STRING(lastAppVersion, setLastAppVersion, "last_app_version",
                      QCoreApplication::applicationVersion())
    // The version whose databases still have to be carried over to this
    // version's (set at the version change, cleared once they are).
    QB_SETTING_STRING(carryOverFrom, setCarryOverFrom, "carry_over_from", QString())
    QB_SETTING_URL(lastAppInstallerUrl, setLastAppInstallerUrl, "last_app_installer_url", QString())
    QB_SETTING_BOOL(unstable, setUnstable, "unstable", false)
    // The public keys an installer's signature is checked against (base64 of
    // the DER form); none built in.
    QB_SETTING_STRINGLIST(updateKeys, setUpdateKeys, "update_public_keys")
    QB_SETTING_BOOL(autoupdateOn, setAutoupdateOn, "autoupdate_on", false)
    QB_SETTING_BOOL(autoupdatePrerelease, setAutoupdatePrerelease, "autoupdate_prerelease", false)

    // The register-settings page of this point of sale, from the pattern the
    // backend gave at login.
    QString registerSettingsUrl() const
    {
        return registerSettingsUrlFor(ccmPosSetUrlPattern(), clientId(), posId());
    }
    static QString registerSettingsUrlFor(QString pattern, const QString &clientId, const QString &posId);

private:
    mutable Cipher m_cipher;
};
