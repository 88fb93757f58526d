#pragma once

#include "tableschema.h"
#include "threaddb.h"

#include <QByteArray>
#include <QString>

// The final answer of a device command sent with a request key, kept so a
// repeat of the same request (a reload, a timed-out fetch, a double click)
// gets that answer again instead of a second fiscal document, a second card
// payment or a second alcohol sale (sys.db, `device_requests`). Each device
// keeps its keys in a scope of its own: the same key sent to the register
// and to the terminal names two requests.
struct DeviceRequest
{
    QString scope;       // the device: "register", "terminal", ...
    QString key;
    QString path;        // the command, e.g. /api/printer/sale
    QByteArray bodyHash; // SHA-256 of the request body, hex
    qint64 created = 0;  // Unix seconds
    int status = 0;      // the HTTP status answered
    QByteArray reply;    // the body answered
};

class DeviceRequestsTable
{
public:
    // The scope of the keys written before devices had scopes (the register
    // was the only device that took keys).
    static constexpr const char *RegisterScope = "register";
    static constexpr const char *PaycardScope = "paycard";

    static TableSchema schema();
    explicit DeviceRequestsTable(ThreadDb *db)
        : m_db(db)
    {
    }
    ThreadDb::Found find(const QString &scope, const QString &key, const QString &lockName, DeviceRequest *request);
    // On disk when it returns true (the database commits synchronously).
    bool record(const DeviceRequest &request, const QString &lockName);
    // Drops keys recorded before `secs`, every scope; the number dropped, -1
    // on failure.
    int purgeBefore(qint64 secs, const QString &lockName);

private:
    ThreadDb *m_db;
};
