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
    QB_SETTING_STRING(ingenicoArcuslibPath, setIngenicoArcuslibPath, "ingenico_arcuslib_path",
                      QStringLiteral("C:\\Arcus2\\"))
    QB_SETTING_STRING(ingenicoCurrencyCode, setIngenicoCurrencyCode, "ingenico_currency_code",
                      QStringLiteral("643"))
    QB_SETTING_STRING(paymeLogin, setPaymeLogin, "payme_login", QString())
    QString paymePassword() const { return readPassword(paymePasswordKey.name(), m_cipher); }
    void setPaymePassword(const QString &password) { writePassword(paymePasswordKey.name(), password, m_cipher); }
    QB_SETTING_KEY(Secret, paymePassword, setPaymePassword, "payme_password")
    QB_SETTING_STRING(paymeDeviceId, setPaymeDeviceId, "payme_device_id", QString())
    QB_SETTING_STRING(paymeDeviceName, setPaymeDeviceName, "payme_device_name", QString())
    QB_SETTING_BOOL(paymeTestEnv, setPaymeTestEnv, "payme_test_env", false)

private:
    mutable Cipher m_cipher;
};
