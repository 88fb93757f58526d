#pragma once

#include "paycard/abstractpaycard.h"

#include <QVariantMap>
#include <memory>

class PaymeSdk;

// A PayMe card reader through the PayMe SDK. A payment is reported by the
// SDK's events, so pay() returns at once and its result comes later in this
// thread, which serves the events meanwhile. The SDK is made by the first
// init(), in the terminal's thread, and kept for the driver's life.
// PayMe does refunds, cancels and reconciliations in its own office, not at
// the till: those answer failure without asking the SDK.
class PaymePaycard : public AbstractPaycard
{
    Q_OBJECT
public:
    PaymePaycard(bool simulator, QVariantMap simulatorSettings, QObject *parent = nullptr);
    ~PaymePaycard() override;

    void setLogin(const QString &login) { m_login = login; }
    void setPassword(const QString &password) { m_password = password; }
    void setDeviceId(const QString &deviceId) { m_deviceId = deviceId; }
    // How long a payment may wait for the reader's last event: past it the
    // till gets a failure instead of a request that never ends.
    static constexpr int DefaultPaymentLimitMs = 10 * 60 * 1000;
    void setPaymentLimit(int ms) { m_paymentLimitMs = ms; }

    bool init() override;
    QString name() const override { return QStringLiteral("payme"); }
    double minPaymentAmount() override;
    double maxPaymentAmount() override;
    QJsonObject additionalInfo() override;
    void pay(double amount, const QString &description, const QString &email, const QString &phone,
             Done done) override;
    PayResult refund(double amount, const QString &rrn) override;
    PayResult cancel(qint32 transactionId) override;
    PayResult reconciliationReport() override;

    // The SDK init() made; null before it, or when it could not be made.
    PaymeSdk *sdk() const { return m_sdk.get(); }

private:
    const bool m_simulator;
    const QVariantMap m_simulatorSettings;
    QString m_login;
    QString m_password;
    QString m_deviceId;
    int m_paymentLimitMs = DefaultPaymentLimitMs;
    std::unique_ptr<PaymeSdk> m_sdk;
};
