#pragma once

#include "store/databaseset.h"
#include "store/event.h"
#include "store/eventstable.h"
#include "upload.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <functional>

class QTimer;

class OutcomesPusher;
class ShiftPusher;
class ThreadDb;
class Transaction;

// The persistent queue of documents for the backend. Events are uploaded in
// creation order; the first failure ends the pass, so the backend never
// receives a document before the ones made earlier. Uploaded events are
// marked, never deleted.
class EventQueue : public QObject
{
    Q_OBJECT
public:
    explicit EventQueue(const DatabaseSet &databases, QObject *parent = nullptr);

    static bool initTable(ThreadDb *queue);

    // Stores a new pending event (never replacing one) and schedules a pass
    // 3 seconds later on the queue's own thread. Callable from any thread.
    bool addOne(const Event &event);
    // The same statement inside the caller's transaction on the queue
    // database (a document and its event stored together); the caller calls
    // announce() once the transaction is committed.
    bool addOneInTransaction(const Event &event, const Transaction &transaction);
    void announce();

    // Read from the table.
    int count();
    bool hasPending(int type, const QString &objectUid) { return m_events.hasPending(type, objectUid); }
    QString currentError();
    QList<Event> notUploadedEventList();

    // The figures as last refreshed, for the status reply, with the pending
    // events as the reply lists them: a compact JSON array, oldest first, of
    // {"event_json": object, "event_type": number}, serialized already so a
    // request costs no parse and no serialization of the whole queue. It
    // follows the queue one event at a time (an event added, an event
    // uploaded), not by reading the table again.
    struct Snapshot
    {
        int count = 0;
        QString currentError;
        QByteArray pendingList = QByteArrayLiteral("[]");
    };
    Snapshot snapshot() const;
    // Reads the snapshot afresh from the table, the list included (at start,
    // so the status shows what an earlier run left pending). Done on the
    // queue's thread: called from another, it is done there later.
    void refreshSnapshot();

    // A push that gets no answer within this time fails (and ends the pass).
    void setPushTimeout(int ms);
    int pushTimeout() const { return m_pushTimeout; }
    // Pause between two events of a pass.
    void setPauseBetweenEvents(int ms) { m_pause = ms; }
    // Delay of the pass that follows a new event.
    void setUploadDelay(int ms) { m_uploadDelay = ms; }

    bool isUploading() const { return m_uploading; }

    // Uploads one event the way its kind says; `done(true)` only when the
    // backend accepted it. Used by the pass; a test may push one directly.
    void push(const Event &event, std::function<void(bool)> done);
    // The agent is closing: no new pass, and the one under way is abandoned
    // (its current event stays pending).
    void stop();

signals:
    void passFinished();

public slots:
    void upload();

private slots:
    void refreshAndSchedule();

private slots:
    void nextEvent();

private:
    bool insert(const Event &event, const Transaction *transaction);
    // The upload of an event that goes as it was queued.
    static Upload describe(const Event &event);
    // The one way a document goes to the backend.
    void send(const Event &event, const Upload &upload, std::function<void(bool)> done);
    void eventPushed(const QString &uid, bool ok);
    void endPass();
    static QString pathFor(const Event &event);
    // The snapshot brought up to date on the queue's thread: events added
    // since the last update joined to the list (those the table holds as
    // pending), the figures read again, the list serialized again.
    void updateSnapshot();
    void takeArrivals();
    void publish(int count, const QString &currentError);

    DatabaseSet m_databases;
    ThreadDb *m_queue;
    EventsTable m_events;
    OutcomesPusher *m_outcomesPusher;
    ShiftPusher *m_shiftPusher;
    mutable QMutex m_snapshotMutex;
    Snapshot m_snapshot;
    // Events stored (or stored inside a transaction still open) by any
    // thread and not yet in the list, as uid and listed form. Guarded by
    // m_snapshotMutex.
    QList<QPair<QString, QByteArray>> m_arrivals;
    // The listed form of each pending event by uid (UTF-8, so the map's order
    // is the table's ORDER BY event_uid). The queue's thread's alone.
    QMap<QByteArray, QByteArray> m_listed;
    int m_pushTimeout = 60000;
    int m_pause = 1000;
    int m_uploadDelay = 3000;
    QTimer *m_uploadTimer;
    QTimer *m_pauseTimer;
    bool m_uploading = false;
    bool m_again = false;
    bool m_stopped = false;
    // The pass under way: its events, the next one to send, whether one
    // failed, and the parent of what it has in flight.
    QList<Event> m_passEvents;
    int m_passNext = 0;
    bool m_passFailed = false;
    QObject *m_pass = nullptr;
};
