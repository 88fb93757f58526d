#include "eventqueue.h"

#include "settings/settings.h"
#include "backend/backendrequest.h"
#include "http/logbody.h"
#include "outcomespusher.h"
#include "shiftpusher.h"
#include "store/dbschema.h"
#include "store/lastactivesession.h"
#include "store/threaddb.h"
#include "store/transaction.h"

#include <QDebug>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTimer>

namespace {
struct TypeInfo
{
    const char *foundLine;
    const char *path; // empty: uploaded by a pusher of its own
};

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

// An event as the status reply lists it.
QByteArray listedForm(int type, const QJsonDocument &json)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("event_type"), type},
                                     {QStringLiteral("event_json"), json.object()}})
        .toJson(QJsonDocument::Compact);
}

// A new event's document goes through the text the table keeps, so it is
// listed now exactly as it will be after a restart, read back from there.
QByteArray listedFormAsStored(const Event &event)
{
    const QString stored = QString::fromUtf8(event.json.toJson(QJsonDocument::Indented));
    return listedForm(event.event_type, QJsonDocument::fromJson(stored.toUtf8()));
}
} // namespace

EventQueue::EventQueue(const DatabaseSet &databases, QObject *parent)
    : QObject(parent)
    , m_databases(databases)
    , m_queue(databases.queue)
    , m_events(databases.queue)
    , m_outcomesPusher(new OutcomesPusher(databases, this))
    , m_shiftPusher(new ShiftPusher(this))
    , m_uploadTimer(new QTimer(this))
    , m_pauseTimer(new QTimer(this))
{
    m_shiftPusher->setTimeout(m_pushTimeout);
    m_uploadTimer->setSingleShot(true);
    connect(m_uploadTimer, &QTimer::timeout, this, &EventQueue::upload);
    m_pauseTimer->setSingleShot(true);
    connect(m_pauseTimer, &QTimer::timeout, this, &EventQueue::nextEvent);
}

void EventQueue::setPushTimeout(int ms)
{
    m_pushTimeout = ms;
    m_shiftPusher->setTimeout(ms);
}

bool EventQueue::initTable(ThreadDb *queue)
{
    return DbSchema::ensure(queue, EventsTable::schema());
}

bool EventQueue::addOne(const Event &event)
{
    if (!insert(event, nullptr))
        return false;
    announce();
    return true;
}

bool EventQueue::addOneInTransaction(const Event &event, const Transaction &transaction)
{
    return insert(event, &transaction);
}

bool EventQueue::insert(const Event &event, const Transaction *transaction)
{
    QString error;
    if (!m_events.insert(event, QStringLiteral("EventQueue::addOne"), transaction, &error)) {
        qWarning().noquote() << "Event creation ERROR\n" + event.description() + "\nError: " + error;
        return false;
    }
    qDebug().noquote() << "New event created" << event.description();
    // Listed at the next update of the snapshot, if the table then holds it
    // as pending. One stored inside a transaction is so only once that
    // transaction commits; the update's look at the table waits for the
    // database's lock, which the transaction keeps until it ends, so it
    // sees either the commit or the roll-back.
    const QByteArray listed = listedFormAsStored(event);
    QMutexLocker lock(&m_snapshotMutex);
    m_arrivals.append({event.event_uid, listed});
    return true;
}

void EventQueue::announce()
{
    // The snapshot and the timer belong to the queue's thread.
    if (QThread::currentThread() == thread())
        refreshAndSchedule();
    else
        QMetaObject::invokeMethod(this, &EventQueue::refreshAndSchedule, Qt::QueuedConnection);
}

void EventQueue::refreshAndSchedule()
{
    updateSnapshot();
    // One pass at most per delay, however many sales a busy till makes in
    // it: the pass that comes takes them all.
    if (!m_uploadTimer->isActive())
        m_uploadTimer->start(m_uploadDelay);
}

int EventQueue::count()
{
    return m_events.pendingCount();
}

QString EventQueue::currentError()
{
    QString error;
    if (!m_events.firstPendingError(&error))
        qWarning().noquote() << "Error while reading events current error!";
    return error;
}

QList<Event> EventQueue::notUploadedEventList()
{
    QList<Event> events;
    m_events.pending(QStringLiteral("EventQueue::notUploadedEventList"), &events);
    return events;
}

void EventQueue::refreshSnapshot()
{
    // The list is the queue thread's own.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &EventQueue::refreshSnapshot, Qt::QueuedConnection);
        return;
    }
    QList<Event> events;
    if (m_events.pending(QStringLiteral("EventQueue::refreshSnapshot"), &events)) {
        QMap<QByteArray, QByteArray> listed;
        for (const Event &event : std::as_const(events))
            listed.insert(event.event_uid.toUtf8(), listedForm(event.event_type, event.json));
        m_listed = listed;
    } else {
        qWarning().noquote() << "Error while reading the pending events for the status!";
    }
    // Events announced meanwhile are in the table already; joining them
    // again changes nothing.
    takeArrivals();
    publish(count(), currentError());
}

void EventQueue::updateSnapshot()
{
    takeArrivals();
    publish(count(), currentError());
}

void EventQueue::takeArrivals()
{
    QList<QPair<QString, QByteArray>> arrivals;
    {
        QMutexLocker lock(&m_snapshotMutex);
        arrivals.swap(m_arrivals);
    }
    if (arrivals.isEmpty())
        return;
    QStringList uids;
    uids.reserve(arrivals.size());
    for (const auto &arrival : std::as_const(arrivals))
        uids.append(arrival.first);
    QStringList pending;
    if (!m_events.pendingAmong(uids, QStringLiteral("EventQueue::takeArrivals"), &pending)) {
        // Kept for the next update rather than lost.
        qWarning().noquote() << "Error while reading new events for the status!";
        QMutexLocker lock(&m_snapshotMutex);
        m_arrivals = arrivals + m_arrivals;
        return;
    }
    // Not there (rolled back) or uploaded already: not listed.
    const QSet<QString> stored(pending.cbegin(), pending.cend());
    for (const auto &arrival : std::as_const(arrivals)) {
        if (stored.contains(arrival.first))
            m_listed.insert(arrival.first.toUtf8(), arrival.second);
    }
}

void EventQueue::publish(int count, const QString &currentError)
{
    qsizetype size = 2 + m_listed.size();
    for (const QByteArray &listed : std::as_const(m_listed))
        size += listed.size();
    QByteArray list;
    list.reserve(size);
    list.append('[');
    for (auto it = m_listed.cbegin(); it != m_listed.cend(); ++it) {
        if (it != m_listed.cbegin())
            list.append(',');
        list.append(it.value());
    }
    list.append(']');

    Snapshot fresh;
    fresh.count = count;
    fresh.currentError = currentError;
    fresh.pendingList = list;
    QMutexLocker lock(&m_snapshotMutex);
    m_snapshot = fresh;
}

EventQueue::Snapshot EventQueue::snapshot() const
{
    QMutexLocker lock(&m_snapshotMutex);
    return m_snapshot;
}

QString EventQueue::pathFor(const Event &event)
{
    const TypeInfo *info = typeInfo(event.event_type);
    QString path = QString::fromLatin1(info ? info->path : "");
    return path.replace(QStringLiteral("%1"), event.client_id).replace(QStringLiteral("%2"), event.object_uid);
}

Upload EventQueue::describe(const Event &event)
{
    QJsonObject body = event.json.object();
    body.insert(QStringLiteral("is_app"), true);
    body.insert(QStringLiteral("app_mode"), QStringLiteral("transaction"));
    Upload upload;
    upload.path = pathFor(event);
    upload.body = body;
    upload.session = lastActiveSession(Settings::global()->pos());
    upload.keepAnswerAsError = true;
    const QString uid = event.event_uid;
    upload.sending = [uid](const QUrl &url, const QByteArray &sent) {
        qDebug().noquote() << "Pushing event: " + uid + ", url = " + url.toString() + ", json = " + bodyForLog(sent, 8000);
    };
    upload.answered = [uid](const BackendReply &reply, const QUrl &, const QByteArray &sent) {
        if (reply.ok())
            return;
        const QString error = reply.timedOut ? QStringLiteral("timeout") : reply.errorString;
        qWarning().noquote() << "Не удалось выгрузить событие" << uid << "Запрос" << bodyForLog(sent, 8000)
                             << QStringLiteral("Error (Code:%1, HTTP:%2)").arg(error).arg(reply.status)
                             << bodyForLog(reply.body, 2000);
    };
    return upload;
}

void EventQueue::send(const Event &event, const Upload &upload, std::function<void(bool)> done)
{
    BackendRequest request;
    request.verb = QByteArrayLiteral("POST");
    request.path = upload.path;
    request.body = QJsonDocument(upload.body).toJson(QJsonDocument::Indented);
    request.jsonBody = true;
    request.session = upload.session;
    request.timeoutMs = m_pushTimeout;
    // The backend may see a document twice (a lost reply, a mark that failed
    // to save); the event uid lets it drop the repeat.
    request.headers.append({QByteArrayLiteral("Idempotency-Key"), event.event_uid.toUtf8()});

    const BackendClient client;
    const QUrl url = client.urlFor(request.path);
    if (upload.sending)
        upload.sending(url, request.body);
    const QString uid = event.event_uid;
    client.start(request, m_pass ? m_pass : this,
                 [this, uid, url, upload, sent = request.body, done = std::move(done)](const BackendReply &reply) {
                     if (upload.answered)
                         upload.answered(reply, url, sent);
                     if (upload.keepAnswerAsError)
                         m_events.recordError(uid, QString::fromUtf8(reply.body));
                     done(reply.ok());
                 });
}

void EventQueue::push(const Event &event, std::function<void(bool)> done)
{
    if (event.event_type == Event::OUTCOME) {
        Upload upload;
        if (!m_outcomesPusher->describe(event.object_uid, &upload)) {
            done(false);
            return;
        }
        send(event, upload, std::move(done));
    } else if (event.event_type == Event::SHIFT_CLOSE) {
        m_shiftPusher->prePush(event, m_pass ? m_pass : this,
                               [this, done = std::move(done)](bool ready, const Event &prepared) {
                                   if (ready)
                                       send(prepared, describe(prepared), done);
                                   else
                                       done(false);
                               });
    } else {
        send(event, describe(event), std::move(done));
    }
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
    m_again = false;
    m_passFailed = false;
    m_passEvents.clear();
    m_passNext = 0;
    // The pass works through the rows selected now; later events wait for
    // the next pass. Reading them all first keeps no statement open while
    // the pass waits for the backend.
    if (!m_events.pending(QStringLiteral("EventQueue::find_events()"), &m_passEvents)) {
        qDebug().noquote() << "[Events upload] event for uploading not found";
        endPass();
        return;
    }
    // Everything the pass has in flight hangs off this object, so stopping
    // the queue abandons it in one stroke.
    m_pass = new QObject(this);
    nextEvent();
}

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
        push(event, [this, uid](bool ok) { eventPushed(uid, ok); });
        return;
    }
    qDebug().noquote() << "No new event!";
    endPass();
}

void EventQueue::eventPushed(const QString &uid, bool ok)
{
    if (!ok) {
        qDebug().noquote() << "[Events upload][ERROR] event(" + uid + ") push error! ";
        m_passFailed = true;
        endPass();
        return;
    }
    qDebug().noquote() << "[Events upload] event(" + uid + ") push success!";
    // An event whose mark failed to save is still pending, and listed.
    if (m_events.markUploaded(uid))
        m_listed.remove(uid.toUtf8());
    updateSnapshot();
    // The pause between two events is a timer, not a wait: the thread goes
    // on serving the till meanwhile.
    m_pauseTimer->start(m_pause);
}

void EventQueue::endPass()
{
    updateSnapshot();
    qDebug().noquote() << "Skip upload!";
    m_uploading = false;
    m_passEvents.clear();
    if (m_pass) {
        m_pass->deleteLater();
        m_pass = nullptr;
    }
    emit passFinished();
    if (m_again && !m_passFailed && !m_stopped)
        QTimer::singleShot(0, this, &EventQueue::upload);
}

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
