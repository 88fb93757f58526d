#pragma once

#include "paycard/abstractpaycard.h"

#include <QPointer>

class PaymeSdk;
class PaymePurchaseObject;

// One PayMe payment: the SDK's purchase object and the result being built
// from its events. start() returns at once; `done` comes once, from the
// event that ends the payment, in the thread the payment runs in.
class PaymePurchase : public QObject
{
    Q_OBJECT
public:
    explicit PaymePurchase(QObject *parent = nullptr);
    ~PaymePurchase() override;

    // Creates the SDK's purchase and starts it. When the SDK makes none,
    // `done` (a failure) comes within this call.
    void start(PaymeSdk *sdk, const QString &deviceId, double amount, const QString &description, const QString &email,
               const QString &phone);
    bool isDone() const { return m_done; }
    // The reader gave no end within the payment's bound: the payment is
    // answered as failed, and a late event is only logged.
    void expire(int afterMs);

signals:
    void done(const AbstractPaycard::PayResult &result);

public slots:
    // Every event of the purchase object, told apart by its name.
    void onSignal(const QString &name, int argc, const QVariantList &args);
    void purchaseReaderReady();
    void purchaseSignatureRequired();
    void purchaseSuccess(const QString &transactionId);

private:
    void purchaseError(const QVariantList &args);
    void finish();

    QPointer<PaymePurchaseObject> m_purchase;
    AbstractPaycard::PayResult m_result;
    bool m_done = false;
};
