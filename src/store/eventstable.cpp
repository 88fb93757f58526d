/*
 * Reads and writes the events_queue rows through one Statement per query. A row is inserted with
 * uploaded at 0, shows up in the pending queries, may collect an error text, and drops out of them
 * once markUploaded() sets the flag to 1. The list readers append to the caller's list and return
 * false when the read fails, so true with nothing added means that no pending row matched.
 * hasPending() and pendingCount() have no such channel and report a failed read as false or 0.
 */
#include "eventstable.h"

#include "statement.h"

#include <QDebug>
#include <QJsonObject>
#include <QSqlRecord>

namespace {
// Blank text gives a null document, an object or array is kept as parsed, and the rest becomes {}
// with a warning, so a cut-off {"a": 1 still yields an event.
Event eventOf(const QSqlRecord &row)
{
    const QByteArray text = row.value(QStringLiteral("json")).toString().toUtf8();
    QJsonParseError error{};
    QJsonDocument json = QJsonDocument::fromJson(text, &error);
    // A sale's event carries no document of its own (the sale is read from
    // its row): nothing to complain about.
    if (text.trimmed().isEmpty()) {
        json = QJsonDocument();
    } else if (!json.isObject() && !json.isArray()) {
        // A damaged row still goes up (as an empty object) rather than
        // blocking every document behind it or the status reply.
        qWarning().noquote() << "Некорректный JSON события" << row.value(QStringLiteral("event_uid")).toString()
                             << error.errorString();
        json = QJsonDocument(QJsonObject());
    }
    return Event(row.value(QStringLiteral("event_uid")).toString(), row.value(QStringLiteral("object_uid")).toString(),
                 row.value(QStringLiteral("event_type")).toInt(), row.value(QStringLiteral("session")).toString(),
                 row.value(QStringLiteral("client_id")).toString(), json);
}

// All rows are read before the first is appended, so a failed read leaves the list as it was.
bool eventsOf(Statement &select, QList<Event> *events)
{
    QList<QSqlRecord> rows;
    if (!select.all(&rows))
        return false;
    for (const QSqlRecord &row : std::as_const(rows))
        events->append(eventOf(row));
    return true;
}
} // namespace

// EventQueue::initTable() creates the same columns, so a change here has to be made there too.
TableSchema EventsTable::schema()
{
    return TableSchema::looked(
        QStringLiteral("events_queue"),
        QStringLiteral("EventQueue::initTable"),
        QStringLiteral("CREATE TABLE events_queue ("
                       "event_uid TEXT NOT NULL PRIMARY KEY, object_uid TEXT NOT NULL, "
                       "session TEXT NOT NULL, client_id TEXT NOT NULL, event_type INTEGER NOT NULL, "
                       "json TEXT, uploaded INTEGER DEFAULT 0, error TEXT);"),
        QStringLiteral("Обнаружена существующая таблица событий"),
        QStringLiteral("Создается таблица событий"),
        QStringLiteral("Ошибка создания таблицы событий:"),
        true,
        QStringLiteral("Ошибка создания таблицы событий"));
}

// With a null within the insert stands on its own; otherwise it joins that transaction and lasts
// only if that commits. error may be null and is written only on failure.
bool EventsTable::insert(const Event &event, const QString &lockName, const Transaction *within, QString *error)
{
    Statement insert(m_db, lockName,
                     QStringLiteral("INSERT INTO events_queue (event_uid, object_uid, event_type, session, client_id, "
                                    "json, uploaded) VALUES (:event_uid, :object_uid, :event_type, :session, "
                                    ":client_id, :json, 0);"));
    if (within)
        insert.within(*within);
    // Empty, never NULL: the columns refuse NULL, and an event without a
    // session (a sale made before any login) must still be queued.
    auto text = [](const QString &v) { return v.isNull() ? QStringLiteral("") : v; };
    insert.bind(QStringLiteral(":event_uid"), event.event_uid)
        .bind(QStringLiteral(":object_uid"), text(event.object_uid))
        .bind(QStringLiteral(":event_type"), event.event_type)
        .bind(QStringLiteral(":session"), text(event.session))
        .bind(QStringLiteral(":client_id"), text(event.client_id))
        .bind(QStringLiteral(":json"), QString::fromUtf8(event.json.toJson(QJsonDocument::Indented)));
    const bool ok = insert.write();
    if (!ok && error)
        *error = insert.error();
    return ok;
}

bool EventsTable::pending(const QString &lockName, QList<Event> *events)
{
    Statement select(m_db, lockName,
                     QStringLiteral("SELECT * FROM 'events_queue' WHERE uploaded = 0 ORDER BY event_uid ASC;"));
    return eventsOf(select, events);
}

// Types 111 and 112 give IN (:type0, :type1), with the values bound by the same names below. An
// empty list gives IN (), which SQLite accepts and which matches no row.
bool EventsTable::pendingOfTypes(const QList<int> &types, const QString &lockName, QList<Event> *events)
{
    QStringList placeholders;
    for (int i = 0; i < types.size(); ++i)
        placeholders << QStringLiteral(":type%1").arg(i);
    Statement select(m_db, lockName,
                     QStringLiteral("SELECT * FROM 'events_queue' WHERE uploaded = 0 AND event_type IN (%1) "
                                    "ORDER BY event_uid ASC;")
                         .arg(placeholders.join(QStringLiteral(", "))));
    for (int i = 0; i < types.size(); ++i)
        select.bind(placeholders.at(i), types.at(i));
    return eventsOf(select, events);
}

// A uid that is absent from the result is either uploaded already or not stored. With 450 uids the
// slices start at 0, 200 and 400, the last holding 50. If a later slice fails, the matches of the
// earlier ones are already in pending, so the list counts only when this returns true. A uid
// repeated across slices can be appended twice.
bool EventsTable::pendingAmong(const QStringList &eventUids, const QString &lockName, QStringList *pending)
{
    // In slices, well under the oldest SQLite's limit of bound values.
    constexpr qsizetype Slice = 200;
    for (qsizetype from = 0; from < eventUids.size(); from += Slice) {
        const QStringList slice = eventUids.mid(from, Slice);
        QStringList marks;
        marks.fill(QStringLiteral("?"), slice.size());
        Statement select(m_db, lockName,
                         QStringLiteral("SELECT event_uid FROM 'events_queue' WHERE uploaded = 0 AND event_uid IN (%1);")
                             .arg(marks.join(QLatin1Char(','))));
        for (const QString &uid : slice)
            select.add(uid);
        QList<QSqlRecord> rows;
        if (!select.all(&rows))
            return false;
        for (const QSqlRecord &row : std::as_const(rows))
            pending->append(row.value(0).toString());
    }
    return true;
}

// One matching row settles the question, hence LIMIT 1. Since false also covers a failed read, it
// does not prove that the object's document was delivered.
bool EventsTable::hasPending(int type, const QString &objectUid)
{
    Statement select(m_db, QStringLiteral("EventQueue::hasPending"),
                     QStringLiteral("SELECT 1 FROM 'events_queue' WHERE uploaded = 0 AND event_type = :type "
                                    "AND object_uid = :object_uid LIMIT 1;"));
    QSqlRecord row;
    return select.bind(QStringLiteral(":type"), type).bind(QStringLiteral(":object_uid"), objectUid).one(&row)
           == ThreadDb::Found::Row;
}

int EventsTable::pendingCount()
{
    Statement select(m_db, QStringLiteral("EventQueue::count"),
                     QStringLiteral("SELECT COUNT(*) FROM 'events_queue' WHERE uploaded = 0;"));
    QSqlRecord row;
    return select.one(&row) == ThreadDb::Found::Row ? row.value(0).toInt() : 0;
}

// With nothing pending this returns true and leaves *error untouched, so the caller must set it
// beforehand. A pending row without an error sets it to an empty string.
bool EventsTable::firstPendingError(QString *error)
{
    Statement select(m_db, QStringLiteral("EventQueue::currentError"),
                     QStringLiteral("SELECT error FROM 'events_queue' WHERE uploaded = 0 ORDER BY event_uid ASC LIMIT 1;"));
    QSqlRecord row;
    const ThreadDb::Found found = select.one(&row);
    if (found == ThreadDb::Found::Row)
        *error = row.value(0).toString();
    return found != ThreadDb::Found::Error;
}

// Keeps only the latest text: each call overwrites the one before. The uploaded flag is not
// touched, so a pending row stays pending.
bool EventsTable::recordError(const QString &eventUid, const QString &text)
{
    Statement update(m_db, QStringLiteral("Event::upload_error"),
                     QStringLiteral("UPDATE 'events_queue' SET error = :error_text WHERE event_uid = :event_uid;"));
    if (update.bind(QStringLiteral(":error_text"), text).bind(QStringLiteral(":event_uid"), eventUid).write())
        return true;
    qWarning().noquote() << "Ошибка записи информации об ошибке выгрузки события " << eventUid << "Error: "
                         << update.error();
    return false;
}

// If the flag cannot be saved, the row stays pending and will be sent again although the backend
// has it. Recording the error is then a best effort: its own result is ignored and this returns
// false either way.
bool EventsTable::markUploaded(const QString &eventUid)
{
    Statement update(m_db, QStringLiteral("Event::upload_complete"),
                     QStringLiteral("UPDATE 'events_queue' SET uploaded = 1 WHERE event_uid = :event_uid;"));
    if (update.bind(QStringLiteral(":event_uid"), eventUid).write())
        return true;
    qWarning().noquote() << "Произошла ошибка при записи информации об успешной выгрузке события " << eventUid
                         << "Error: " << update.error();
    recordError(eventUid, QStringLiteral("Event::upload_complete: Ошибка сохранения события после успешной выгрузки"));
    return false;
}
