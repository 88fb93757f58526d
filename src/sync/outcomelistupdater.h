#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>

class ThreadDb;

// Keeps a local copy of the shop's sales of the last two months, so that a
// sale can be opened and paid while the backend is out of reach. Downloads
// the changes since its last complete run page by page. Lives in a thread of
// its own and may wait there; the till never waits for more than one short
// chunk of rows: a page is written in small transactions with the pauses
// between them, outside the lock.
class OutcomelistUpdater : public QObject
{
    Q_OBJECT
public:
    // `referenceDb` holds the sales; `queueDb` the events still to upload (a
    // sale the backend has not received yet is never overwritten).
    OutcomelistUpdater(ThreadDb *referenceDb, ThreadDb *queueDb, QObject *parent = nullptr);

    // A page that does not arrive within this time fails the run.
    void setTimeout(int ms) { m_timeout = ms; }
    // While the backend prepares the list it answers "waiting": ask again
    // after this pause, at most this many times, then give the run up.
    void setWaitingPause(int ms) { m_waitingPause = ms; }
    void setMaxWaitingRepeats(int repeats) { m_maxWaitingRepeats = repeats; }
    // Rows written per transaction. Between two transactions the updater
    // rests (rows × the configured pause per row) without holding the lock.
    void setRowsPerTransaction(int rows) { m_rowsPerTransaction = qMax(1, rows); }
    // Writes each page in one transaction and rests after every row while
    // holding it. Only for measuring what that costs the till.
    void setPauseInsideTransaction(bool inside) { m_pauseInside = inside; }

    // The change mark sent as ch_from: the later of the last complete run
    // and sixty days ago, less 1000 seconds.
    static qint64 changeMark(const QString &lastUpdate, qint64 nowSecs);
    // A JSON value as the text column keeps it: a string as is, a number in
    // its shortest decimal form, nothing for null or a missing member.
    static QString textOf(const QJsonValue &value);
    // A JSON number that is an exact integer of the given width; else 0.
    static int int32Of(const QJsonValue &value);
    static qint64 int64Of(const QJsonValue &value);

signals:
    // Emitted after every run, with whether it completed.
    void finishUpdate(bool complete);

public slots:
    void update();
    void updateOutcomes(const QString &session, const QString &clientId);

private:
    // The reply's length, or -1.
    int loadPage(const QString &session, const QString &shop, int pageSize, int page);
    bool storePage(const QString &session, const QString &shop, const QJsonArray &outcomes);
    bool storeChunk(const QString &session, const QString &shop, const QList<QJsonObject> &rows);
    // Sales the queue still has to upload: uids of new sales and, per shop,
    // ids of sales paid offline.
    bool readPending(QSet<QString> *uids, QSet<QString> *paidIds);
    // Rests in the thread's own event loop; false when the thread is asked
    // to end meanwhile.
    bool rest(int ms);

    ThreadDb *m_reference;
    ThreadDb *m_queue;
    int m_timeout = 60000;
    int m_waitingPause = 10000;
    int m_maxWaitingRepeats = 30;
    int m_rowsPerTransaction = 25;
    bool m_pauseInside = false;
    bool m_running = false;
    int m_insertSleep = 10;
    QString m_serverTime;
};
