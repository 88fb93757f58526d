/*
 * Declares the stored options of the "customer_display" group: a switch, off by default, and the
 * serial port name and speed, COM1 at 9600 unless set.
 */
#pragma once

#include "settingssection.h"

class CustomerDisplaySettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit CustomerDisplaySettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("customer_display"), parent) {}

    QB_SETTING_BOOL(customerDisplayEnabled, setCustomerDisplayEnabled, "customer_display_enabled", false)
    QB_SETTING_STRING(portName, setPortName, "port_name", QStringLiteral("COM1"))
    QB_SETTING_INT(baudRate, setBaudRate, "baud_rate", 9600)
};
