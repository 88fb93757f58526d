#include "cashboxwizardcrm.h"

#include "pagecrm.h"
#include "settings/settings.h"

#include <QDebug>

CashboxWizardCrm::CashboxWizardCrm(Settings *settings, QWidget *parent, Qt::WindowFlags flags)
    : CashboxWizard(DeviceWizard, settings, parent, flags)
    , m_page(new PageCrm(settings, this))
{
    setDevicePage(m_page, QStringLiteral("Настройка ККМ"));
}

void CashboxWizardCrm::saveSettings()
{
    CRMSettings *crm = settings()->crm();
    // A code without a row in the driver table is no driver: 0, which also
    // switches the register off.
    const uint driver = m_page->driver();
    crm->setDriver(driver);
    crm->setCodeCash(field(QStringLiteral("crm_code_cash")).toInt());
    crm->setCodeCard(field(QStringLiteral("crm_code_card")).toInt());
    // The page lists no operators: the ones stored belonged to the register
    // set up before, and go with it.
    crm->setOperators({});
    crm->sync();
    qDebug().noquote() << "Настройки ККМ сохранены: драйвер" << driver;
}
