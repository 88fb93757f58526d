/*
 * Opens four SQLite files in a temporary directory and offers small SQL helpers over them. The
 * member order matters: the directory is declared before the databases, so its path exists when
 * they are made and it is removed after them.
 */
#include "testdatabases.h"

#include "settings/settings.h"
#include "store/dbschema.h"

#include <QSqlQuery>

TestDatabases::TestDatabases(bool withSchema)
    : m_goods(std::make_unique<ThreadDb>("QSQLITE", m_dir.path() + "/goods.db"))
    , m_queue(std::make_unique<ThreadDb>("QSQLITE", m_dir.path() + "/queue.db"))
    , m_reference(std::make_unique<ThreadDb>("QSQLITE", m_dir.path() + "/reference.db"))
    , m_sys(std::make_unique<ThreadDb>("QSQLITE", m_dir.path() + "/sys.db"))
{
    // The set holds plain pointers owned by this object, so a copy of it must not be used after
    // the object is gone.
    set = {m_goods.get(), m_queue.get(), m_reference.get(), m_sys.get()};
    if (withSchema)
        DbSchema::initialize(set, Settings::global()->pos());
}

// Connections are closed here, before the members are destroyed and the directory with its files
// is deleted.
TestDatabases::~TestDatabases()
{
    for (ThreadDb *db : {m_goods.get(), m_queue.get(), m_reference.get(), m_sys.get()})
        db->closeAll();
}

// Gives -1 when the query fails, so a missing table is not mistaken for an empty one. The table
// and condition go into the SQL as they are.
int TestDatabases::count(ThreadDb &db, const QString &table, const QString &where)
{
    QSqlQuery q = db.query();
    q.prepare("SELECT count(*) FROM " + table + (where.isEmpty() ? QString() : " WHERE " + where) + ";");
    return db.exec(q, "test") && db.first(q, "test") ? q.value(0).toInt() : -1;
}

bool TestDatabases::run(ThreadDb &db, const QString &sql)
{
    QSqlQuery q = db.query();
    q.prepare(sql);
    return db.exec(q, "test");
}

QVariant TestDatabases::scalar(ThreadDb &db, const QString &sql)
{
    QSqlQuery q = db.query();
    q.prepare(sql);
    return db.exec(q, "test") && db.first(q, "test") ? q.value(0) : QVariant();
}
