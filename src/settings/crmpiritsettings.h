#pragma once

#include "settingssection.h"

// The Pirit register's serial line, kept in memory from start-up.
class CrmPiritSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit CrmPiritSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("crm_pirit"), parent)
        , m_portName(readString(QStringLiteral("portname")))
        , m_baudRate(readInt(QStringLiteral("baudrate")))
    {
    }

    QString portName() const { return m_portName; }
    void setPortName(const QString &name) { m_portName = name; }
    int baudRate() const { return m_baudRate; }
    void setBaudRate(int rate) { m_baudRate = rate; }
    void save()
    {
        write(QStringLiteral("portname"), m_portName);
        write(QStringLiteral("baudrate"), m_baudRate);
        sync();
    }

private:
    QString m_portName;
    int m_baudRate;
};
