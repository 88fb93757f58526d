#pragma once

#include "event.h"
#include "tableschema.h"
#include "threaddb.h"

#include <QList>
#include <QString>

class Transaction;

// The queue of documents for the backend (queue.db, `events_queue`): the only
// place that knows its columns. Rows are marked uploaded, never deleted.
class EventsTable
{
public:
    explicit EventsTable(ThreadDb *db)
        : m_db(db)
    {
    }

    static TableSchema schema();

    // A plain INSERT: an event that exists already is never overwritten (the
    // key makes a second insert with the same uid fail loudly instead).
    bool insert(const Event &event, const QString &lockName, const Transaction *within, QString *error);

    // Not yet uploaded, oldest first.
    bool pending(const QString &lockName, QList<Event> *events);
    // Only the pending events of these types.
    bool pendingOfTypes(const QList<int> &types, const QString &lockName, QList<Event> *events);
    int pendingCount();
    // Which of these events are stored and still pending, in no particular
    // order.
    bool pendingAmong(const QStringList &eventUids, const QString &lockName, QStringList *pending);
    // Whether an event of this type for this object is still to be uploaded.
    bool hasPending(int type, const QString &objectUid);
    // The error text of the oldest pending event; false when it cannot be read.
    bool firstPendingError(QString *error);

    bool markUploaded(const QString &eventUid);
    bool recordError(const QString &eventUid, const QString &text);

private:
    ThreadDb *m_db;
};
