/*
 * Stores events in a database table and sends the pending ones to the backend one at a time,
 * lowest uid first. addOne() stores an event and calls announce(), which refreshes the snapshot
 * and starts a delay timer; its timeout runs upload(), which reads the pending rows into
 * m_passEvents. nextEvent() then starts one push and returns, and eventPushed() either marks the
 * row and starts the pause timer that leads back to nextEvent(), or ends the pass. The pass state
 * has no lock and belongs to the object's own thread; the snapshot is guarded by a mutex.
 */
#include "eventqueue.h"

#include "app/settings/settings.h"
#include "backend/backendrequest.h"
#include "lastactivesession.h"
#include "tablesetup.h"
#include "sync/outcomespusher.h"
#include "sync/shiftpusher.h"
#include "threaddb.h"

#include <QDebug>
#include <QJsonObject>
#include <QMetaEnum>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTimer>

namespace {
// Shared by upload() and notUploadedEventList(), so both agree on which events wait and in what
// order.
const QString SelectPending =
    QStringLiteral("SELECT * FROM 'events_queue' WHERE uploaded = 0 ORDER BY event_uid ASC;");

struct TypeInfo
{
    const char *foundLine;
    const char *path; // empty: uploaded by a pusher of its own
};

// Null for a type with no entry, which nextEvent() logs and skips. The table is static, so the
// returned pointer stays valid.
const TypeInfo *typeInfo(int type)
{
    static const QHash<int, TypeInfo> types = {
        {Event::SHIFT_CLOSE, {"[Events upload] SHIFT_CLOSE event found ", "/id%1/addons/rorero_varori/close.php"}},
        {Event::OUTCOME, {"[Events upload] OUTCOME event found ", ""}},
        {Event::OUTCOME_PAY, {"[Events upload] OUTCOME_PAY event found ", "/id%1/store/outcomepay%2.php"}},
        {Event::OUTCOME_COMMENT, {"[Events upload] OUTCOME_COMMENT event found ", "/id%1/store/outcomecomment%2.php"}},
        {Event::RETURN_NULL, {"[Events upload] RETURN_NULL event found ", "/id%1/store/returnineditnull.php"}},
        {Event::RETURN, {"[Events upload] RETURN event found ", "/id%1/store/returnineditnull.php"}},
        {Event::COST, {"[Events upload] COST event found ", "/id%1/fin/editnull.php"}},
        {Event::CLIENT_CREATE, {"[Events upload] CLIENT_CREATE event found ", "/id%1/partner/editnull.php"}},
    };
    auto it = types.constFind(type);
    return it == types.constEnd() ? nullptr : &it.value();
}
} // namespace

EventQueue::EventQueue(const DatabaseSet &databases, QObject *parent)
    : QObject(parent)
    , m_databases(databases)
    , m_queue(databases.queue)
    , m_outcomesPusher(new OutcomesPusher(databases, this))
    , m_shiftPusher(new ShiftPusher(this))
    , m_uploadTimer(new QTimer(this))
    , m_pauseTimer(new QTimer(this))
{
    m_outcomesPusher->setTimeout(m_pushTimeout);
    m_shiftPusher->setTimeout(m_pushTimeout);
    // Both timers fire once per start: the first delays a pass after an announcement, the second
    // spaces the events within a pass. A repeating pause timer could call nextEvent() while a push
    // was still in flight.
    m_uploadTimer->setSingleShot(true);
    connect(m_uploadTimer, &QTimer::timeout, this, &EventQueue::upload);
    m_pauseTimer->setSingleShot(true);
    connect(m_pauseTimer, &QTimer::timeout, this, &EventQueue::nextEvent);
}

void EventQueue::setPushTimeout(int ms)
{
    m_pushTimeout = ms;
    m_outcomesPusher->setTimeout(ms);
    m_shiftPusher->setTimeout(ms);
}

// A row starts with uploaded at 0, which the SELECTs here treat as pending. EventsTable::schema()
// describes the same table, so a column change has to be made in both.
bool EventQueue::initTable(ThreadDb *queue)
{
    static const TableSetup setup{
        QStringLiteral("events_queue"),
        QStringLiteral("EventQueue::initTable"),
        QStringLiteral("CREATE TABLE events_queue ("
                       "event_uid TEXT NOT NULL PRIMARY KEY, object_uid TEXT NOT NULL, session TEXT NOT NULL, "
                       "client_id TEXT NOT NULL, event_type INTEGER NOT NULL, json TEXT, "
                       "uploaded INTEGER DEFAULT 0, error TEXT);"),
        QString(),
        QStringLiteral("Обнаружена существующая таблица событий"),
        QStringLiteral("Создается таблица событий"),
        QStringLiteral("Ошибка создания таблицы событий:"),
        true,
    };
    return ensureTable(queue, setup);
}

// True means that the row is stored, not that the backend has it; the upload follows later from
// the timer that announce() starts.
bool EventQueue::addOne(const Event &event)
{
    if (!insert(event, true))
        return false;
    announce();
    return true;
}

// Runs without taking the database lock, so the caller must hold it already. Nothing is announced
// here, as the row may still be rolled back; once committed it goes up with the next pass, since
// upload() selects every pending row.
bool EventQueue::addOneInTransaction(const Event &event)
{
    return insert(event, false);
}

bool EventQueue::insert(const Event &event, bool takeLock)
{
    QSqlQuery insert = m_queue->query();
    // A plain INSERT: an event that exists already is never overwritten (the
    // key makes a second insert with the same uid fail loudly instead).
    insert.prepare(QStringLiteral("INSERT INTO events_queue (event_uid, object_uid, event_type, session, client_id, "
                                  "json, uploaded) VALUES (:event_uid, :object_uid, :event_type, :session, "
                                  ":client_id, :json, 0);"));
    // Empty, never NULL: the columns refuse NULL, and an event without a
    // session (a sale made before any login) must still be queued.
    auto text = [](const QString &v) { return v.isNull() ? QStringLiteral("") : v; };
    // Bound without text(): the constructor has already replaced an empty uid, and a
    // default-constructed Event with a null uid is refused by the NOT NULL key.
    insert.bindValue(QStringLiteral(":event_uid"), event.event_uid);
    insert.bindValue(QStringLiteral(":object_uid"), text(event.object_uid));
    insert.bindValue(QStringLiteral(":event_type"), event.event_type);
    insert.bindValue(QStringLiteral(":session"), text(event.session));
    insert.bindValue(QStringLiteral(":client_id"), text(event.client_id));
    insert.bindValue(QStringLiteral(":json"), QString::fromUtf8(event.json.toJson(QJsonDocument::Indented)));
    const bool ok = takeLock ? m_queue->exec(insert, QStringLiteral("EventQueue::addOne")) : m_queue->execUnlocked(insert);
    if (!ok) {
        qWarning().noquote() << "Event creation ERROR\n" + event.description() + "\nError: "
                                    + insert.lastError().text();
        return false;
    }
    qDebug().noquote() << "New event created" << event.description();
    return true;
}

// From another thread the work is only posted to the queue's event loop, so snapshot() may show
// the old count for a moment after this returns.
void EventQueue::announce()
{
    // The snapshot and the timer belong to the queue's thread.
    if (QThread::currentThread() == thread())
        refreshAndSchedule();
    else
        QMetaObject::invokeMethod(this, &EventQueue::refreshAndSchedule, Qt::QueuedConnection);
}

// A running timer is left alone, not restarted, so a steady stream of sales cannot keep pushing
// the upload back.
void EventQueue::refreshAndSchedule()
{
    refreshSnapshot();
    // One pass at most per delay, however many sales a busy till makes in
    // it: the pass that comes takes them all.
    if (!m_uploadTimer->isActive())
        m_uploadTimer->start(m_uploadDelay);
}

// A failed query also gives 0, so 0 does not prove that the queue is empty.
int EventQueue::count()
{
    const QString lockName = QStringLiteral("EventQueue::count");
    QSqlQuery query = m_queue->query();
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM 'events_queue' WHERE uploaded = 0;"));
    if (!m_queue->exec(query, lockName) || !m_queue->first(query, lockName, true))
        return 0;
    return query.value(0).toInt();
}

// Asks only the oldest pending event, because a failed push of it holds up the ones behind. The
// result is empty when nothing is pending, when that row has no error yet, and when the read
// fails.
QString EventQueue::currentError()
{
    const QString lockName = QStringLiteral("EventQueue::currentError");
    QSqlQuery query = m_queue->query();
    query.prepare(QStringLiteral("SELECT error FROM 'events_queue' WHERE uploaded = 0 ORDER BY event_uid ASC LIMIT 1;"));
    if (!m_queue->exec(query, lockName)) {
        qWarning().noquote() << "Error while reading events current error!";
        return {};
    }
    if (!m_queue->first(query, lockName, true))
        return {};
    return query.value(0).toString();
}

Event EventQueue::eventFromRow(const QSqlQuery &row)
{
    const QByteArray text = row.value(QStringLiteral("json")).toString().toUtf8();
    QJsonParseError error{};
    QJsonDocument json = QJsonDocument::fromJson(text, &error);
    if (!json.isObject() && !json.isArray()) {
        // A damaged row still goes up (as an empty object) rather than
        // blocking every document behind it or the status reply.
        qWarning().noquote() << "Некорректный JSON события" << row.value(QStringLiteral("event_uid")).toString()
                             << error.errorString();
        json = QJsonDocument(QJsonObject());
    }
    Event event(row.value(QStringLiteral("event_uid")).toString(), row.value(QStringLiteral("object_uid")).toString(),
                row.value(QStringLiteral("event_type")).toInt(), row.value(QStringLiteral("session")).toString(),
                row.value(QStringLiteral("client_id")).toString(), json);
    return event;
}

QList<Event> EventQueue::notUploadedEventList()
{
    const QString lockName = QStringLiteral("EventQueue::notUploadedEventList");
    QSqlQuery query = m_queue->query();
    query.prepare(SelectPending);
    QList<Event> events;
    if (!m_queue->exec(query, lockName))
        return events;
    while (m_queue->next(query, lockName, true))
        events << eventFromRow(query);
    return events;
}

// Both queries run before the mutex is taken, so a reader in another thread waits only for the
// copy and not for the database.
void EventQueue::refreshSnapshot()
{
    Snapshot fresh;
    fresh.count = count();
    fresh.currentError = currentError();
    QMutexLocker lock(&m_snapshotMutex);
    m_snapshot = fresh;
}

EventQueue::Snapshot EventQueue::snapshot() const
{
    QMutexLocker lock(&m_snapshotMutex);
    return m_snapshot;
}

// Each marker is replaced wherever it occurs, so paths without %2 need no special case. An
// OUTCOME_PAY with client_id 7 and object_uid 35 gives /id7/store/outcomepay35.php; an unknown
// type gives an empty path.
QString EventQueue::pathFor(const Event &event)
{
    const TypeInfo *info = typeInfo(event.event_type);
    QString path = QString::fromLatin1(info ? info->path : "");
    return path.replace(QStringLiteral("%1"), event.client_id).replace(QStringLiteral("%2"), event.object_uid);
}

// Posts the event's JSON object with is_app and app_mode set, overwriting any fields of those
// names. The session sent is the last active one, not the one stored in the event.
void EventQueue::pushToPath(const Event &event, std::function<void(bool)> done)
{
    QJsonObject body = event.json.object();
    body.insert(QStringLiteral("is_app"), true);
    body.insert(QStringLiteral("app_mode"), QStringLiteral("transaction"));
    BackendRequest request;
    request.verb = QByteArrayLiteral("POST");
    request.path = pathFor(event);
    request.body = QJsonDocument(body).toJson(QJsonDocument::Indented);
    request.jsonBody = true;
    request.session = lastActiveSession(Settings::global()->pos());
    request.timeoutMs = m_pushTimeout;
    // The backend may see an event twice (a lost reply, a mark that failed to
    // save); the uid lets it drop the repeat.
    request.headers.append({QByteArrayLiteral("Idempotency-Key"), event.event_uid.toUtf8()});

    const BackendClient client;
    qDebug().noquote() << "Pushing event: " + event.event_uid + ", url = " + client.urlFor(request.path).toString()
                              + ", json = " + QString::fromUtf8(request.body);
    // Copied for the callback, which runs when the reply arrives and cannot rely on this
    // function's locals.
    const QString uid = event.event_uid;
    const QByteArray sent = request.body;
    client.start(request, m_pass, [this, uid, sent, done = std::move(done)](const BackendReply &reply) {
        const bool ok = reply.ok();
        if (!ok) {
            const QString error = reply.timedOut ? QStringLiteral("timeout") : reply.errorString;
            qWarning().noquote() << "Не удалось выгрузить событие" << uid << "Запрос" << QString::fromUtf8(sent)
                                 << QStringLiteral("Error (Code:%1, HTTP:%2)").arg(error).arg(reply.status)
                                 << QString::fromUtf8(reply.body);
        }
        Event::upload_error(m_queue, uid, QString::fromUtf8(reply.body));
        done(ok);
    });
}

void EventQueue::upload()
{
    if (m_stopped)
        return;
    if (m_uploading) {
        // One pass at a time; the running pass is asked to look again when it ends.
        m_again = true;
        return;
    }
    m_uploading = true;
    // Cleared before the SELECT: a request made up to now is met by the rows about to be read, so
    // only one that arrives during the pass earns another.
    m_again = false;
    m_passFailed = false;
    m_passEvents.clear();
    m_passNext = 0;
    const QString lockName = QStringLiteral("EventQueue::find_events()");
    QSqlQuery pending = m_queue->query();
    pending.prepare(SelectPending);
    if (!m_queue->exec(pending, lockName)) {
        qDebug().noquote() << "[Events upload] event for uploading not found";
        endPass();
        return;
    }
    // The pass works through the rows selected now; later events wait for
    // the next pass. Reading them all first keeps no statement open while
    // the pass waits for the backend.
    while (m_queue->next(pending, lockName, true))
        m_passEvents << eventFromRow(pending);
    pending.finish();
    // Everything the pass has in flight hangs off this object, so stopping
    // the queue abandons it in one stroke.
    m_pass = new QObject(this);
    nextEvent();
}

// Each call starts at most one push and returns; the loop goes round again only for unknown types.
// Take an OUTCOME, a row of type 999 and a COST: the first call pushes the OUTCOME, the call after
// the pause skips 999 and pushes the COST, and the one after that finds nothing and ends the pass.
// The skipped row stays pending.
void EventQueue::nextEvent()
{
    while (m_passNext < m_passEvents.size()) {
        const Event event = m_passEvents.at(m_passNext++);
        qDebug().noquote() << "Event next: " + event.event_uid;
        qDebug().noquote() << "Upload: " << event.event_type << QString::fromUtf8(event.json.toJson());
        const TypeInfo *info = typeInfo(event.event_type);
        if (!info) {
            qDebug().noquote() << "[Events upload][ERROR] UNKNOWN event found " << "uid = " << event.event_uid
                               << "type = " << event.event_type;
            continue;
        }
        qDebug().noquote() << QString::fromLatin1(info->foundLine) + event.event_uid;
        const QString uid = event.event_uid;
        auto pushed = [this, uid](bool ok) { eventPushed(uid, ok); };
        if (event.event_type == Event::OUTCOME) {
            m_outcomesPusher->pushOne(event.object_uid, event.event_uid, m_pass, pushed);
        } else if (event.event_type == Event::SHIFT_CLOSE) {
            // Closing a shift takes two steps: prePush() hands back a prepared event, and that one
            // is posted instead of the queued one. If it is not ready, this counts as a failed
            // push.
            m_shiftPusher->prePush(event, m_pass, [this, pushed](bool ready, const Event &prepared) {
                if (ready)
                    pushToPath(prepared, pushed);
                else
                    pushed(false);
            });
        } else {
            pushToPath(event, pushed);
        }
        return;
    }
    qDebug().noquote() << "No new event!";
    endPass();
}

// A failure ends the pass, so later events wait and do not reach the backend ahead of the failed
// one. A success is marked before the pause begins, so a stop() during the pause does not undo it.
void EventQueue::eventPushed(const QString &uid, bool ok)
{
    if (!ok) {
        qDebug().noquote() << "[Events upload][ERROR] event(" + uid + ") push error! ";
        m_passFailed = true;
        endPass();
        return;
    }
    qDebug().noquote() << "[Events upload] event(" + uid + ") push success!";
    Event::upload_complete(m_queue, uid);
    refreshSnapshot();
    // The pause between two events is a timer, not a wait: the thread goes
    // on serving the till meanwhile.
    m_pauseTimer->start(m_pause);
}

void EventQueue::endPass()
{
    refreshSnapshot();
    qDebug().noquote() << "Skip upload!";
    // Reset before passFinished() is emitted, so a slot that calls upload() directly starts a new
    // pass instead of only setting m_again.
    m_uploading = false;
    m_passEvents.clear();
    if (m_pass) {
        // Not deleted at once, because this can run inside a callback that has m_pass as its
        // context.
        m_pass->deleteLater();
        m_pass = nullptr;
    }
    emit passFinished();
    // A failed pass is not repeated at once, so an unreachable backend is not asked in a tight
    // loop. The zero timer starts the new pass from the event loop, not from inside this call.
    if (m_again && !m_passFailed && !m_stopped)
        QTimer::singleShot(0, this, &EventQueue::upload);
}

// The flag is needed besides the stopped timers: a refreshAndSchedule() already posted may still
// start the upload timer, and upload() then returns at once. A pass cut off here does not emit
// passFinished().
void EventQueue::stop()
{
    m_stopped = true;
    m_uploadTimer->stop();
    m_pauseTimer->stop();
    // Abandons the upload in flight: its event stays pending and goes up
    // at the next start (the backend drops a repeat by its key).
    delete m_pass;
    m_pass = nullptr;
    m_uploading = false;
}
