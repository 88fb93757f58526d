#include "page3.h"

#include "backend/backendrequest.h"
#include "cashboxwizard.h"
#include "settings/settings.h"
#include "wizardbusy.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

namespace {
// A point of sale's id is a whole number, kept as its decimal text. It
// names the folder of the agent's databases too, so nothing else passes:
// an id that is not one gives an item without data.
QString posIdText(const QJsonValue &id)
{
    if (id.isDouble()) {
        const double value = id.toDouble();
        return value >= 0 && value < 9e15 && value == std::floor(value) ? QString::number(qint64(value)) : QString();
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,15}$"));
    return digits.match(id.toString()).hasMatch() ? id.toString() : QString();
}
} // namespace

Page3::Page3(CashboxWizard *wizard)
    : QWizardPage(wizard)
    , m_wizard(wizard)
    , m_poses(new QComboBox(this))
    , m_busy(new WizardBusy(this))
{
    m_poses->setObjectName(QStringLiteral("pos_id"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Выбор точки продаж"), this));
    layout->addWidget(m_poses);
    layout->addWidget(m_busy);
    registerField(QStringLiteral("pos_id"), m_poses, "currentData", SIGNAL(currentIndexChanged(int)));
    connect(m_poses, &QComboBox::currentIndexChanged, this, &QWizardPage::completeChanged);
}

bool Page3::isComplete() const
{
    return !m_busy->isBusy() && m_poses->currentIndex() >= 0;
}

QString Page3::posName() const
{
    return m_poses->currentText();
}

void Page3::cleanupPage()
{
    if (m_call)
        m_call->cancel();
    m_busy->done();
}

void Page3::load()
{
    QString wanted = field(QStringLiteral("pos_id")).toString();
    if (wanted.isEmpty())
        wanted = m_wizard->settings()->quillbox()->posId();
    if (m_call)
        m_call->cancel();
    m_poses->clear();
    m_busy->start(QStringLiteral("Загружаю список точек продаж..."));
    emit completeChanged();
    // The shop's id goes into the URL's path: escaped, so that whatever the
    // list said cannot change where the request goes.
    const QString shop = QString::fromLatin1(QUrl::toPercentEncoding(field(QStringLiteral("client_id")).toString()));
    QString url = m_wizard->posListUrl();
    url.replace(QStringLiteral("%7B%2A%7D"), shop);
    m_call = m_wizard->fetchList(
        url, QStringLiteral("poses"), this, [this, wanted](const QJsonArray &poses, const QString &error) {
            if (!error.isEmpty()) {
                m_busy->fail(QStringLiteral("Не удалось загрузить список точек продаж: ") + error + QLatin1Char('.'));
                emit completeChanged();
                return;
            }
            for (const QJsonValue &value : poses) {
                const QJsonObject pos = value.toObject();
                m_poses->addItem(pos.value(QStringLiteral("name")).toString(),
                                 posIdText(pos.value(QStringLiteral("id"))));
            }
            const int at = m_poses->findData(wanted);
            if (at >= 0)
                m_poses->setCurrentIndex(at);
            m_busy->done();
            emit completeChanged();
        });
}
