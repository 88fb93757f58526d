#include "crmsettings.h"

#include <QThread>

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

void CRMSettings::assertOwnThread() const
{
    Q_ASSERT_X(thread() == QThread::currentThread(), "CRMSettings", "settings are written on the application's thread");
}

QString CRMSettings::operatorName() const
{
    QMutexLocker lock(&m_optionsMutex);
    return m_operatorName;
}

void CRMSettings::setOperatorName(const QString &name)
{
    assertOwnThread();
    QMutexLocker lock(&m_optionsMutex);
    m_operatorName = name;
}

bool CRMSettings::autoEncashment() const
{
    QMutexLocker lock(&m_optionsMutex);
    return m_autoEncashment;
}

void CRMSettings::setAutoEncashment(bool on)
{
    assertOwnThread();
    QMutexLocker lock(&m_optionsMutex);
    m_autoEncashment = on;
}

void CRMSettings::save()
{
    assertOwnThread();
    write(OperatorNameKey, operatorName());
    write(AutoEncashmentKey, autoEncashment());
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
