#pragma once

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// The one interface through which the agent drives a card payment terminal.
// A driver lives in the terminal's own thread: every call below is made
// there, one at a time, and may block it for as long as the terminal takes.
class AbstractPaycard : public QObject
{
    Q_OBJECT
public:
    // What the terminal answered to an operation. A new result is a failure
    // with nothing filled: a driver fills what its terminal returns.
    struct PayResult
    {
        int status = Failed;
        int amount = 0; // kopecks
        QString terminal;
        QString transactionId;
        QString pan; // as the terminal masked it: the only form that is logged
        QString rrn;
        QString authCode;
        QString cvm;
        QString cardHolder;
        QString chequeNumber;
        QMap<QString, QString> additional;
        QStringList lines; // the slip, one entry per line, for the register
    };
    enum Status { Success = 0, Failed = 101, LibraryNotLoaded = 102 };

    // The result of a payment, given once, in the terminal's thread: within
    // the call for a terminal that answers when its call returns, later for
    // one that reports by events (the thread serves them meanwhile).
    using Done = std::function<void(const PayResult &result)>;

    explicit AbstractPaycard(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    bool testEnvironment() const { return m_testEnvironment; }
    void setTestEnvironment(bool test) { m_testEnvironment = test; }

    // The terminal or its library is ready.
    virtual bool init() = 0;
    // The acquiring's identifier in the replies ("ingenico_arccomlib",
    // "ingenico_sbrflib", "payme"): a constant of the driver.
    virtual QString name() const = 0;
    // Currency units.
    virtual double minPaymentAmount() = 0;
    virtual double maxPaymentAmount() = 0;
    // "client_name", "user_name", "device_id".
    virtual QJsonObject additionalInfo() = 0;
    virtual void pay(double amount, const QString &description, const QString &email, const QString &phone,
                     Done done) = 0;
    virtual PayResult refund(double amount, const QString &rrn) = 0;
    virtual PayResult cancel(qint32 transactionId) = 0;
    virtual PayResult reconciliationReport() = 0;

private:
    bool m_testEnvironment = false;
};
