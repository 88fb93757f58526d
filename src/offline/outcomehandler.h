#pragma once

#include "http/abstracthttphandler.h"
#include "http/entrygate.h"
#include "store/databaseset.h"

#include <QJsonObject>
#include "store/salestable.h"

class EventQueue;

// Creates, changes and reads sales in every connectivity state. A sale is
// stored in outcomes before anything else happens and announced by an
// OUTCOME event, so a sale made during an outage is never lost; a sale that
// could not be stored is written to a file and replayed later.
class OutcomeHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    OutcomeHandler(EventQueue *queue, const DatabaseSet &databases, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;
    int databaseNeeds(const HttpRequest &request) const override;
    // The sale that cannot be stored now is kept in its failed-save file.
    void answerUnavailable(HttpRequest *request, HttpResponse *response) override;

    enum class Replay {
        Done,     // stored and queued; the file is gone
        Retry,    // not this time (the store or the queue failed): kept for the next pass
        Rejected, // never: the file holds no sale (not JSON, no outcome object)
    };
    // Stores and queues the sale of a failed-save file; deletes the file
    // once the sale is queued.
    Replay replay(const QString &filePath, const QString &session);

    // Where sales that could not be stored wait for the replay.
    static QString failedRequestsDirectory();

private:
    // The routes' ids.
    enum Type { Read = 0, Create = 1, Change = 2, NotHandled = 3 };
    struct Info
    {
        Type type = NotHandled;
        QString clientId;
        QString outcomeId;
        QString storedUid; // the uid of the row this request stored
    };

    Info infoFor(const HttpRequest &request) const;
    bool storeSale(Info &info, const QJsonObject &body, const QString &session, QString *error);
    // The sale this request stored (by its uid), else the sale of the
    // request's shop and id; logs when it is missing.
    bool findSaleById(const Info &info, const QString &logPrefix, Sale *sale);
    bool queueSale(const QJsonObject &body, const QString &uid, const QString &session, const QString &clientId);
    QJsonObject replyFor(const Info &info, const Sale &sale) const;
    void writeFailedRequest(const Info &info, const QJsonObject &body);

    EventQueue *m_queue;
    DatabaseSet m_databases;
};
