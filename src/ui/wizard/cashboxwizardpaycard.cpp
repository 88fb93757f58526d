#include "cashboxwizardpaycard.h"

#include "pagepaycard.h"
#include "settings/settings.h"

#include <QDebug>
#include <QHash>
#include <functional>

CashboxWizardPaycard::CashboxWizardPaycard(Settings *settings, QWidget *parent, Qt::WindowFlags flags)
    : CashboxWizard(DeviceWizard, settings, parent, flags)
    , m_page(new PagePaycard(settings, this))
{
    setDevicePage(m_page, QStringLiteral("Настройка эквайринга"));
}

void CashboxWizardPaycard::saveSettings()
{
    PaycardSettings *paycard = settings()->paycard();
    const QString acquiring = field(QStringLiteral("paycard_acquiring")).toString();
    paycard->setAcquiring(acquiring);
    // Each family writes its own form; the others' stored values stay for
    // the day the shop goes back to them.
    static const QHash<QString, std::function<void(const QWizard *, PaycardSettings *)>> forms = {
        {QStringLiteral("PayMe"),
         [](const QWizard *w, PaycardSettings *p) {
             p->setPaymeLogin(w->field(QStringLiteral("paycard_payme_login")).toString());
             p->setPaymePassword(w->field(QStringLiteral("paycard_payme_password")).toString());
             p->setPaymeTestEnv(w->field(QStringLiteral("paycard_payme_test_env")).toBool());
             p->setPaymeDeviceName(w->field(QStringLiteral("paycard_payme_device_name")).toString());
             p->setPaymeDeviceId(w->field(QStringLiteral("paycard_payme_device_id")).toString());
         }},
        {QStringLiteral("Ingenico (Arcus2)"),
         [](const QWizard *w, PaycardSettings *p) {
             p->setIngenicoArcuslibPath(w->field(QStringLiteral("ingenico_lib_path")).toString());
             p->setIngenicoCurrencyCode(w->field(QStringLiteral("ingenico_cur_code")).toString());
         }},
    };
    const auto form = forms.constFind(acquiring);
    if (form != forms.constEnd())
        form.value()(this, paycard);
    paycard->sync();
    qDebug().noquote() << "Настройки эквайринга сохранены:" << acquiring;
}
