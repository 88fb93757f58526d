#pragma once

#include "sberserver.h"

#include <QMap>
#include <QStringList>
#include <optional>

// A Sberbank terminal's server in memory, for the tests and the demo: it
// keeps what SParam set, answers the functions the driver calls (the
// connection check, payment, refund, cancel of the last payment, the
// reconciliation) with the parameters a real server leaves behind (Amount,
// TermNum, RequestID, RRN, AuthCode and the slip in Cheque, its lines parted
// by "\r\n"), and writes every call to a list that tests read back.
// Used from one thread, like the server it stands for.
class SberServerSimulator : public SberServer
{
public:
    // Result codes it answers.
    enum Code {
        Ok = 0,
        UnknownFunction = 1,
        PinpadMissing = 12,
        PinpadUnreachable = 99,
        BadAmount = 4108,
        BadRrn = 4110,
        Declined = 4134,
        NothingToCancel = 4451,
    };

    // Settings block: "decline" (payments are declined), "missing" or
    // "unreachable" (no PIN pad: every function fails), "com_error" (every
    // function fails as a COM call does).
    explicit SberServerSimulator(const QVariantMap &settings = {});

    void clear() override;
    void sParam(const QString &name, const QVariant &value) override;
    int nFun(int func) override;
    QVariant gParam(const QString &name) override;
    QString gParamString(const QString &name) override;

    // "Clear", "SParam Amount 12345", "NFun 4000", "GParam RRN",
    // "GParamString Cheque", in the order made.
    QStringList calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    // The next call of function `func` answers `code` and changes nothing
    // but the slip set by setNextCheque().
    void failNext(int func, int code) { m_failNext.insert(func, code); }
    // The slip the next operation (or failure) leaves in Cheque, instead of
    // its own.
    void setNextCheque(const QString &cheque) { m_nextCheque = cheque; }

private:
    struct Operation
    {
        qint64 amount = 0; // kopecks
        int requestId = 0;
        QString rrn;
        QString authCode;
    };

    int pay();
    int refund();
    int lastOperation();
    int cancelLast();
    int reconciliation();
    Operation approve(qint64 amount, const QString &rrn);
    void leave(const Operation &operation);
    void setCheque(const QStringList &lines);

    bool m_decline = false;
    int m_unavailable = Ok;
    bool m_comError = false;

    QMap<QString, QVariant> m_params;
    QStringList m_calls;
    QMap<int, int> m_failNext;
    std::optional<QString> m_nextCheque;

    int m_nextRequestId = 1;
    std::optional<Operation> m_last; // the payment a cancel takes back
    int m_payments = 0;
    qint64 m_paid = 0;
    int m_refunds = 0;
    qint64 m_refunded = 0;
};
