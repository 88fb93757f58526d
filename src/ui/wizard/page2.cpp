#include "page2.h"

#include "backend/backendrequest.h"
#include "cashboxwizard.h"
#include "settings/settings.h"
#include "wizardbusy.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QVBoxLayout>

Page2::Page2(CashboxWizard *wizard)
    : QWizardPage(wizard)
    , m_wizard(wizard)
    , m_shops(new QComboBox(this))
    , m_busy(new WizardBusy(this))
{
    m_shops->setObjectName(QStringLiteral("client_id"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Выбор магазина"), this));
    layout->addWidget(m_shops);
    layout->addWidget(m_busy);
    registerField(QStringLiteral("client_id"), m_shops, "currentData", SIGNAL(currentIndexChanged(int)));
    connect(m_shops, &QComboBox::currentIndexChanged, this, &QWizardPage::completeChanged);
}

bool Page2::isComplete() const
{
    return !m_busy->isBusy() && m_shops->currentIndex() >= 0;
}

QString Page2::shopName() const
{
    return m_shops->currentText();
}

void Page2::cleanupPage()
{
    if (m_call)
        m_call->cancel();
    m_busy->done();
}

void Page2::load()
{
    QString wanted = field(QStringLiteral("client_id")).toString();
    if (wanted.isEmpty())
        wanted = m_wizard->settings()->quillbox()->clientId();
    if (m_call)
        m_call->cancel();
    m_shops->clear();
    m_busy->start(QStringLiteral("Загружаю список магазинов..."));
    emit completeChanged();
    m_call = m_wizard->fetchList(
        m_wizard->shopListUrl(), QStringLiteral("shops"), this,
        [this, wanted](const QJsonArray &shops, const QString &error) {
            if (!error.isEmpty()) {
                m_busy->fail(QStringLiteral("Не удалось загрузить список магазинов: ") + error + QLatin1Char('.'));
                emit completeChanged();
                return;
            }
            for (const QJsonValue &value : shops) {
                const QJsonObject shop = value.toObject();
                m_shops->addItem(shop.value(QStringLiteral("name")).toString(),
                                 shop.value(QStringLiteral("url_prefix")).toString());
            }
            const int at = m_shops->findData(wanted);
            if (at >= 0)
                m_shops->setCurrentIndex(at);
            m_busy->done();
            emit completeChanged();
        });
}
