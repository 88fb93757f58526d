#include "ingenicosberpaycard.h"

#include "sberserver.h"

#include <QDebug>
#include <cmath>

namespace {
// The server gives the slip as one text, its lines parted by "\r\n". Blank
// lines are the slip's own spacing and stay; no slip at all is no lines,
// not one empty line the register would print.
QStringList chequeLines(const QString &cheque)
{
    if (cheque.isEmpty())
        return {};
    return cheque.split(QStringLiteral("\r\n"), Qt::KeepEmptyParts);
}

// The server takes kopecks as a number. 123.45 * 100 is 12344.999...: a
// server that drops the fraction would take a kopeck less than the sale.
double kopecks(double amount)
{
    return std::round(amount * 100);
}
} // namespace

IngenicoSberPaycard::IngenicoSberPaycard(bool simulator, QVariantMap simulatorSettings, QObject *parent)
    : AbstractPaycard(parent)
    , m_simulator(simulator)
    , m_simulatorSettings(std::move(simulatorSettings))
{
}

IngenicoSberPaycard::~IngenicoSberPaycard() = default;

bool IngenicoSberPaycard::init()
{
    if (!m_server) {
        QString error;
        m_server = SberServer::create(m_simulator, m_simulatorSettings, &error);
        if (!m_server) {
            qWarning().noquote() << error;
            return false;
        }
    }
    // The server stays when the terminal does not answer: it may answer at
    // the next operation, and the operation says so if it does not.
    m_server->clear();
    const int res = m_server->nFun(SberServer::CheckConnection);
    qDebug().noquote() << QStringLiteral("res = ") + QString::number(res);
    return res == 0;
}

QJsonObject IngenicoSberPaycard::additionalInfo()
{
    // The Sberbank server names neither the shop, the cashier nor the
    // device; the front end still expects every key.
    return QJsonObject{{QStringLiteral("client_name"), QString()},
                       {QStringLiteral("user_name"), QString()},
                       {QStringLiteral("device_id"), QString()}};
}

void IngenicoSberPaycard::pay(double amount, const QString &description, const QString &email, const QString &phone,
                              Done done)
{
    // The server has no place for a description or the buyer's contacts.
    Q_UNUSED(description)
    Q_UNUSED(email)
    Q_UNUSED(phone)
    if (!m_server) {
        done(noServer("оплата"));
        return;
    }
    m_server->clear();
    m_server->sParam(QStringLiteral("Amount"), kopecks(amount));
    const int code = m_server->nFun(SberServer::Pay);
    if (code != 0)
        qDebug().noquote() << "Sber pay error code:" << code;
    done(operationResult(code));
}

AbstractPaycard::PayResult IngenicoSberPaycard::refund(double amount, const QString &rrn)
{
    if (!m_server)
        return noServer("возврат");
    m_server->clear();
    // No card at the terminal: the payment is found by its reference.
    m_server->sParam(QStringLiteral("Track2"), QStringLiteral("QSELECT"));
    m_server->sParam(QStringLiteral("RRN"), rrn);
    m_server->sParam(QStringLiteral("Amount"), kopecks(amount));
    const int code = m_server->nFun(SberServer::Refund);
    if (code != 0)
        qDebug().noquote() << "Sber refund error code:" << code;
    return operationResult(code);
}

AbstractPaycard::PayResult IngenicoSberPaycard::cancel(qint32 transactionId)
{
    // The server cancels the terminal's last operation, whichever it was:
    // the id names nothing it could use. It is asked for that operation
    // first (its answer changes nothing), and nothing is cleared before:
    // the cancel works on what the last operation left in the server.
    Q_UNUSED(transactionId)
    if (!m_server)
        return noServer("отмена");
    m_server->nFun(SberServer::LastOperation);
    const int code = m_server->nFun(SberServer::CancelLast);
    if (code != 0)
        qDebug().noquote() << "Sber cancel error code:" << code;
    return operationResult(code);
}

AbstractPaycard::PayResult IngenicoSberPaycard::reconciliationReport()
{
    if (!m_server)
        return noServer("сверка итогов");
    PayResult result;
    m_server->clear();
    const int code = m_server->nFun(SberServer::Reconciliation);
    if (code == 0) {
        result.status = Success;
        result.lines = chequeLines(m_server->gParamString(QStringLiteral("Cheque")));
    } else {
        result.status = Failed;
        qWarning().noquote() << QStringLiteral("Ошибка сверки итогов: ") + QString::number(code);
    }
    // The report's slip is not left in the server for the next operation.
    m_server->clear();
    return result;
}

AbstractPaycard::PayResult IngenicoSberPaycard::noServer(const char *operation) const
{
    qWarning().noquote() << QStringLiteral("Терминал Сбербанка не готов: сервер терминала не создан (операция: %1)")
                                .arg(QString::fromUtf8(operation));
    PayResult result;
    result.status = LibraryNotLoaded;
    return result;
}

AbstractPaycard::PayResult IngenicoSberPaycard::operationResult(int code)
{
    PayResult result;
    if (code == 0) {
        result.status = Success;
        result.amount = qRound(m_server->gParam(QStringLiteral("Amount")).toDouble());
        result.terminal = m_server->gParam(QStringLiteral("TermNum")).toString();
        result.transactionId = m_server->gParam(QStringLiteral("RequestID")).toString();
        // The server hands out no masked card number; the request's id is
        // what identifies the operation on the slip and in the bank.
        result.pan = m_server->gParam(QStringLiteral("RequestID")).toString();
        result.rrn = m_server->gParam(QStringLiteral("RRN")).toString();
        result.authCode = m_server->gParam(QStringLiteral("AuthCode")).toString();
    } else {
        result.status = Failed;
    }
    // A declined payment has its slip too: the register prints the refusal.
    result.lines = chequeLines(m_server->gParamString(QStringLiteral("Cheque")));
    return result;
}
