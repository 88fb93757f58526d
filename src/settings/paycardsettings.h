#pragma once

#include "settingssection.h"

class PaycardSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit PaycardSettings(std::optional<quint64> passwordKey, QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("paycard"), parent)
    {
        if (passwordKey)
            m_cipher.setKey(*passwordKey);
    }

    QB_SETTING_BOOL(paycardEnabled, setPaycardEnabled, "paycard_enabled", false)
    // "PayMe", "Ingenico (Arcus2)" or "Сбербанк".
    QB_SETTING_STRING(acquiring, setAcquiring, "acquiring", QString())
    // The Arcus2 software's folder: its library below it, the slip file
    // "cheq.out" in it.
    QB_SETTING_STRING(ingenicoArcuslibPath, setIngenicoArcuslibPath, "ingenico_arcuslib_path",
                      defaultArcusPath())
    // The Arcus2 library's file, relative to that folder.
    QB_SETTING_STRING(ingenicoLibraryName, setIngenicoLibraryName, "ingenico_library_name",
                      defaultArcusLibrary())
    QB_SETTING_STRING(ingenicoCurrencyCode, setIngenicoCurrencyCode, "ingenico_currency_code",
                      QStringLiteral("643"))
    QB_SETTING_STRING(paymeLogin, setPaymeLogin, "payme_login", QString())
    QString paymePassword() const { return readPassword(paymePasswordKey.name(), m_cipher); }
    void setPaymePassword(const QString &password) { writePassword(paymePasswordKey.name(), password, m_cipher); }
    QB_SETTING_KEY(Secret, paymePassword, setPaymePassword, "payme_password")
    QB_SETTING_STRING(paymeDeviceId, setPaymeDeviceId, "payme_device_id", QString())
    QB_SETTING_STRING(paymeDeviceName, setPaymeDeviceName, "payme_device_name", QString())
    QB_SETTING_BOOL(paymeTestEnv, setPaymeTestEnv, "payme_test_env", false)
    // A simulated terminal instead of the Sberbank server or the PayMe SDK:
    // for the demo and the tests, never for a shop.
    QB_SETTING_BOOL(simulator, setSimulator, "simulator", false)
    // The simulated terminal's behaviour, a JSON object: "decline",
    // "missing", "no_purchase", "wrong_argc" (see the simulators).
    QB_SETTING_STRING(simulatorSettings, setSimulatorSettings, "simulator_settings", QString())

    static QString defaultArcusPath()
    {
#ifdef Q_OS_WIN
        return QStringLiteral("C:\\Arcus2\\");
#else
        return QStringLiteral("/opt/arcus2");
#endif
    }
    static QString defaultArcusLibrary()
    {
#ifdef Q_OS_WIN
        return QStringLiteral("dll/arccom.dll");
#else
        return QStringLiteral("dll/libarccom.so");
#endif
    }

private:
    mutable Cipher m_cipher;
};
