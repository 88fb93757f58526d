// The daily log file: name, line format, the switch at midnight, the clean-up
// to fourteen days, joined lines, the size limit of a file and of the
// directory, code pages and writers on several threads.
#include "app/logwriter.h"
#include "testmain.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {
// A clock the test moves by hand.
struct FakeClock
{
    QDateTime now;
    LogWriter::Clock clock()
    {
        return [this] { return now; };
    }
};

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestLogWriter : public QObject
{
    Q_OBJECT
private slots:
    void lineFormat();
    void switchAtMidnight();
    void keepsFourteenFiles();
    void linesOfOneMessageJoined();
    void dayContinuesPastTheSizeLimit();
    void directoryStaysBounded();
    void codePage();
    void linesOfTwoThreadsDoNotMix();
    void categoryPrefix();
};

void TestLogWriter::lineFormat()
{
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))};
    LogWriter writer(dir.path() + "/Logs", "UTF-8", clock.clock());
    writer.install();
    qInfo() << "Запуск приложения.";
    qCritical("critical %d", 1);
    writer.uninstall();
    qDebug() << "after uninstall";

    QCOMPARE(QFileInfo(writer.currentFilePath()).fileName(), QStringLiteral("05_03_24.log"));
    QCOMPARE(contentOf(writer.currentFilePath()),
             QByteArray("5.3.24 07:08:09 Запуск приложения.\r\n5.3.24 07:08:09 critical 1\r\n"));
}

void TestLogWriter::switchAtMidnight()
{
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59))};
    LogWriter writer(dir.path(), "UTF-8", clock.clock());
    writer.install();
    qInfo("last of the year");
    clock.now = QDateTime(QDate(2027, 1, 1), QTime(0, 0, 1));
    qInfo("first of the year");
    writer.uninstall();

    QCOMPARE(contentOf(dir.filePath("31_12_26.log")), QByteArray("31.12.26 23:59:59 last of the year\r\n"));
    QCOMPARE(contentOf(dir.filePath("01_01_27.log")), QByteArray("1.1.27 00:00:01 first of the year\r\n"));
}

void TestLogWriter::keepsFourteenFiles()
{
    QTemporaryDir dir;
    const QDateTime today(QDate(2026, 12, 13), QTime(10, 0));
    for (int age = 1; age <= 15; ++age) {
        QFile file(dir.filePath(LogWriter::fileNameFor(today.date().addDays(-age))));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old\r\n");
        file.flush(); // or the close would stamp the file with the real time
        file.setFileTime(today.addDays(-age), QFileDevice::FileModificationTime);
    }
    QFile other(dir.filePath("notes.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.setFileTime(today.addYears(-1), QFileDevice::FileModificationTime);
    other.close();

    FakeClock clock{today};
    LogWriter writer(dir.path(), "UTF-8", clock.clock());

    QStringList logs = QDir(dir.path()).entryList({"*.log"}, QDir::Files, QDir::Name);
    QCOMPARE(logs.size(), LogWriter::KeptFiles);
    QVERIFY(logs.contains("13_12_26.log"));
    // The two oldest went; the thirteen most recent old ones stayed.
    QVERIFY(!logs.contains(LogWriter::fileNameFor(today.date().addDays(-15))));
    QVERIFY(!logs.contains(LogWriter::fileNameFor(today.date().addDays(-14))));
    QVERIFY(logs.contains(LogWriter::fileNameFor(today.date().addDays(-13))));
    QVERIFY(QFile::exists(dir.filePath("notes.txt")));
}

void TestLogWriter::linesOfOneMessageJoined()
{
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))};
    LogWriter writer(dir.path(), "UTF-8", clock.clock());
    writer.install();
    qWarning("Event creation ERROR\nINSERT INTO events_queue ...\r\nUNIQUE constraint failed\n");
    qDebug().noquote() << "{\n    \"id\": 1\n}";
    qWarning("carriage\rreturn");
    writer.uninstall();
    QCOMPARE(contentOf(writer.currentFilePath()),
             QByteArray("2.1.26 03:04:05 Event creation ERROR | INSERT INTO events_queue ... | UNIQUE constraint failed\r\n"
                        "2.1.26 03:04:05 { |     \"id\": 1 | }\r\n"
                        "2.1.26 03:04:05 carriage | return\r\n"));
}

void TestLogWriter::dayContinuesPastTheSizeLimit()
{
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))};
    const QByteArray text(80, 'x'); // 16 + 80 + 2 = 98 bytes a line
    {
        LogWriter writer(dir.path(), "UTF-8", clock.clock());
        writer.setSizeLimit(250);
        writer.install();
        for (int i = 0; i < 5; ++i)
            qInfo("%s", text.constData());
        writer.uninstall();
    }
    // Two lines fit a file; the third would pass the limit.
    QCOMPARE(contentOf(dir.filePath("02_01_26.log")).count('\n'), 2);
    QCOMPARE(contentOf(dir.filePath("02_01_26.1.log")).count('\n'), 2);
    QCOMPARE(contentOf(dir.filePath("02_01_26.2.log")).count('\n'), 1);

    // A restart the same day goes on in the latest file; the next day starts
    // afresh.
    LogWriter again(dir.path(), "UTF-8", clock.clock());
    again.setSizeLimit(250);
    QCOMPARE(QFileInfo(again.currentFilePath()).fileName(), QStringLiteral("02_01_26.2.log"));
    again.install();
    qInfo("%s", text.constData());
    qInfo("%s", text.constData());
    clock.now = clock.now.addDays(1);
    qInfo("next day");
    again.uninstall();
    QCOMPARE(contentOf(dir.filePath("02_01_26.2.log")).count('\n'), 2);
    QCOMPARE(contentOf(dir.filePath("02_01_26.3.log")).count('\n'), 1);
    QCOMPARE(QFileInfo(again.currentFilePath()).fileName(), QStringLiteral("03_01_26.log"));
}

void TestLogWriter::directoryStaysBounded()
{
    // Ten days of 3 000-byte files under a 1 000-byte limit: 30 000 bytes
    // against a bound of 20 000. The oldest days go first; today stays.
    QTemporaryDir dir;
    const QDateTime today(QDate(2026, 12, 13), QTime(10, 0));
    for (int age = 1; age <= 10; ++age) {
        QFile file(dir.filePath(LogWriter::fileNameFor(today.date().addDays(-age))));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, 'o'));
        file.flush();
        file.setFileTime(today.addDays(-age), QFileDevice::FileModificationTime);
    }
    FakeClock clock{today};
    LogWriter writer(dir.path(), "UTF-8", clock.clock());
    writer.setSizeLimit(1000);
    const QStringList logs = QDir(dir.path()).entryList({"*.log"}, QDir::Files);
    qint64 total = 0;
    for (const QString &name : logs)
        total += QFileInfo(dir.filePath(name)).size();
    QVERIFY2(total <= 20000, qPrintable(QString::number(total)));
    QVERIFY(logs.contains("13_12_26.log"));
    QVERIFY(logs.contains(LogWriter::fileNameFor(today.date().addDays(-1))));
    QVERIFY(!logs.contains(LogWriter::fileNameFor(today.date().addDays(-10))));
    QCOMPARE(logs.size(), 7); // today's and the six most recent
}

void TestLogWriter::codePage()
{
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))};
    LogWriter writer(dir.path(), "Windows-1251", clock.clock());
    writer.install();
    qInfo("Привет");
    writer.uninstall();
    QCOMPARE(contentOf(writer.currentFilePath()),
             QByteArray("2.1.26 03:04:05 \xcf\xf0\xe8\xe2\xe5\xf2\r\n"));
}

void TestLogWriter::linesOfTwoThreadsDoNotMix()
{
    QTemporaryDir dir;
    LogWriter writer(dir.path(), "UTF-8");
    writer.install();
    auto work = [](int id) {
        for (int i = 0; i < 500; ++i)
            qDebug().noquote() << QStringLiteral("thread %1 line %2 ").arg(id).arg(i) + QString(40, QChar('x'));
    };
    QThread *a = QThread::create(work, 1);
    QThread *b = QThread::create(work, 2);
    a->start();
    b->start();
    QVERIFY(a->wait(30000));
    QVERIFY(b->wait(30000));
    delete a;
    delete b;
    writer.uninstall();

    const QList<QByteArray> lines = contentOf(writer.currentFilePath()).split('\n');
    const QRegularExpression shape(QStringLiteral(R"(^\d+\.\d+\.\d\d \d\d:\d\d:\d\d thread [12] line \d+ x{40}\r$)"));
    int count = 0;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        QVERIFY2(shape.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        ++count;
    }
    QCOMPARE(count, 1000);
}

void TestLogWriter::categoryPrefix()
{
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))};
    LogWriter writer(dir.path(), "UTF-8", clock.clock());
    writer.install();
    QLoggingCategory category("quillbox.test");
    qCWarning(category) << "with category";
    writer.uninstall();
    QCOMPARE(contentOf(writer.currentFilePath()), QByteArray("2.1.26 03:04:05 quillbox.test: with category\r\n"));
}

QB_REGISTER_TEST(TestLogWriter)
#include "tst_logwriter.moc"
