#pragma once

#include "store/databaseset.h"
#include "store/threaddb.h"

#include <QTemporaryDir>
#include <QVariant>
#include <memory>

// The agent's four databases in a directory of their own, optionally with
// the schema of a first start.
class TestDatabases
{
public:
    explicit TestDatabases(bool withSchema = true);
    ~TestDatabases();

    QString path() const { return m_dir.path(); }
    DatabaseSet set;
    ThreadDb &goods() { return *m_goods; }
    ThreadDb &queue() { return *m_queue; }
    ThreadDb &reference() { return *m_reference; }
    ThreadDb &sys() { return *m_sys; }

    // Rows of a table (for assertions).
    int count(ThreadDb &db, const QString &table, const QString &where = QString());
    // A statement of the test's own (set-up, or a fault made on purpose).
    static bool run(ThreadDb &db, const QString &sql);
    // The first column of the first row, or an invalid value.
    static QVariant scalar(ThreadDb &db, const QString &sql);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ThreadDb> m_goods;
    std::unique_ptr<ThreadDb> m_queue;
    std::unique_ptr<ThreadDb> m_reference;
    std::unique_ptr<ThreadDb> m_sys;
};
