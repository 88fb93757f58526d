#include "cashboxwizardshtrihm.h"

#include "pageshtrihm.h"
#include "settings/settings.h"

#include <QDebug>

CashboxWizardShtrihm::CashboxWizardShtrihm(Settings *settings, QWidget *parent, Qt::WindowFlags flags)
    : CashboxWizard(DeviceWizard, settings, parent, flags)
    , m_page(new PageShtrihm(settings, this))
{
    setDevicePage(m_page, QStringLiteral("Настройка Штрих-М Кассир"));
}

void CashboxWizardShtrihm::saveSettings()
{
    ShtrihmSettings *shtrihm = settings()->shtrihm();
    shtrihm->setPath(field(QStringLiteral("shtrihm_files_path")).toString().trimmed());
    shtrihm->setPullAuto(field(QStringLiteral("shtrihm_pull_auto")).toBool());
    // The exchange's timing and file names have no form: written back as
    // they are, so the file shows every value the exchange runs with.
    shtrihm->setPushDelay(shtrihm->pushDelay());
    shtrihm->setPullDelay(shtrihm->pullDelay());
    shtrihm->setPullFilename(shtrihm->pullFilename());
    shtrihm->setPullFlagFilename(shtrihm->pullFlagFilename());
    shtrihm->setPushFlagFilename(shtrihm->pushFlagFilename());
    shtrihm->sync();
    qDebug().noquote() << "Настройки Штрих-М Кассир сохранены:" << shtrihm->path();
}
