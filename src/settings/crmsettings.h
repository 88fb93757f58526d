#pragma once

#include "settingssection.h"

// The fiscal register module.
class CRMSettings : public SettingsSection
{
    Q_OBJECT
public:
    // The register driver by the number stored under "driver". Stored
    // settings files hold these numbers: a new driver takes a new number,
    // and no number changes its meaning.
    enum Driver { None = 0, Emulator = 1, Pirit = 5, ShtrihMClassic = 6, Atol10 = 7 };
    Q_ENUM(Driver)

    explicit CRMSettings(QObject *parent = nullptr);

    QB_SETTING_BOOL(crmEnabled, setCrmEnabled, "crm_enabled", false, "ccm/enabled")
    uint driver() const;
    // Choosing no driver also switches the register module off.
    void setDriver(uint driver);
    // The settings page sets up only the registers it has a form for.
    QB_SETTING_KEY(UInt, driver, setDriver, "driver", "ccm/type", "тип ККТ", {ShtrihMClassic, Atol10})
    QB_SETTING_BOOL(emulatorEnabled, setEmulatorEnabled, "emulator_enabled", false)
    QString connectionSettings() const { return readString(connectionSettingsKey.name()); }
    // The connection is stored together with the operator options kept in
    // memory (save()): the settings page sets them up as one.
    void setConnectionSettings(const QString &settings);
    QB_SETTING_KEY(String, connectionSettings, setConnectionSettings, "connection_settings", "ccm/settings")
    QB_SETTING_INT(codeCard, setCodeCard, "code_card", 2)
    QB_SETTING_INT(codeCash, setCodeCash, "code_cash", 1)

    // Kept in memory from start-up; save() writes them back.
    // Read from the register's thread too; written on the application's
    // thread only.
    QString operatorName() const;
    void setOperatorName(const QString &name);
    bool autoEncashment() const;
    void setAutoEncashment(bool on);
    QB_SETTING_KEY(String, operatorName, setOperatorName, "operator_name")
    QB_SETTING_KEY(Bool, autoEncashment, setAutoEncashment, "auto_encashment")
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
