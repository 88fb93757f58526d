// Per-call cost of the offline counters and of lookups that find nothing,
// on a fresh sys.db, once with log lines discarded and once written to a
// daily log file as in the running agent.
//   quillbox_storebench [calls]   (default 10000)
#include "app/logwriter.h"
#include "store/generatereferencesid.h"
#include "store/threaddb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

namespace {
// Drops each message without formatting or writing it, which leaves the cost of the calls with
// logging output taken away.
void discard(QtMsgType, const QMessageLogContext &, const QString &) {}

// Each call makes its own temporary database, so the second run doesn't inherit rows or file
// growth from the first. The directory is declared before the database and is therefore removed
// after it.
void run(const QString &label, int calls)
{
    QTemporaryDir dir;
    ThreadDb sys(QStringLiteral("QSQLITE"), dir.path() + QStringLiteral("/sys.db"));
    QSqlQuery setup = sys.query();
    setup.exec(QStringLiteral("CREATE TABLE id_seq (id INTEGER NOT NULL PRIMARY KEY, id_cont INTEGER NOT NULL, "
                              "id_cost INTEGER NOT NULL, id_return INTEGER NOT NULL);"));
    setup.exec(QStringLiteral("INSERT INTO id_seq VALUES (0, 0, 0, 0);"));
    // Releases the setup statement before the timed loops use the same database.
    setup.finish();

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i)
        GenerateReferencesId::generateId(&sys);
    // Nanoseconds to microseconds, then per call: 50,000,000 ns over 10000 calls is 5 us.
    const double idMicros = double(timer.nsecsElapsed()) / 1000.0 / calls;

    timer.restart();
    for (int i = 0; i < calls; ++i) {
        // The query is built and prepared anew in every round, so the figure includes preparing,
        // not just running it.
        QSqlQuery lookup = sys.query();
        lookup.prepare(QStringLiteral("SELECT id FROM id_seq WHERE id = :id;"));
        // Keys run -1, -2, -3 and so on, while the row inserted above has id 0, so no lookup hits
        // it.
        lookup.bindValue(QStringLiteral(":id"), -1 - i);
        sys.exec(lookup, QStringLiteral("Bench::lookup"));
        sys.first(lookup, QStringLiteral("Bench::lookup"));
    }
    const double lookupMicros = double(timer.nsecsElapsed()) / 1000.0 / calls;
    sys.closeAll();

    QTextStream(stdout) << label << ": generateId " << QString::number(idMicros, 'f', 1)
                        << " us/call, empty lookup " << QString::number(lookupMicros, 'f', 1)
                        << " us/call (" << calls << " calls each)" << Qt::endl;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;

    const QtMessageHandler previous = qInstallMessageHandler(discard);
    run(QStringLiteral("log discarded  "), calls);
    // The earlier handler is put back before the log writer installs its own.
    qInstallMessageHandler(previous);

    // Declared outside the block so that the writer is destroyed before its directory is removed.
    QTemporaryDir logs;
    {
        LogWriter writer(logs.path(), QStringLiteral("UTF-8"));
        writer.install();
        run(QStringLiteral("log to file    "), calls);
    }
    return 0;
}
