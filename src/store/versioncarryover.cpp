/*
 * Brings what is still needed from the previous version's directory into the current databases, in
 * four steps that carry() runs in order until one fails. The three database steps attach the old
 * file to the new database's connection, so that one SQL statement can read the old and write the
 * new; the last step moves files. Sales go before events, so a failure among the sales keeps the
 * events from being copied without them. The steps share one Result, which fail() marks as failed,
 * while a missing old file or table only means there is nothing to bring.
 */
#include "versioncarryover.h"

#include "databaseset.h"
#include "statement.h"
#include "threaddb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlRecord>

namespace {
const QString LockName = QStringLiteral("VersionCarryOver::carry");

// The previous version's file attached to this thread's connection under
// `alias` for as long as the guard lives.
class Attached
{
public:
    // SQLite attaches a file to one connection, so the guard and the statements that use its alias
    // must run on the same thread. ok() is false both when the attach fails and when the probe
    // read fails.
    Attached(ThreadDb *db, const QString &path, const QString &alias)
        : m_db(db)
        , m_alias(alias)
    {
        Statement attach(db, LockName, QStringLiteral("ATTACH DATABASE ? AS %1;").arg(alias));
        m_ok = attach.add(path).write();
        m_error = attach.error();
        // SQLite attaches anything; a file that is not a database shows on
        // the first read.
        if (m_ok) {
            Statement probe(db, LockName, QStringLiteral("SELECT count(*) FROM %1.sqlite_master;").arg(alias));
            QSqlRecord row;
            m_ok = probe.one(&row) == ThreadDb::Found::Row;
            m_error = probe.error();
            // Set even when the probe failed: a file that was attached but cannot be read must
            // still be detached, or its alias would stay taken on this connection.
            m_attached = true;
        }
    }
    ~Attached()
    {
        if (m_attached)
            Statement(m_db, LockName, QStringLiteral("DETACH DATABASE %1;").arg(m_alias)).write();
    }
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }

    bool hasTable(const QString &table) const
    {
        Statement find(m_db, LockName,
                       QStringLiteral("SELECT 1 FROM %1.sqlite_master WHERE type = 'table' AND name = ?;").arg(m_alias));
        QSqlRecord row;
        return find.add(table).one(&row) == ThreadDb::Found::Row;
    }

private:
    ThreadDb *m_db;
    QString m_alias;
    bool m_ok = false;
    bool m_attached = false;
    QString m_error;
};

QStringList columnsOf(ThreadDb *db, const QString &schema, const QString &table)
{
    Statement info(db, LockName, QStringLiteral("PRAGMA %1.table_info(%2);").arg(schema, table));
    QList<QSqlRecord> rows;
    QStringList names;
    if (!info.all(&rows))
        return names;
    // Names read back from a file are checked before they become part of a
    // statement.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    for (const QSqlRecord &row : std::as_const(rows)) {
        const QString name = row.value(QStringLiteral("name")).toString();
        if (plain.match(name).hasMatch())
            names << name;
    }
    return names;
}

// The columns both versions' tables have, in this version's order.
QString sharedColumns(ThreadDb *db, const QString &table)
{
    // Tables of two versions may differ. If main has uid, sum, note and previous has sum, uid,
    // old, the result is "uid, sum": old is left behind, and note gets its default in the copied
    // rows. The result is empty when nothing is shared.
    const QStringList previous = columnsOf(db, QStringLiteral("previous"), table);
    QStringList shared;
    for (const QString &name : columnsOf(db, QStringLiteral("main"), table)) {
        if (previous.contains(name))
            shared << name;
    }
    return shared.join(QStringLiteral(", "));
}

// Returns false so that a step can record its error and stop in one return statement.
bool fail(VersionCarryOver::Result *result, const QString &what, const QString &error)
{
    result->ok = false;
    result->error = what + QStringLiteral(": ") + error;
    return false;
}

// The sales that pending events upload: their rows, before the events, so
// that an event never arrives without its sale.
bool carrySales(const QString &from, const DatabaseSet &set, VersionCarryOver::Result *result)
{
    const QString queuePath = from + QStringLiteral("/queue.db");
    const QString referencePath = from + QStringLiteral("/reference.db");
    if (!QFileInfo::exists(queuePath) || !QFileInfo::exists(referencePath))
        return true;
    // The alias is spelled out in sharedColumns() and in the copy statement, so all three must
    // change together. Both guards are declared before the copy, which is therefore destroyed
    // before the files are detached.
    Attached previous(set.reference, referencePath, QStringLiteral("previous"));
    if (!previous.ok())
        return fail(result, referencePath, previous.error());
    Attached queue(set.reference, queuePath, QStringLiteral("previous_queue"));
    if (!queue.ok())
        return fail(result, queuePath, queue.error());
    if (!previous.hasTable(QStringLiteral("outcomes")) || !queue.hasTable(QStringLiteral("events_queue")))
        return true;
    const QString columns = sharedColumns(set.reference, QStringLiteral("outcomes"));
    if (!columns.contains(QLatin1String("uid")))
        return fail(result, referencePath, QStringLiteral("в таблице продаж нет uid"));
    // arg() puts the same list in both places of %1, so each value meets its own column even if
    // the old table orders them differently. OR IGNORE skips a row that would break a uniqueness
    // rule of the new table instead of failing the whole statement.
    Statement copy(set.reference, LockName,
                   QStringLiteral("INSERT OR IGNORE INTO main.outcomes (%1) SELECT %1 FROM previous.outcomes "
                                  "WHERE uid IN (SELECT object_uid FROM previous_queue.events_queue "
                                  "WHERE uploaded = 0 AND event_type = 111);")
                       .arg(columns));
    if (!copy.write())
        return fail(result, referencePath, copy.error());
    result->sales = copy.affected();
    return true;
}

// The columns are listed by hand here, not worked out as for the sales: both tables must have all
// eight, and one that is missing fails the step.
bool carryEvents(const QString &from, const DatabaseSet &set, VersionCarryOver::Result *result)
{
    const QString path = from + QStringLiteral("/queue.db");
    if (!QFileInfo::exists(path))
        return true;
    Attached previous(set.queue, path, QStringLiteral("previous"));
    if (!previous.ok())
        return fail(result, path, previous.error());
    if (!previous.hasTable(QStringLiteral("events_queue")))
        return true;
    // The uid is the event's order and its upload's identity: kept as it
    // was, so the queue's order holds and a repeat is the same upload.
    Statement copy(set.queue, LockName,
                   QStringLiteral("INSERT OR IGNORE INTO main.events_queue (event_uid, object_uid, session, client_id, "
                                  "event_type, json, uploaded, error) SELECT event_uid, object_uid, session, client_id, "
                                  "event_type, json, 0, error FROM previous.events_queue WHERE uploaded = 0;"));
    if (!copy.write())
        return fail(result, path, copy.error());
    result->events = copy.affected();
    return true;
}

bool carryCounters(const QString &from, const DatabaseSet &set, VersionCarryOver::Result *result)
{
    const QString path = from + QStringLiteral("/sys.db");
    if (!QFileInfo::exists(path))
        return true;
    Attached previous(set.sys, path, QStringLiteral("previous"));
    if (!previous.ok())
        return fail(result, path, previous.error());
    // With 5 in the new file and 120 in the old, the counter becomes 120; if it has since reached
    // 130, a second run leaves 130. The coalesce matters when the old table is empty: its max is
    // then NULL, and SQLite's two-argument max returns NULL if either argument is, which would
    // lose the current counter.
    if (previous.hasTable(QStringLiteral("id_seq"))) {
        // Never lower: a counter only goes up. The table is a single row
        // (the sale counter is its "id" and "id_cont" both).
        Statement raise(set.sys, LockName,
                        QStringLiteral("UPDATE main.id_seq SET "
                                       "id = max(id, coalesce((SELECT max(id) FROM previous.id_seq), 0)), "
                                       "id_cont = max(id_cont, coalesce((SELECT max(id_cont) FROM previous.id_seq), 0)), "
                                       "id_cost = max(id_cost, coalesce((SELECT max(id_cost) FROM previous.id_seq), 0)), "
                                       "id_return = max(id_return, coalesce((SELECT max(id_return) FROM previous.id_seq), 0));"));
        if (!raise.write())
            return fail(result, path, raise.error());
    }
    // Read even when the old file had no id_seq, so the result still reports the current counters.
    // Without an old sys.db the step has already returned, and the numbers stay 0.
    Statement read(set.sys, LockName, QStringLiteral("SELECT id, id_cost, id_return FROM main.id_seq;"));
    QSqlRecord row;
    if (read.one(&row) == ThreadDb::Found::Row) {
        result->saleNumber = row.value(0).toInt();
        result->expenseNumber = row.value(1).toInt();
        result->returnNumber = row.value(2).toInt();
    }
    return true;
}

// Files are moved, not copied, so after a failure those already moved stay in the target and a
// later run deals with the rest. The count covers this run's moves only.
bool carryFailedSaves(const QString &from, const QString &to, VersionCarryOver::Result *result)
{
    const QDir previous(from + QStringLiteral("/fail_requests"));
    if (!previous.exists())
        return true;
    const QString target = to + QStringLiteral("/fail_requests");
    QDir().mkpath(target);
    for (const QFileInfo &file : previous.entryInfoList(QDir::Files)) {
        const QString moved = target + QLatin1Char('/') + file.fileName();
        // QFile::rename does not overwrite, so without this check a name already present in the
        // target would fail the step on every run.
        if (QFileInfo::exists(moved))
            continue; // moved by a carry-over cut short; the copy left is a duplicate
        if (!QFile::rename(file.absoluteFilePath(), moved))
            return fail(result, file.absoluteFilePath(), QStringLiteral("файл не перенесён"));
        ++result->failedSaves;
    }
    return true;
}
} // namespace

VersionCarryOver::Result VersionCarryOver::carry(const QString &previousDirectory, const QString &currentDirectory,
                                                 const DatabaseSet &set)
{
    Result result;
    if (!QDir(previousDirectory).exists())
        return result;
    // Each step runs only if the one before it returned true. What earlier steps copied, and their
    // counts in the result, remain when a later one fails.
    carrySales(previousDirectory, set, &result) && carryEvents(previousDirectory, set, &result)
        && carryCounters(previousDirectory, set, &result)
        && carryFailedSaves(previousDirectory, currentDirectory, &result);
    return result;
}
