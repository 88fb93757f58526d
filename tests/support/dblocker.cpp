// Another program holding a write transaction on one of the agent's
// databases (a support engineer's SQLite client, a backup tool): opens the
// file, starts a write, says "locked" on its output, keeps it for the given
// milliseconds, then commits and says "released".
//   quillbox_dblocker <file> <milliseconds>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(QString::fromLocal8Bit(argv[1]));
    if (!db.open())
        return 1;
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")) || !q.exec(QStringLiteral("PRAGMA user_version = user_version")))
            return 1;
        std::printf("locked\n");
        std::fflush(stdout);
        QThread::msleep(QByteArray(argv[2]).toULong());
        if (!q.exec(QStringLiteral("COMMIT")))
            return 1;
    }
    std::printf("released\n");
    std::fflush(stdout);
    db.close();
    return 0;
}
