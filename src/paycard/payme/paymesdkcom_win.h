#pragma once

#include "devices/comapartment_win.h"
#include "paymesdk.h"

#include <memory>

class QAxObject;

// The PayMe SDK (PaymeSDKWrapper) through COM. Made and used in the
// terminal's thread only; its purchases' events come there.
class PaymeSdkCom : public PaymeSdk
{
public:
    ~PaymeSdkCom() override;

    // Null, with the reason in `error`, when the SDK is not registered.
    static std::unique_ptr<PaymeSdkCom> create(QString *error);

    int login(const QString &login, const QString &password, bool testEnvironment) override;
    PaymeClientInfo clientInfo() override;
    PaymePurchaseObject *createPurchase(const QString &deviceId, double amount, const QString &description,
                                        const QString &email, const QString &phone) override;
    QList<PaymeDevice> availableDevices() override;

private:
    PaymeSdkCom();

    ComApartment m_apartment;
    std::unique_ptr<QAxObject> m_sdk;
};
