#pragma once

#include "tableschema.h"
#include "threaddb.h"

#include <QList>
#include <QString>

class Transaction;

// A cash expense made offline (queue.db, `cost`), kept beside its event.
struct Expense
{
    QString session;
    QString clientId;
    int costId = 0;
    QString cost; // the expense form as indented JSON
    QString uid;
};

class ExpensesTable
{
public:
    static TableSchema schema();
    explicit ExpensesTable(ThreadDb *db)
        : m_db(db)
    {
    }
    bool replace(const Expense &expense, const QString &lockName, const Transaction &within);

private:
    ThreadDb *m_db;
};

// A kind of cash expense the shop uses (reference.db, `finoptypes`).
struct ExpenseType
{
    int id = 0;
    QString name;
};

class ExpenseTypesTable
{
public:
    static TableSchema schema();
    explicit ExpenseTypesTable(ThreadDb *db)
        : m_db(db)
    {
    }
    bool ofShop(const QString &clientId, const QString &lockName, QList<ExpenseType> *types);

private:
    ThreadDb *m_db;
};
