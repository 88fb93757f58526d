#include "cashboxwizarddisplay.h"

#include "pagedisplay.h"
#include "settings/settings.h"

#include <QDebug>

CashboxWizardDisplay::CashboxWizardDisplay(Settings *settings, QWidget *parent, Qt::WindowFlags flags)
    : CashboxWizard(DeviceWizard, settings, parent, flags)
    , m_page(new PageDisplay(settings, this))
{
    setDevicePage(m_page, QStringLiteral("Настройка дисплея пользователя"));
}

void CashboxWizardDisplay::saveSettings()
{
    CustomerDisplaySettings *display = settings()->customerDisplay();
    display->setPortName(field(QStringLiteral("customer_display_port")).toString().trimmed());
    display->setBaudRate(field(QStringLiteral("customer_display_baud_rate")).toInt());
    display->sync();
    qDebug().noquote() << "Настройки дисплея покупателя сохранены:" << display->portName() << display->baudRate();
}
