#pragma once

#include "cipher.h"
#include "settingssection.h"

// The Shtrih-M register driven through the vendor's classic driver library.
class CrmShtrihmSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit CrmShtrihmSettings(std::optional<quint64> passwordKey, QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("crm_shtrihm_classic"), parent)
    {
        if (passwordKey)
            m_cipher.setKey(*passwordKey);
    }

    // The register's usual address on its USB network (RNDIS) interface and
    // its usual system administrator password.
    static QString defaultRndisAddress() { return QStringLiteral("192.168.137.111"); }
    static constexpr int DefaultPassword = 30;

    // The register's address on its USB network interface.
    QB_SETTING_STRING(rndisAddress, setRndisAddress, "rndis_address", defaultRndisAddress())
    // The operator password the register's commands go with (enciphered;
    // absent: the usual one).
    int password() const
    {
        const QString stored = readPassword(passwordKey.name(), m_cipher);
        bool ok = false;
        const int value = stored.toInt(&ok);
        return ok ? value : DefaultPassword;
    }
    void setPassword(int password) { writePassword(passwordKey.name(), QString::number(password), m_cipher); }
    QB_SETTING_KEY(Secret, password, setPassword, "password")
    // Where the vendor's library is looked for first; the system's search
    // path comes after it.
    QB_SETTING_STRING(libraryPath, setLibraryPath, "library_path", QString())
    QB_SETTING_STRING(libraryName, setLibraryName, "library_name", QStringLiteral("classic_fr_drv_ng"))
    // A simulated register instead of the library: for the demo and the
    // tests, never for a shop.
    QB_SETTING_BOOL(simulator, setSimulator, "simulator", false)
    // The simulated register's make-up and trouble, a JSON object: "ffd",
    // "paper_out", "unsent", "shift_hours_ago", "unreachable" and
    // "fail_next" (method name to the code its next call answers).
    QB_SETTING_STRING(simulatorSettings, setSimulatorSettings, "simulator_settings", QString())

private:
    mutable Cipher m_cipher;
};
