#pragma once

#include "tableschema.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class ThreadDb;
class Transaction;

// The shop's buyers, in reference.db: the offline buyer list searches and
// counts them, the buyer creation and the buyer list download write them.
// Every row belongs to a shop (the binding's client id); counts and searches
// see the current shop's rows only.
class Client
{
public:
    // Query items of a buyer list request, in order, already decoded.
    using Items = QList<QPair<QString, QString>>;

    static TableSchema schema();

    explicit Client(ThreadDb *db)
        : m_db(db)
    {
    }

    // Buyers matching the request's filter (pid, uid, search), all pages.
    // 0 when the table cannot be read.
    int count(const Items &items) const;
    // One page of them (page_size, default 20; page_num from 1, 0 reads as
    // 1) ordered by id as text: each buyer's stored JSON text.
    QStringList search(const Items &items) const;
    // Stores the buyer under its uid, or deletes it when `fdel` is true or
    // the number 1. Runs inside the caller's transaction on this database.
    // False for a buyer without uid (nothing done) or a failed statement.
    bool upsert(const QJsonObject &buyer, const Transaction &within) const;

    // The buyer's uid as text; empty when it has none.
    static QString uidOf(const QJsonObject &buyer);
    // The first value of an item, or a null string.
    static QString item(const Items &items, const QString &name);

private:
    ThreadDb *m_db;
};
