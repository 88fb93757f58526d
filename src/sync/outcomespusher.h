#pragma once

#include "store/databaseset.h"
#include "upload.h"

#include <QObject>
#include <functional>

// Describes the upload of one stored sale: the backend's sale request rebuilt
// from the row, posted as a new sale or, when the sale says so, as a change.
class OutcomesPusher : public QObject
{
    Q_OBJECT
public:
    OutcomesPusher(const DatabaseSet &databases, QObject *parent = nullptr);

    // False when the sale cannot be sent at all (no row, no session).
    bool describe(const QString &uid, Upload *upload);

private:
    DatabaseSet m_databases;
};
