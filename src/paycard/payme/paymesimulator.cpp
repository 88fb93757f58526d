#include "paymesimulator.h"

#include <QDateTime>
#include <QTimer>

namespace {
// A key left out reads as false, so empty settings give a plain approved payment.
bool flag(const PaymeSimulator::State &state, const char *key)
{
    return state.settings.value(QLatin1String(key)).toBool();
}

// A purchase of the simulated SDK: reader ready, a signature when the
// settings ask for one, then success or an error.
class SimulatedPurchase : public PaymePurchaseObject
{
public:
    SimulatedPurchase(std::shared_ptr<PaymeSimulator::State> state, double amount, const QString &description)
        : m_state(std::move(state))
        , m_amount(amount)
        , m_description(description)
    {
    }

    ~SimulatedPurchase() override
    {
        if (m_state->sdkGone)
            ++m_state->releasedAfterSdk;
    }

    void startPurchase() override
    {
        m_state->calls << QStringLiteral("startPurchase");
        ++m_state->purchasesStarted;
        later([this] { readerReady(); });
    }

    void continuePurchaseWithSignature(const QByteArray &signature) override
    {
        m_state->calls << QStringLiteral("continuePurchaseWithSignature %1").arg(signature.size());
        m_state->lastSignature = signature;
        // Set before the finish is queued: approve() turns it into the payment's authType.
        m_signed = true;
        later([this] { finish(); });
    }

    PaymePaymentInfo paymentInfo() override
    {
        m_state->calls << QStringLiteral("paymentInfo");
        return m_info;
    }

private:
    // The purchase is the timer's context: if it is destroyed first, the step is dropped and never
    // runs on a dead `this`.
    void later(std::function<void()> step) { QTimer::singleShot(0, this, std::move(step)); }

    void send(const QString &name, int argc, const QVariantList &args)
    {
        ++m_state->eventsSent;
        emit event(name, argc, args);
    }

    void readerReady()
    {
        send(QStringLiteral("onReaderReady()"), 0, {});
        // Tested first, so it wins over "never" and "signature" when several are set.
        if (flag(*m_state, "wrong_argc")) {
            later([this] { send(QStringLiteral("onSuccess(QString)"), 0, {}); });
            return;
        }
        if (flag(*m_state, "never"))
            return;
        // The chain rests here until continuePurchaseWithSignature() queues the finish.
        if (flag(*m_state, "signature")) {
            later([this] { send(QStringLiteral("onSignatureRequired()"), 0, {}); });
            return;
        }
        later([this] { finish(); });
    }

    void finish()
    {
        if (flag(*m_state, "decline")) {
            fail();
        } else {
            // Filled before the event goes out: a handler may call paymentInfo() at once, and the
            // event carries the new id.
            approve();
            send(QStringLiteral("onSuccess(QString)"), 1, {m_info.transactionId});
        }
        // An approval gives onSuccess twice with one id, then onError; a decline gives onError,
        // onSuccess, onError, with no approval behind the middle one.
        if (flag(*m_state, "repeat")) {
            send(QStringLiteral("onSuccess(QString)"), 1, {m_info.transactionId});
            fail();
        }
    }

    void fail()
    {
        send(QStringLiteral("onError(int,int,QString)"), 3,
             {1, PaymeSimulator::DeclineCode, QStringLiteral("Операция отклонена")});
    }

    void approve()
    {
        // The counter belongs to the shared state, so purchases of one simulator get different
        // numbers. The first, n = 1, gives PM700001, 305000000001 and 004241; at n = 236 the
        // product 1000876 wraps to 000876.
        const int n = m_state->nextTransaction++;
        m_info.amount = m_amount;
        m_info.responseCode = 0;
        m_info.commission = m_amount * 0.02;
        m_info.actionName = QStringLiteral("Покупка");
        m_info.address = QStringLiteral("г. Москва, ул. Демонстрационная, 1");
        m_info.aid = QStringLiteral("A0000000031010");
        m_info.applicationName = QStringLiteral("VISA");
        m_info.appVersion = QStringLiteral("2.1.0");
        m_info.cardType = flag(*m_state, "magnet") ? 1 : 0;
        m_info.clientName = QStringLiteral("Демо-магазин");
        m_info.date = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        m_info.description = m_description;
        m_info.operatorName = QStringLiteral("Кассир");
        m_info.transactionId = QStringLiteral("PM%1").arg(700000 + n);
        m_info.pan = QStringLiteral("4276********1234");
        m_info.rrn = QStringLiteral("%1").arg(305000000000LL + n, 12, 10, QLatin1Char('0'));
        m_info.authCode = QStringLiteral("%1").arg((n * 4241) % 1000000, 6, 10, QLatin1Char('0'));
        m_info.authType = m_signed ? PurchaseAuthType_Sign : 0;
        m_info.cardholder = QStringLiteral("IVANOV/IVAN");
        m_info.terminal = QStringLiteral("PM000001");
    }

    std::shared_ptr<PaymeSimulator::State> m_state;
    const double m_amount;
    const QString m_description;
    bool m_signed = false;
    PaymePaymentInfo m_info;
};
} // namespace

PaymeSimulator::PaymeSimulator(const QVariantMap &settings)
    : m_state(std::make_shared<State>())
{
    m_state->settings = settings;
}

PaymeSimulator::~PaymeSimulator()
{
    m_state->sdkGone = true;
}

int PaymeSimulator::login(const QString &login, const QString &password, bool testEnvironment)
{
    // The password is left out of the recorded calls.
    Q_UNUSED(password)
    m_state->calls << QStringLiteral("login %1 test=%2").arg(login).arg(testEnvironment ? 1 : 0);
    if (flag(*m_state, "missing"))
        return LoginStatus_NoConnection;
    if (flag(*m_state, "login_fails"))
        return LoginStatus_WrongCredentials;
    return LoginStatus_Success;
}

PaymeClientInfo PaymeSimulator::clientInfo()
{
    m_state->calls << QStringLiteral("clientInfo");
    return PaymeClientInfo{1, 100000, QStringLiteral("Демо-магазин"), QStringLiteral("Кассир")};
}

PaymePurchaseObject *PaymeSimulator::createPurchase(const QString &deviceId, double amount, const QString &description,
                                                     const QString &email, const QString &phone)
{
    // Recorded before the refusal below, so a refused request shows too. The amount is written
    // with six significant digits: 123456.78 shows as 123457.
    m_state->calls << QStringLiteral("createPurchase %1 %2 %3 %4 %5")
                          .arg(deviceId, QString::number(amount), description, email, phone);
    if (flag(*m_state, "no_purchase"))
        return nullptr;
    // Made without a parent: the caller owns it, and m_lastPurchase turns null once it is deleted.
    auto *purchase = new SimulatedPurchase(m_state, amount, description);
    m_lastPurchase = purchase;
    return purchase;
}

QList<PaymeDevice> PaymeSimulator::availableDevices()
{
    m_state->calls << QStringLiteral("availableDevices");
    const QVariant readers = m_state->settings.value(QStringLiteral("readers"));
    if (!readers.isValid())
        return {{QStringLiteral("SIM-READER-1"), QStringLiteral("Симулятор PayMe")}};
    QList<PaymeDevice> devices;
    const QVariantList list = readers.toList();
    for (const QVariant &reader : list) {
        const QVariantMap r = reader.toMap();
        devices.append({r.value(QStringLiteral("id")).toString(), r.value(QStringLiteral("name")).toString()});
    }
    return devices;
}
