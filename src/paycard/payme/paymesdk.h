#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

// Our own view of the PayMe SDK (PaymeSDKWrapper, a COM server): log in,
// the shop's limits and names, the card readers, and a purchase that
// reports its progress by events. The COM binding (Windows only) and the
// in-repo simulator both stand behind it; PaymePaycard talks to nothing
// else. Its objects belong to the thread that made them, and their events
// come in that thread.

struct PaymeClientInfo
{
    double minPaymentAmount = 0;
    double maxPaymentAmount = 0;
    QString clientName;
    QString userName;
};

struct PaymeDevice
{
    QString id;
    QString name;
};

// What the SDK tells about a purchase that went through.
struct PaymePaymentInfo
{
    double amount = 0;
    int responseCode = 0;
    double commission = 0;
    QString actionName;
    QString address;
    QString aid;
    QString applicationName;
    QString appVersion;
    int cardType = 0; // non-zero: the magnetic stripe was read
    QString clientName;
    QString date;
    QString description;
    QString operatorName;
    QString transactionId;
    QString pan;
    QString rrn;
    QString authCode;
    int authType = 0; // PurchaseAuthType_Sign: the cardholder signed
    QString cardholder;
    QString terminal;
};

// One purchase under way. Its progress comes as the SDK's events, by the
// signature the SDK gives them ("onReaderReady()", "onSignatureRequired()",
// "onError(int,int,QString)", "onSuccess(QString)") with the number of
// arguments the SDK reported and the arguments themselves.
class PaymePurchaseObject : public QObject
{
    Q_OBJECT
public:
    enum AuthType { PurchaseAuthType_Sign = 1 };

    using QObject::QObject;
    // The event signal below shares QObject's name; both stay callable.
    using QObject::event;

    virtual void startPurchase() = 0;
    // The cardholder's signature as a picture's file bytes.
    virtual void continuePurchaseWithSignature(const QByteArray &signature) = 0;
    virtual PaymePaymentInfo paymentInfo() = 0;

signals:
    void event(const QString &name, int argc, const QVariantList &args);
};

class PaymeSdk
{
public:
    enum LoginStatus { LoginStatus_Success = 0 };

    virtual ~PaymeSdk() = default;

    // A LoginStatus; anything but LoginStatus_Success is a refusal.
    virtual int login(const QString &login, const QString &password, bool testEnvironment) = 0;
    virtual PaymeClientInfo clientInfo() = 0;
    // Null when the SDK makes none (not logged in, no such reader). The
    // caller owns the object.
    virtual PaymePurchaseObject *createPurchase(const QString &deviceId, double amount, const QString &description,
                                                const QString &email, const QString &phone) = 0;
    virtual QList<PaymeDevice> availableDevices() = 0;

    // The simulator when asked for (set up by its settings block), the COM
    // SDK on Windows; null elsewhere, with the reason in `error`. Made in
    // the thread that will use it.
    static std::unique_ptr<PaymeSdk> create(bool simulator, const QVariantMap &simulatorSettings, QString *error);
};
