#pragma once

#include "tableschema.h"
#include "threaddb.h"

#include <QString>

class Transaction;

// A return made offline (queue.db, `refunds`), kept beside its event so the
// front end can open it again while the backend is out of reach.
struct Refund
{
    QString session;
    QString clientId;
    qint64 id = 0;
    QString pos;
    int isRetail = 0;
    QString refund; // the return document as indented JSON
    QString goods;  // its goods as an indented JSON array
    QString uid;
};

class RefundsTable
{
public:
    static TableSchema schema();
    explicit RefundsTable(ThreadDb *db)
        : m_db(db)
    {
    }
    bool insert(const Refund &refund, const QString &lockName, const Transaction &within, QString *error);
    ThreadDb::Found byId(qint64 id, const QString &clientId, const QString &lockName, Refund *refund);

private:
    ThreadDb *m_db;
};
