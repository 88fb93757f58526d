#pragma once

#include "settingssection.h"

// The fiscal register module.
class CRMSettings : public SettingsSection
{
    Q_OBJECT
public:
    enum Driver { None = 0, Emulator = 1, Pirit = 5, ShtrihMClassic = 6, Atol10 = 7 };
    Q_ENUM(Driver)

    explicit CRMSettings(QObject *parent = nullptr);

    QB_SETTING_BOOL(crmEnabled, setCrmEnabled, "crm_enabled", false)
    uint driver() const;
    // Choosing no driver also switches the register module off.
    void setDriver(uint driver);
    QB_SETTING_BOOL(emulatorEnabled, setEmulatorEnabled, "emulator_enabled", false)
    QB_SETTING_STRING(connectionSettings, setConnectionSettings, "connection_settings", QString())
    QB_SETTING_INT(codeCard, setCodeCard, "code_card", 2)
    QB_SETTING_INT(codeCash, setCodeCash, "code_cash", 1)

    // Kept in memory from start-up; save() writes them back.
    // Read from the register's thread too; written on the application's
    // thread only.
    QString operatorName() const;
    void setOperatorName(const QString &name);
    bool autoEncashment() const;
    void setAutoEncashment(bool on);
    void save();

    // Operator names by key, kept in the subgroup "operators".
    QMap<QString, QString> operators() const;
    void setOperators(const QMap<QString, QString> &operators);

private:
    void assertOwnThread() const;

    mutable QMutex m_optionsMutex;
    QString m_operatorName;
    bool m_autoEncashment = true;
};
