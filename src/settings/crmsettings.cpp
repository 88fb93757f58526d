/*
 * Keeps the register module's settings in two ways. The driver, the connection and the operator
 * list go straight to the store, while the operator name and the encashment option live in memory
 * behind a mutex. Their setters change just the memory copy, and save() writes both back.
 */
#include "crmsettings.h"

#include <QThread>

namespace {
const QString OperatorsGroup = QStringLiteral("operators");
} // namespace

CRMSettings::CRMSettings(QObject *parent)
    : SettingsSection(QStringLiteral("cash_register_machine"), parent)
{
    m_operatorName = readString(operatorNameKey.name());
    m_autoEncashment = readBool(autoEncashmentKey.name(), true);
}

uint CRMSettings::driver() const
{
    return readUInt(driverKey.name(), None);
}

void CRMSettings::setDriver(uint driver)
{
    write(driverKey.name(), driver);
    // This works one way: choosing a driver later does not switch the module on again.
    if (driver == None)
        setCrmEnabled(false);
}

void CRMSettings::setConnectionSettings(const QString &settings)
{
    write(connectionSettingsKey.name(), settings);
    // save() checks the thread, so this setter too belongs on the application's thread.
    save();
}

// The owner is the thread this object lives in. Q_ASSERT_X is compiled out when QT_NO_DEBUG is
// defined, so such builds do not check it.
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
    // The register's thread may be copying the string at this moment, so the write needs the lock
    // as well.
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
    // The values come through the getters, which lock briefly one after the other. Holding
    // m_optionsMutex here would deadlock, as it is not recursive.
    write(operatorNameKey.name(), operatorName());
    write(autoEncashmentKey.name(), autoEncashment());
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
