#include "cashboxwizardscale.h"

#include "pagescale.h"
#include "settings/settings.h"

#include <QDebug>

CashboxWizardScale::CashboxWizardScale(Settings *settings, QWidget *parent, Qt::WindowFlags flags)
    : CashboxWizard(DeviceWizard, settings, parent, flags)
    , m_page(new PageScale(settings, this))
{
    setDevicePage(m_page, QStringLiteral("Настройка весов"));
}

void CashboxWizardScale::saveSettings()
{
    ScaleSettings *scale = settings()->scale();
    scale->setPort(field(QStringLiteral("scale_port")).toString());
    scale->setBaudRate(field(QStringLiteral("scale_boud_rate")).toInt());
    // The driver's number as the table has it; CAS when none is chosen.
    const uint type = field(QStringLiteral("driver_combobox")).toUInt();
    scale->setScaleType(type == 0 ? 1 : type);
    scale->sync();
    qDebug().noquote() << "Настройки весов сохранены: тип" << scale->scaleType() << scale->port() << scale->baudRate();
}
