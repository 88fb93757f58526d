/*
 * Stands in for the terminal with one map of parameters that serves both ways: the caller puts its
 * inputs there, and a function reads them and writes its results and slip over them. Beside the
 * map it keeps the last payment and the running totals in kopecks, which clearing does not touch.
 * An approved payment sets the last payment and adds to the totals, a cancel takes both back, and
 * a reconciliation prints the totals and starts them again from zero.
 */
#include "sberserversimulator.h"

namespace {
const QString Terminal = QStringLiteral("00123456");

// The remainder is padded to two digits: 12305 gives 123.05, not 123.5.
QString money(qint64 kopecks)
{
    return QStringLiteral("%1.%2").arg(kopecks / 100).arg(kopecks % 100, 2, 10, QLatin1Char('0'));
}
} // namespace

SberServerSimulator::SberServerSimulator(const QVariantMap &settings)
    : m_decline(settings.value(QStringLiteral("decline")).toBool())
    , m_comError(settings.value(QStringLiteral("com_error")).toBool())
{
    // "missing" wins when both are set.
    if (settings.value(QStringLiteral("missing")).toBool())
        m_unavailable = PinpadMissing;
    else if (settings.value(QStringLiteral("unreachable")).toBool())
        m_unavailable = PinpadUnreachable;
}

void SberServerSimulator::clear()
{
    m_calls << QStringLiteral("Clear");
    m_params.clear();
}

void SberServerSimulator::sParam(const QString &name, const QVariant &value)
{
    m_calls << QStringLiteral("SParam %1 %2").arg(name, value.toString());
    m_params.insert(name, value);
}

int SberServerSimulator::nFun(int func)
{
    m_calls << QStringLiteral("NFun %1").arg(func);
    // The broader failures come first: under either, no function runs, the parameters stay as they
    // were and a failure set in m_failNext waits.
    if (m_comError)
        return ComFailure;
    if (m_unavailable != Ok)
        return m_unavailable;
    if (m_failNext.contains(func)) {
        // A slip set for the failure still shows, as a real refusal's does.
        if (m_nextCheque)
            setCheque({});
        // take() removes the entry, so the failure strikes once and the next call of that function
        // runs as usual.
        return m_failNext.take(func);
    }
    switch (func) {
    case CheckConnection:
        return Ok;
    case Pay:
        return pay();
    case Refund:
        return refund();
    case LastOperation:
        return lastOperation();
    case CancelLast:
        return cancelLast();
    case Reconciliation:
        return reconciliation();
    default:
        return UnknownFunction;
    }
}

QVariant SberServerSimulator::gParam(const QString &name)
{
    m_calls << QStringLiteral("GParam %1").arg(name);
    return m_params.value(name);
}

QString SberServerSimulator::gParamString(const QString &name)
{
    m_calls << QStringLiteral("GParamString %1").arg(name);
    return m_params.value(name).toString();
}

int SberServerSimulator::pay()
{
    // Whole kopecks, a fraction dropped: an amount the driver did not round
    // shows here as a kopeck short.
    const qint64 amount = qint64(m_params.value(QStringLiteral("Amount")).toDouble());
    // An amount never set reads as 0 and ends here too, with no slip written.
    if (amount <= 0)
        return BadAmount;
    // A refusal leaves only its slip: no new RequestID or RRN, totals unchanged, and an earlier
    // payment can still be cancelled.
    if (m_decline) {
        setCheque({QStringLiteral("ОПЛАТА"), QStringLiteral("Сумма: %1 руб.").arg(money(amount)), QString(),
                   QStringLiteral("ОТКАЗ"), QStringLiteral("Код ответа: %1").arg(int(Declined))});
        return Declined;
    }
    const Operation payment = approve(amount, QString());
    m_last = payment;
    ++m_payments;
    m_paid += amount;
    leave(payment);
    setCheque({QStringLiteral("ПАО СБЕРБАНК"), QStringLiteral("ОПЛАТА"), QStringLiteral("Терминал: %1").arg(Terminal),
               QString(), QStringLiteral("Сумма: %1 руб.").arg(money(amount)), QStringLiteral("RRN: %1").arg(payment.rrn),
               QStringLiteral("Код авторизации: %1").arg(payment.authCode), QStringLiteral("ОДОБРЕНО")});
    return Ok;
}

int SberServerSimulator::refund()
{
    const qint64 amount = qint64(m_params.value(QStringLiteral("Amount")).toDouble());
    const QString rrn = m_params.value(QStringLiteral("RRN")).toString();
    if (amount <= 0)
        return BadAmount;
    // A refund by the payment's reference, with no card: "QSELECT" in Track2
    // says so.
    if (rrn.isEmpty() || m_params.value(QStringLiteral("Track2")).toString() != QLatin1String("QSELECT"))
        return BadRrn;
    // The refund gets its own request id and code but keeps the payment's RRN. It is not put into
    // m_last, so a later cancel still takes the last payment.
    const Operation refund = approve(amount, rrn);
    ++m_refunds;
    m_refunded += amount;
    leave(refund);
    setCheque({QStringLiteral("ПАО СБЕРБАНК"), QStringLiteral("ВОЗВРАТ"), QStringLiteral("Терминал: %1").arg(Terminal),
               QString(), QStringLiteral("Сумма: %1 руб.").arg(money(amount)), QStringLiteral("RRN: %1").arg(rrn),
               QStringLiteral("ОДОБРЕНО")});
    return Ok;
}

int SberServerSimulator::lastOperation()
{
    if (!m_last)
        return NothingToCancel;
    // Puts the results back even after clear(); the slip is not rebuilt.
    leave(*m_last);
    return Ok;
}

int SberServerSimulator::cancelLast()
{
    if (!m_last)
        return NothingToCancel;
    const Operation cancel = approve(m_last->amount, m_last->rrn);
    // m_last is set only while its payment is counted, so neither total can drop below zero here.
    --m_payments;
    m_paid -= m_last->amount;
    m_last.reset();
    leave(cancel);
    setCheque({QStringLiteral("ПАО СБЕРБАНК"), QStringLiteral("ОТМЕНА"), QStringLiteral("Терминал: %1").arg(Terminal),
               QString(), QStringLiteral("Сумма: %1 руб.").arg(money(cancel.amount)),
               QStringLiteral("RRN: %1").arg(cancel.rrn), QStringLiteral("ОДОБРЕНО")});
    return Ok;
}

int SberServerSimulator::reconciliation()
{
    // Made before the totals are zeroed. Payments of 15000 kopecks and refunds of 5000 print
    // 150.00, 50.00 and a total of 100.00.
    setCheque({QStringLiteral("ПАО СБЕРБАНК"), QStringLiteral("СВЕРКА ИТОГОВ"), QStringLiteral("Терминал: %1").arg(Terminal),
               QString(), QStringLiteral("Оплата: %1 на сумму %2 руб.").arg(m_payments).arg(money(m_paid)),
               QStringLiteral("Возврат: %1 на сумму %2 руб.").arg(m_refunds).arg(money(m_refunded)),
               QStringLiteral("ИТОГО: %1 руб.").arg(money(m_paid - m_refunded)), QStringLiteral("ИТОГИ СОВПАЛИ")});
    // A reconciliation closes the terminal's day: nothing left to cancel.
    m_payments = m_refunds = 0;
    m_paid = m_refunded = 0;
    m_last.reset();
    return Ok;
}

SberServerSimulator::Operation SberServerSimulator::approve(qint64 amount, const QString &rrn)
{
    Operation operation;
    operation.amount = amount;
    // One counter serves payments, refunds and cancels alike, so they do not share ids. Id 5 gives
    // a new RRN of 412000000005 and code 039595 (5 * 7919); at 127 the product 1005713 keeps its
    // last six digits, 005713.
    operation.requestId = m_nextRequestId++;
    operation.rrn = rrn.isEmpty() ? QStringLiteral("%1").arg(412000000000LL + operation.requestId, 12, 10, QLatin1Char('0'))
                                  : rrn;
    operation.authCode = QStringLiteral("%1").arg((operation.requestId * 7919) % 1000000, 6, 10, QLatin1Char('0'));
    return operation;
}

void SberServerSimulator::leave(const Operation &operation)
{
    m_params.insert(QStringLiteral("Amount"), operation.amount);
    m_params.insert(QStringLiteral("TermNum"), Terminal);
    m_params.insert(QStringLiteral("RequestID"), operation.requestId);
    m_params.insert(QStringLiteral("RRN"), operation.rrn);
    m_params.insert(QStringLiteral("AuthCode"), operation.authCode);
}

void SberServerSimulator::setCheque(const QStringList &lines)
{
    QString cheque = lines.join(QStringLiteral("\r\n"));
    // A slip set in m_nextCheque replaces the built one once, whichever function writes next.
    if (m_nextCheque) {
        cheque = *m_nextCheque;
        m_nextCheque.reset();
    }
    m_params.insert(QStringLiteral("Cheque"), cheque);
}
