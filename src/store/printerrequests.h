#pragma once

#include "tableschema.h"
#include "threaddb.h"

#include <QByteArray>
#include <QString>

// The final answer of a register command sent with a request key, kept so a
// repeat of the same request (a reload, a timed-out fetch, a double click)
// gets that answer again instead of a second fiscal document (sys.db,
// `printer_requests`).
struct PrinterRequest
{
    QString key;
    QString path;        // the command, e.g. /api/printer/sale
    QByteArray bodyHash; // SHA-256 of the request body, hex
    qint64 created = 0;  // Unix seconds
    int status = 0;      // the HTTP status answered
    QByteArray reply;    // the body answered
};

class PrinterRequestsTable
{
public:
    static TableSchema schema();
    explicit PrinterRequestsTable(ThreadDb *db)
        : m_db(db)
    {
    }
    ThreadDb::Found find(const QString &key, const QString &lockName, PrinterRequest *request);
    // On disk when it returns true (the database commits synchronously).
    bool record(const PrinterRequest &request, const QString &lockName);
    // Drops keys recorded before `secs`; the number dropped, -1 on failure.
    int purgeBefore(qint64 secs, const QString &lockName);

private:
    ThreadDb *m_db;
};
