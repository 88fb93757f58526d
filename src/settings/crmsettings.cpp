#include "crmsettings.h"

namespace {
const QString DriverKey = QStringLiteral("driver");
const QString OperatorNameKey = QStringLiteral("operator_name");
const QString AutoEncashmentKey = QStringLiteral("auto_encashment");
const QString OperatorsGroup = QStringLiteral("operators");
} // namespace

CRMSettings::CRMSettings(QObject *parent)
    : SettingsSection(QStringLiteral("cash_register_machine"), parent)
{
    m_operatorName = readString(OperatorNameKey);
    m_autoEncashment = readBool(AutoEncashmentKey, true);
}

uint CRMSettings::driver() const
{
    return readUInt(DriverKey, None);
}

void CRMSettings::setDriver(uint driver)
{
    write(DriverKey, driver);
    if (driver == None)
        setCrmEnabled(false);
}

void CRMSettings::save()
{
    write(OperatorNameKey, m_operatorName);
    write(AutoEncashmentKey, m_autoEncashment);
    sync();
}

QMap<QString, QString> CRMSettings::operators() const
{
    return readMap(OperatorsGroup);
}

void CRMSettings::setOperators(const QMap<QString, QString> &operators)
{
    writeMap(OperatorsGroup, operators);
}
