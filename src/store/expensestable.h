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
    // The shop's categories become these, all at once or not at all: rows
    // stored under any earlier session go too, so a renamed or renumbered
    // category takes the place of the old one.
    bool replaceShop(const QString &session, const QString &clientId, const QList<ExpenseType> &types,
                     const QString &lockName);

private:
    ThreadDb *m_db;
};
