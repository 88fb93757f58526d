#pragma once

#include "store/databaseset.h"

#include <QObject>

// Uploads one stored sale: rebuilds the backend's sale request from the row
// and posts it as a new sale or, when the sale says so, as a change.
class OutcomesPusher : public QObject
{
    Q_OBJECT
public:
    OutcomesPusher(const DatabaseSet &databases, QObject *parent = nullptr);

    // True only when the backend accepted the sale (status 200). The event
    // uid goes along as the idempotency key of the upload.
    bool pushOne(const QString &uid, const QString &eventUid = QString());

    void setTimeout(int ms) { m_timeout = ms; }

private:
    DatabaseSet m_databases;
    int m_timeout = 60000;
};
