#pragma once

#include "tableschema.h"
#include "threaddb.h"

#include <QString>
#include <optional>

class Transaction;

// One row of the shop's sales (reference.db, `outcomes`): a sale made on
// this till, or one downloaded with the shop's sales list. The JSON columns
// hold indented JSON text. What a writer leaves unset is stored as NULL.
struct Sale
{
    QString session;
    QString clientId;
    // The sale's number as text: a number the front end made up is kept as
    // given, a numeric one is stored as the column's integer.
    QString outcomeId;
    QString uid;
    QString outcome;
    QString payments;
    std::optional<int> price;
    std::optional<int> isRetail;
    std::optional<int> payType;
    std::optional<QString> commonExtraData;
    std::optional<QString> goods;
    std::optional<QString> paySumm;
    std::optional<QString> docNum;
    std::optional<QString> summ;
    QString date; // the column's affinity keeps a number's text as a number
    std::optional<qint64> docTime;
    std::optional<int> clientType;
    std::optional<int> legalId;
    std::optional<int> payStatus;
    std::optional<int> posId;
};

// What a payment made offline changes in a stored sale.
struct SalePayment
{
    QString uid;
    QString outcomeId;
    QString outcome;
    QString goods;
    QString payments;
    QString paySumm;
    QString summ;
    QString date;
};

// The `outcomes` table: the only place that knows its columns.
class SalesTable
{
public:
    static const char *const Name;
    static TableSchema schema();

    explicit SalesTable(ThreadDb *db)
        : m_db(db)
    {
    }

    // Stores the sale, replacing a row with the same uid as a whole.
    bool replace(const Sale &sale, const QString &lockName, const Transaction *within = nullptr,
                 QString *error = nullptr);
    bool pay(const SalePayment &payment, const QString &lockName, const Transaction &within);

    // The shop's sale with this uid or number; with several, the one with the
    // greatest uid (the latest made).
    ThreadDb::Found latestByUid(const QString &uid, const QString &clientId, const QString &lockName, Sale *sale);
    ThreadDb::Found latestByOutcomeId(const QString &outcomeId, const QString &clientId, const QString &lockName, Sale *sale);
    // The shop's sale with this number, as the table gives it first.
    ThreadDb::Found byOutcomeId(const QString &outcomeId, const QString &clientId, const QString &lockName, Sale *sale,
                                QString *error = nullptr);
    ThreadDb::Found byUid(const QString &uid, const QString &lockName, Sale *sale, QString *error = nullptr);

private:
    ThreadDb::Found find(const QString &where, const QList<QPair<QString, QVariant>> &values, const QString &lockName,
                         Sale *sale, QString *error);

    ThreadDb *m_db;
};
