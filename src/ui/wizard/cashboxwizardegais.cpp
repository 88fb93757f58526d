#include "cashboxwizardegais.h"

#include "pageegais.h"
#include "settings/settings.h"

#include <QDebug>

CashboxWizardEgais::CashboxWizardEgais(Settings *settings, QWidget *parent, Qt::WindowFlags flags)
    : CashboxWizard(DeviceWizard, settings, parent, flags)
    , m_page(new PageEgais(settings, this))
{
    setDevicePage(m_page, QStringLiteral("Настройка соединения с ЕГАИС"));
}

void CashboxWizardEgais::saveSettings()
{
    EgaisSettings *egais = settings()->egais();
    egais->setUtmAddress(field(QStringLiteral("egais_utm_scheme")).toString() + QStringLiteral("://")
                         + field(QStringLiteral("egais_utm_address")).toString().trimmed());
    egais->setFsrarId(field(QStringLiteral("egais_fsrar_id")).toString().trimmed());
    egais->sync();
    qDebug().noquote() << "Настройки ЕГАИС сохранены:" << egais->utmAddress();
}
