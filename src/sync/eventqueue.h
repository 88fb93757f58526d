#pragma once

#include "store/databaseset.h"
#include "store/event.h"
#include "store/eventstable.h"
#include "upload.h"

#include <QList>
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

    // The figures as last refreshed, for the status reply. The list of
    // pending events is read from the table when the reply is built: keeping
    // it current here would parse the whole queue at every new sale.
    struct Snapshot
    {
        int count = 0;
        QString currentError;
    };
    Snapshot snapshot() const;
    // Reads the snapshot afresh from the table (at start, so the status
    // shows what an earlier run left pending).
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

    DatabaseSet m_databases;
    ThreadDb *m_queue;
    EventsTable m_events;
    OutcomesPusher *m_outcomesPusher;
    ShiftPusher *m_shiftPusher;
    mutable QMutex m_snapshotMutex;
    Snapshot m_snapshot;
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
