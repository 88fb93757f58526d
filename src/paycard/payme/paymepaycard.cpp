#include "paymepaycard.h"

#include "paymepurchase.h"
#include "paymesdk.h"

#include <QDebug>
#include <QJsonObject>
#include <QTimer>

namespace {
AbstractPaycard::PayResult withStatus(int status)
{
    AbstractPaycard::PayResult result;
    result.status = status;
    return result;
}
} // namespace

PaymePaycard::PaymePaycard(bool simulator, QVariantMap simulatorSettings, QObject *parent)
    : AbstractPaycard(parent)
    , m_simulator(simulator)
    , m_simulatorSettings(std::move(simulatorSettings))
{
}

PaymePaycard::~PaymePaycard()
{
    // A payment still under way holds the SDK's purchase object: it goes
    // before the SDK that made it, not after it with the other children.
    qDeleteAll(findChildren<PaymePurchase *>(Qt::FindDirectChildrenOnly));
}

bool PaymePaycard::init()
{
    if (!m_sdk) {
        QString error;
        m_sdk = PaymeSdk::create(m_simulator, m_simulatorSettings, &error);
        if (!m_sdk) {
            qWarning().noquote() << error;
            return false;
        }
    }
    qDebug().noquote() << QStringLiteral("PayMe вход: логин %1, пароль из %2 символов, тестовая среда: %3")
                              .arg(m_login)
                              .arg(m_password.size())
                              .arg(testEnvironment() ? QStringLiteral("да") : QStringLiteral("нет"));
    const int status = m_sdk->login(m_login, m_password, testEnvironment());
    if (status != PaymeSdk::LoginStatus_Success) {
        qWarning().noquote() << QStringLiteral("PayMe вход не выполнен, код %1").arg(status);
        return false;
    }
    return true;
}

// The limits and names are the shop's in PayMe's office and may change
// there at any time: asked each time, never kept.
double PaymePaycard::minPaymentAmount()
{
    return m_sdk ? m_sdk->clientInfo().minPaymentAmount : 0;
}

double PaymePaycard::maxPaymentAmount()
{
    return m_sdk ? m_sdk->clientInfo().maxPaymentAmount : 0;
}

QJsonObject PaymePaycard::additionalInfo()
{
    const PaymeClientInfo info = m_sdk ? m_sdk->clientInfo() : PaymeClientInfo();
    return QJsonObject{{QStringLiteral("client_name"), info.clientName},
                       {QStringLiteral("user_name"), info.userName},
                       {QStringLiteral("device_id"), m_deviceId}};
}

void PaymePaycard::pay(double amount, const QString &description, const QString &email, const QString &phone,
                       Done done)
{
    if (!m_sdk) {
        qWarning().noquote() << QStringLiteral("PayMe: оплата невозможна, SDK не загружен");
        done(withStatus(LibraryNotLoaded));
        return;
    }
    auto *purchase = new PaymePurchase(this);
    connect(purchase, &PaymePurchase::done, this,
            [this, purchase, done = std::move(done)](const AbstractPaycard::PayResult &result) {
                PayResult answer = result;
                answer.additional.insert(QStringLiteral("device_id"), m_deviceId);
                // Deleted once the SDK's call that brought this event has
                // returned: the purchase object is still on its stack.
                purchase->deleteLater();
                done(answer);
            });
    purchase->start(m_sdk.get(), m_deviceId, amount, description, email, phone);
    if (!purchase->isDone()) {
        QTimer::singleShot(m_paymentLimitMs, purchase,
                           [purchase, limit = m_paymentLimitMs] { purchase->expire(limit); });
    }
}

AbstractPaycard::PayResult PaymePaycard::refund(double amount, const QString &rrn)
{
    Q_UNUSED(amount)
    Q_UNUSED(rrn)
    return withStatus(Failed);
}

AbstractPaycard::PayResult PaymePaycard::cancel(qint32 transactionId)
{
    Q_UNUSED(transactionId)
    return withStatus(Failed);
}

AbstractPaycard::PayResult PaymePaycard::reconciliationReport()
{
    return withStatus(Failed);
}
