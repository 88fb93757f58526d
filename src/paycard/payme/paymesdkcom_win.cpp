/*
 * Puts the SDK's COM server behind the PaymeSdk interface by way of QAxObject, which calls methods
 * by signature strings. create() loads the server; createPurchase() wraps the server's purchase in
 * a PaymePurchaseCom, which re-emits its generic event with the arguments converted and put in
 * order. A COM exception goes to the log through a signal, while the failed call itself answers an
 * invalid or null value, which the methods here turn into a refusal, null or defaults. Objects
 * fetched only to be read are freed within the call that fetched them.
 */
#include "paymesdkcom_win.h"

#include <QAxObject>
#include <QDebug>

#include <oaidl.h>
#include <oleauto.h>

namespace {
const QString ClassId = QStringLiteral("{05deef41-503f-3968-83d1-047af775ad3b}");
// What login answers when the call itself failed: never LoginStatus_Success.
constexpr int LoginCallFailed = -1;

// Only logs: the call that raised the exception reports its failure to its own caller through its
// answer.
void logComError(int code, const QString &source, const QString &description)
{
    qWarning().noquote() << QStringLiteral("PayMe SDK: ошибка COM") << code << source << description;
}

// An event's argument as COM hands it: by value or by reference, of the
// few kinds the SDK's events carry.
QVariant toVariant(const VARIANT &value)
{
    // The by-reference flag is split from the type, so one case serves both forms: VT_BYREF |
    // VT_I4 is 0x4003, giving type 3 (VT_I4) and byRef true.
    const VARTYPE type = value.vt & ~VT_BYREF;
    const bool byRef = value.vt & VT_BYREF;
    switch (type) {
    case VT_EMPTY:
    case VT_NULL:
        return QVariant();
    case VT_BSTR: {
        // A null BSTR is a valid empty string. The text is copied by its stored length, so the
        // result does not depend on the event's memory.
        const BSTR text = byRef ? *value.pbstrVal : value.bstrVal;
        return text ? QString::fromWCharArray(text, int(SysStringLen(text))) : QString();
    }
    case VT_BOOL:
        // COM's true is -1, not 1, so the value is compared with VARIANT_FALSE.
        return (byRef ? *value.pboolVal : value.boolVal) != VARIANT_FALSE;
    case VT_I1:
        // Widened to int so that the QVariant holds a number and not a character.
        return int(byRef ? *value.pcVal : value.cVal);
    case VT_UI1:
        return int(byRef ? *value.pbVal : value.bVal);
    case VT_I2:
        return int(byRef ? *value.piVal : value.iVal);
    case VT_UI2:
        return int(byRef ? *value.puiVal : value.uiVal);
    case VT_I4:
        return int(byRef ? *value.plVal : value.lVal);
    case VT_UI4:
        return uint(byRef ? *value.pulVal : value.ulVal);
    case VT_INT:
        return int(byRef ? *value.pintVal : value.intVal);
    case VT_UINT:
        return uint(byRef ? *value.puintVal : value.uintVal);
    case VT_I8:
        return qlonglong(byRef ? *value.pllVal : value.llVal);
    case VT_UI8:
        return qulonglong(byRef ? *value.pullVal : value.ullVal);
    case VT_R4:
        return double(byRef ? *value.pfltVal : value.fltVal);
    case VT_R8:
        return byRef ? *value.pdblVal : value.dblVal;
    case VT_VARIANT:
        // A reference to another VARIANT is unwrapped by recursion: one that points to a VT_BSTR
        // ends as a string.
        return byRef && value.pvarVal ? toVariant(*value.pvarVal) : QVariant();
    default:
        qWarning().noquote() << QStringLiteral("PayMe SDK: аргумент события неизвестного типа") << int(value.vt);
        // An invalid value still takes its place in the list, so the arguments after it keep their
        // positions.
        return QVariant();
    }
}

// A purchase of the SDK, its generic event turned into ours.
class PaymePurchaseCom : public PaymePurchaseObject
{
public:
    explicit PaymePurchaseCom(QAxObject *purchase)
        : m_purchase(purchase)
    {
        // querySubObject() made this a child of the SDK's object; taken over here, it is released
        // together with the wrapper.
        m_purchase->setParent(this);
        connect(m_purchase, &QAxObject::signal, this, &PaymePurchaseCom::comEvent);
        connect(m_purchase, &QAxObject::exception, this,
                [](int code, const QString &source, const QString &description, const QString &) {
                    logComError(code, source, description);
                });
    }

    void startPurchase() override { m_purchase->dynamicCall("startPurchase()"); }

    void continuePurchaseWithSignature(const QByteArray &signature) override
    {
        m_purchase->dynamicCall("continuePurchaseWithSignature(QByteArray)", signature);
    }

    PaymePaymentInfo paymentInfo() override
    {
        PaymePaymentInfo info;
        // Without the unique_ptr the object would stay a child of the purchase until the purchase
        // goes.
        std::unique_ptr<QAxObject> source(m_purchase->querySubObject("getPaymentInfo()"));
        if (!source) {
            qWarning().noquote() << QStringLiteral("PayMe SDK: нет сведений о платеже");
            return info;
        }
        // A getter that fails answers an invalid QVariant, which reads as an empty string here and
        // as 0 for the numbers.
        auto text = [&source](const char *getter) { return source->dynamicCall(getter).toString(); };
        info.amount = source->dynamicCall("getAmount()").toDouble();
        info.responseCode = source->dynamicCall("getResponseCode()").toInt();
        info.commission = source->dynamicCall("getCommission()").toDouble();
        info.actionName = text("getActionName()");
        info.address = text("getAddress()");
        info.aid = text("getAid()");
        info.applicationName = text("getApplicationName()");
        info.appVersion = text("getAppVersion()");
        info.cardType = source->dynamicCall("getCardType()").toInt();
        info.clientName = text("getClientName()");
        info.date = text("getDate()");
        info.description = text("getDescription()");
        info.operatorName = text("getOperatorName()");
        info.transactionId = text("getTransactionId()");
        info.pan = text("getPan()");
        info.rrn = text("getRrn()");
        info.authCode = text("getAuthCode()");
        info.authType = source->dynamicCall("getAuthType()").toInt();
        info.cardholder = text("getCardholder()");
        info.terminal = text("getTerminal()");
        return info;
    }

private:
    void comEvent(const QString &name, int argc, void *argv)
    {
        // COM hands the arguments last first.
        const auto *params = static_cast<const VARIANTARG *>(argv);
        QVariantList args;
        // For onError(int,int,QString) argc is 3 and the text lies in params[0]: counting from 2
        // down to 0 gives the order of the signature. With a null argv the list stays empty while
        // argc goes on as reported, so receivers check both.
        for (int i = argc - 1; i >= 0 && params; --i)
            args << toVariant(params[i]);
        emit event(name, argc, args);
    }

    QAxObject *m_purchase;
};
} // namespace

PaymeSdkCom::PaymeSdkCom() = default;

PaymeSdkCom::~PaymeSdkCom()
{
    // Released while the thread is still in the apartment.
    m_sdk.reset();
}

std::unique_ptr<PaymeSdkCom> PaymeSdkCom::create(QString *error)
{
    std::unique_ptr<PaymeSdkCom> sdk(new PaymeSdkCom);
    sdk->m_sdk = std::make_unique<QAxObject>();
    // On failure the half-made object is freed by its unique_ptr, and the caller gets the reason
    // in error.
    if (!sdk->m_sdk->setControl(ClassId) || sdk->m_sdk->isNull()) {
        *error = QStringLiteral("PayMe SDK (PaymeSDKWrapper, %1) не зарегистрирован").arg(ClassId);
        return nullptr;
    }
    // The SDK's object is also the connection's context, so the handler lives just as long as it
    // does.
    QObject::connect(sdk->m_sdk.get(), &QAxObject::exception, sdk->m_sdk.get(),
                     [](int code, const QString &source, const QString &description, const QString &) {
                         logComError(code, source, description);
                     });
    return sdk;
}

int PaymeSdkCom::login(const QString &login, const QString &password, bool testEnvironment)
{
    const QVariant status = m_sdk->dynamicCall("login(QString,QString,bool)", login, password, testEnvironment);
    // A call that failed answers no value, which would read as success.
    if (!status.isValid())
        return LoginCallFailed;
    bool ok = false;
    const int code = status.toInt(&ok);
    // toInt() gives 0 for an answer that is no number, and 0 is LoginStatus_Success; ok keeps such
    // an answer a refusal.
    return ok ? code : LoginCallFailed;
}

PaymeClientInfo PaymeSdkCom::clientInfo()
{
    PaymeClientInfo info;
    std::unique_ptr<QAxObject> source(m_sdk->querySubObject("getClientInfo()"));
    // With no answer the limits stay 0 and the names empty.
    if (!source)
        return info;
    info.minPaymentAmount = source->dynamicCall("getMinPaymentAmount()").toDouble();
    info.maxPaymentAmount = source->dynamicCall("getMaxPaymentAmount()").toDouble();
    info.clientName = source->dynamicCall("getClientName()").toString();
    info.userName = source->dynamicCall("getUserName()").toString();
    return info;
}

PaymePurchaseObject *PaymeSdkCom::createPurchase(const QString &deviceId, double amount, const QString &description,
                                                 const QString &email, const QString &phone)
{
    QAxObject *purchase = m_sdk->querySubObject("createPurchase(QString,double,QString,QString,QString)", deviceId,
                                                amount, description, email, phone);
    // Failure comes as no wrapper at all or as a wrapper with no COM object in it; delete takes
    // either.
    if (!purchase || purchase->isNull()) {
        delete purchase;
        return nullptr;
    }
    // Made without a parent: the caller owns it, and PaymePurchase::start() adopts it.
    return new PaymePurchaseCom(purchase);
}

QList<PaymeDevice> PaymeSdkCom::availableDevices()
{
    QList<PaymeDevice> devices;
    // A failed call reads as 0, which leaves the list empty.
    const int count = m_sdk->dynamicCall("getAvailableDevices()").toInt();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<QAxObject> device(m_sdk->querySubObject("getAvailableDevice(int)", i));
        // A reader that cannot be fetched is left out, so the list may be shorter than count.
        if (!device)
            continue;
        devices.append({device->dynamicCall("getId()").toString(), device->dynamicCall("getName()").toString()});
    }
    return devices;
}
