#pragma once

#include "paymesdk.h"

#include <QPointer>
#include <QStringList>

// The PayMe SDK in memory, for the tests and the demo: logs in, names a shop
// and its cashier, and makes purchases that report by the SDK's events, each
// sent from the event loop of the thread that started it (never within the
// call), as the SDK's come.
//
// Settings block: "login_fails" or "missing" (login is refused),
// "no_purchase" (no purchase object is made), "signature" (the reader asks
// for the cardholder's signature and waits for it), "decline" (onError
// instead of onSuccess), "magnet" (the card's stripe was read),
// "wrong_argc" (onSuccess comes with no argument, and nothing after it),
// "never" (nothing comes after onReaderReady), "repeat" (the final event
// comes again, and an error after it), "readers" (the readers it finds, a
// list of {"id", "name"}; one simulated reader without it).
class PaymeSimulator : public PaymeSdk
{
public:
    enum SimulatedLoginStatus { LoginStatus_WrongCredentials = 2, LoginStatus_NoConnection = 3 };
    // The code and the message onError carries for a declined card.
    static constexpr int DeclineCode = 51;

    explicit PaymeSimulator(const QVariantMap &settings = {});
    ~PaymeSimulator() override;

    int login(const QString &login, const QString &password, bool testEnvironment) override;
    PaymeClientInfo clientInfo() override;
    PaymePurchaseObject *createPurchase(const QString &deviceId, double amount, const QString &description,
                                        const QString &email, const QString &phone) override;
    QList<PaymeDevice> availableDevices() override;

    // Shared with the purchases it made, which may outlive it.
    struct State
    {
        QVariantMap settings;
        QStringList calls;
        int purchasesStarted = 0;
        int eventsSent = 0;
        int nextTransaction = 1;
        QByteArray lastSignature;
        // A COM purchase released after its SDK is released outside the
        // apartment it was made in: counted so tests can see the order.
        bool sdkGone = false;
        int releasedAfterSdk = 0;
    };

    // "login kassa test=0", "clientInfo", "availableDevices", "createPurchase <device> <amount>
    // <description> <email> <phone>", "startPurchase",
    // "continuePurchaseWithSignature <bytes>", "paymentInfo", in order.
    QStringList calls() const { return m_state->calls; }
    void clearCalls() { m_state->calls.clear(); }
    int purchasesStarted() const { return m_state->purchasesStarted; }
    // Events sent by every purchase so far.
    int eventsSent() const { return m_state->eventsSent; }
    // The picture the last signature came as.
    QByteArray lastSignature() const { return m_state->lastSignature; }
    // The last purchase made, while its owner keeps it.
    PaymePurchaseObject *lastPurchase() const { return m_lastPurchase; }
    // What it and its purchases recorded, readable after it is gone.
    std::shared_ptr<const State> state() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
    QPointer<PaymePurchaseObject> m_lastPurchase;
};
