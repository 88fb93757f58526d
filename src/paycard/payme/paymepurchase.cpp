/*
 * Carries one PayMe payment from the SDK's purchase object to a single result. start() makes the
 * object, subscribes to its event and sets it going; onSignal() then sorts the events by signature
 * and hands each to the method that serves it. Success, an error, expiry or a purchase that was
 * never made ends the payment: each fills m_result first and then calls finish(), which raises
 * m_done and emits the result. The methods that continue or end a payment look at m_done first, so
 * an event that comes after the end changes nothing.
 */
#include "paymepurchase.h"

#include "paymesdk.h"

#include <QDebug>
#include <QFile>
#include <cmath>
#include <mutex>

// The picture lives in this library's resources: a static library's
// resources are registered only when something asks for them by name.
static void registerPaycardResources()
{
    // The macro declares the resource's init function where it stands, so this function stays
    // outside any namespace: within one the declared name would not link.
    Q_INIT_RESOURCE(paycard);
}

namespace {
// The SDK wants a picture of the cardholder's signature. The cashier checks
// the signature on the slip, so a blank picture of the expected kind goes.
QByteArray blankSignature()
{
    // The registration runs once per process, whichever thread asks first.
    static std::once_flag registered;
    std::call_once(registered, registerPaycardResources);
    QFile file(QStringLiteral(":/images/empty-sign.png"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString number(double value)
{
    return QString::number(value, 'g', 6);
}
} // namespace

PaymePurchase::PaymePurchase(QObject *parent)
    : QObject(parent)
{
}

PaymePurchase::~PaymePurchase() = default;

void PaymePurchase::start(PaymeSdk *sdk, const QString &deviceId, double amount, const QString &description,
                          const QString &email, const QString &phone)
{
    PaymePurchaseObject *purchase = sdk->createPurchase(deviceId, amount, description, email, phone);
    if (!purchase) {
        qWarning().noquote() << QStringLiteral("PayMe не создал покупку, оплата не проведена");
        m_result = AbstractPaycard::PayResult();
        m_result.status = AbstractPaycard::Failed;
        // Emits done inside start(), so the caller has to connect before calling it and ask
        // isDone() afterwards, as PaymePaycard::pay() does.
        finish();
        return;
    }
    // The caller owns what createPurchase() gives; as a child it goes together with this payment.
    purchase->setParent(this);
    m_purchase = purchase;
    // Connected before the start, so an event raised within startPurchase() itself is not lost.
    // qOverload is needed because the class also exposes QObject::event under the same name.
    connect(purchase, qOverload<const QString &, int, const QVariantList &>(&PaymePurchaseObject::event), this,
            &PaymePurchase::onSignal);
    purchase->startPurchase();
}

// The opening bracket is part of each compared prefix, so a longer event name with the same
// beginning does not match; the parameter types after it are not compared.
void PaymePurchase::onSignal(const QString &name, int argc, const QVariantList &args)
{
    // The SDK's events come by their signature; the argument count is
    // checked before any argument is read, and an event that does not fit
    // changes nothing: the payment waits for one that does.
    if (name.startsWith(QLatin1String("onReaderReady("))) {
        if (argc != 0) {
            qWarning().noquote() << "PayMe onReaderReady() argc error";
            return;
        }
        purchaseReaderReady();
    } else if (name.startsWith(QLatin1String("onSignatureRequired("))) {
        if (argc != 0) {
            qWarning().noquote() << "PayMe onSignatureRequired() argc error";
            return;
        }
        purchaseSignatureRequired();
    } else if (name.startsWith(QLatin1String("onError("))) {
        // Both counts matter: argc is what the SDK reported, args what was really converted, and
        // the COM binding passes an empty list with argc unchanged when it gets no argument array.
        if (argc != 3 || args.size() < 3) {
            qWarning().noquote() << "PayMe onError() argc error";
            return;
        }
        purchaseError(args);
    } else if (name.startsWith(QLatin1String("onSuccess("))) {
        if (argc != 1 || args.isEmpty()) {
            qWarning().noquote() << "PayMe onSuccess() argc error";
            return;
        }
        purchaseSuccess(args.first().toString());
    }
}

void PaymePurchase::purchaseReaderReady()
{
    qDebug().noquote() << "PayMe ридер готов принять оплату. Вставьте карту.";
}

void PaymePurchase::purchaseSignatureRequired()
{
    // m_purchase is a QPointer and turns null by itself if the SDK's object is deleted first.
    if (m_done || !m_purchase)
        return;
    qDebug().noquote() << "PayMe продолжение оплаты с подписью клиента.";
    m_purchase->continuePurchaseWithSignature(blankSignature());
}

// Reads three arguments unchecked: onSignal() has made sure that they are there.
void PaymePurchase::purchaseError(const QVariantList &args)
{
    if (m_done)
        return;
    qWarning().noquote() << "PayMe ошибка проведения платежа";
    qDebug().noquote() << QStringLiteral("PayMe onError: %1, код %2: %3")
                              .arg(args.at(0).toString(), args.at(1).toString(), args.at(2).toString());
    m_result = AbstractPaycard::PayResult();
    m_result.status = AbstractPaycard::Failed;
    finish();
}

void PaymePurchase::purchaseSuccess(const QString &transactionId)
{
    if (m_done || !m_purchase)
        return;
    // The event brings only the transaction's id, which goes to the log; everything in the result,
    // the id included, is asked from the purchase object now.
    const PaymePaymentInfo info = m_purchase->paymentInfo();
    qDebug().noquote() << "PayMe платеж проведен. Transaction ID:" << transactionId;
    AbstractPaycard::PayResult result;
    result.status = AbstractPaycard::Success;
    // Whole hundredths, rounded and not cut: 19.99 * 100 is 1998.9999999999998 as a double, which
    // a plain int() would make 1998 instead of 1999.
    result.amount = int(std::lround(info.amount * 100));
    result.transactionId = info.transactionId;
    result.pan = info.pan;
    result.rrn = info.rrn;
    result.authCode = info.authCode;
    result.cvm = info.authType == PaymePurchaseObject::PurchaseAuthType_Sign ? QStringLiteral("signature")
                                                                              : QStringLiteral("pin");
    result.cardHolder = info.cardholder;
    result.terminal = info.terminal;
    result.additional.insert(QStringLiteral("amount"), number(info.amount));
    result.additional.insert(QStringLiteral("response_code"), QString::number(info.responseCode));
    result.additional.insert(QStringLiteral("commission"), number(info.commission));
    result.additional.insert(QStringLiteral("action_name"), info.actionName);
    result.additional.insert(QStringLiteral("address"), info.address);
    result.additional.insert(QStringLiteral("aid"), info.aid);
    result.additional.insert(QStringLiteral("application_name"), info.applicationName);
    result.additional.insert(QStringLiteral("app_version"), info.appVersion);
    result.additional.insert(QStringLiteral("card_type"), info.cardType != 0 ? QStringLiteral("magnet")
                                                                             : QStringLiteral("chip"));
    result.additional.insert(QStringLiteral("client_name"), info.clientName);
    result.additional.insert(QStringLiteral("date"), info.date);
    result.additional.insert(QStringLiteral("description"), info.description);
    result.additional.insert(QStringLiteral("operator_name"), info.operatorName);
    m_result = result;
    finish();
}

// Called by the timer that pay() sets; afterMs serves only the log, 600000 giving 600 seconds. The
// SDK's purchase is not stopped here, so the payment may still go through at PayMe, hence the
// advice to check it there.
void PaymePurchase::expire(int afterMs)
{
    if (m_done)
        return;
    qWarning().noquote() << QStringLiteral("PayMe: ридер не завершил оплату за %1 с, оплата не подтверждена - "
                                           "проверьте её в личном кабинете PayMe")
                                .arg(afterMs / 1000);
    m_result = AbstractPaycard::PayResult();
    m_result.status = AbstractPaycard::Failed;
    finish();
}

void PaymePurchase::finish()
{
    // The SDK may repeat an event or report an error after success: the
    // payment has one result, the first.
    if (m_done)
        return;
    // Raised before the emit, so a slot that leads back here already finds the payment closed.
    m_done = true;
    emit done(m_result);
}
