#include "cashboxwizardlmchz.h"

#include "pagelmchz.h"
#include "settings/settings.h"

#include <QDebug>

CashboxWizardLMChZ::CashboxWizardLMChZ(Settings *settings, QWidget *parent, Qt::WindowFlags flags)
    : CashboxWizard(DeviceWizard, settings, parent, flags)
    , m_page(new PageLMChZ(settings, this))
{
    setDevicePage(m_page, QStringLiteral("Настройка соединения с ЛМ ЧЗ"));
}

void CashboxWizardLMChZ::saveSettings()
{
    ChZSettings *chz = settings()->chz();
    chz->setLmHost(field(QStringLiteral("lm_chz_host")).toString().trimmed());
    chz->setLmPort(field(QStringLiteral("lm_chz_port")).toInt());
    chz->setLmUserName(field(QStringLiteral("lm_chz_login")).toString());
    const QString password = field(QStringLiteral("lm_chz_password")).toString();
    chz->setLmPassword(password);
    chz->sync();
    qDebug().noquote() << "Настройки ЛМ ЧЗ сохранены:" << chz->lmHost() << chz->lmPort() << "пароль:" << password.size()
                       << "символов";
}
