#pragma once

#include "store/databaseset.h"

#include <QObject>
#include <functional>

// Uploads one stored sale: rebuilds the backend's sale request from the row
// and posts it as a new sale or, when the sale says so, as a change.
class OutcomesPusher : public QObject
{
    Q_OBJECT
public:
    OutcomesPusher(const DatabaseSet &databases, QObject *parent = nullptr);

    // Uploads the sale and answers through `done`: true only when the
    // backend accepted it (status 200). The event uid goes along as the
    // idempotency key of the upload. The upload is a child of `context`;
    // destroying the context abandons it without an answer. A sale that
    // cannot be sent at all (no row, no session) is answered false at once.
    void pushOne(const QString &uid, const QString &eventUid, QObject *context, std::function<void(bool)> done);

    void setTimeout(int ms) { m_timeout = ms; }

private:
    DatabaseSet m_databases;
    int m_timeout = 60000;
};
