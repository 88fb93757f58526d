// The daily log file: name, line format, the switch at midnight, the clean-up
// to fourteen days, joined lines, the size limit of a file and of the
// directory, code pages and writers on several threads; lines written by a
// thread of the writer's own, in time, and on a crash.
#include "app/logwriter.h"
#include "http/loglines.h"
#include "testenv.h"
#include "testmain.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {
// A clock the test moves by hand.
struct FakeClock
{
    // Read afresh on each call, so a test moves time by assigning to it between two messages.
    QDateTime now;
    LogWriter::Clock clock()
    {
        // The lambda keeps a pointer to this object, so a FakeClock must outlive the writer that
        // uses it. The tests declare the clock first, and the writer is therefore destroyed before
        // it.
        return [this] { return now; };
    }
};

// A file that is missing or cannot be opened gives an empty array, so a comparison with expected
// text fails there. The file is opened without the Text flag, which leaves the "\r\n" line ends as
// they are on disk.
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
    void severalLinesAtOnce();
    void dayContinuesPastTheSizeLimit();
    void directoryStaysBounded();
    void floodRotatesOnlyToday();
    void codePage();
    void linesOfTwoThreadsDoNotMix();
    void categoryPrefix();
    void stampOfAnyDate_data();
    void stampOfAnyDate();
    void defaultClockFollowsTheLocalTime();
    void everyThreadsLinesArriveInOrder();
    void reachesTheFileWithoutFlush_data();
    void reachesTheFileWithoutFlush();
    void linesWrittenTogetherGoToTheirOwnDays();
    void destructorWritesTheQueue();
    void burstPastTheQueueBoundLosesNothing();
#ifdef Q_OS_UNIX
    void crashWritesWhatIsQueued_data();
    void crashWritesWhatIsQueued();
#endif
};

// The line stamp has no leading zeros in day and month while the file name has them: 5 March 2024
// gives "5.3.24" in the line and "05_03_24.log" as the name.
void TestLogWriter::lineFormat()
{
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))};
    // The test does not create the Logs directory, so the comparisons pass only if the writer
    // makes it.
    LogWriter writer(dir.path() + "/Logs", "UTF-8", clock.clock());
    writer.install();
    qInfo() << "Запуск приложения.";
    qCritical("critical %d", 1);
    // The file is read next with no flush() in between, so uninstall() has to leave the queued
    // lines on disk. The message after it must not show up, which the comparison of the whole
    // content checks.
    writer.uninstall();
    qDebug() << "after uninstall";

    QCOMPARE(QFileInfo(writer.currentFilePath()).fileName(), QStringLiteral("05_03_24.log"));
    QCOMPARE(contentOf(writer.currentFilePath()),
             QByteArray("5.3.24 07:08:09 Запуск приложения.\r\n5.3.24 07:08:09 critical 1\r\n"));
}

// The clock jumps two seconds across the end of the year between two messages. Both files are
// compared as a whole, so a line that lands on the wrong side of midnight fails the test.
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

// Fifteen old files and the one for today make sixteen. Fourteen may stay, so the files aged 14
// and 15 days go and the one aged 13 days is the oldest left.
void TestLogWriter::keepsFourteenFiles()
{
    QTemporaryDir dir;
    const QDateTime today(QDate(2026, 12, 13), QTime(10, 0));
    for (int age = 1; age <= 15; ++age) {
        QFile file(dir.filePath(LogWriter::fileNameFor(today.date().addDays(-age))));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old\r\n");
        file.flush(); // or the close would stamp the file with the real time
        // Name and modification time tell the same age, so the expected result is the same
        // whichever of the two the clean-up goes by.
        file.setFileTime(today.addDays(-age), QFileDevice::FileModificationTime);
    }
    // Older than every log here, yet it must survive: the clean-up may only touch log files.
    QFile other(dir.filePath("notes.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.setFileTime(today.addYears(-1), QFileDevice::FileModificationTime);
    other.close();

    FakeClock clock{today};
    // Nothing is installed or logged after this, so the constructor alone has to do the clean-up
    // and create the file for today.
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
    // Every line end in the middle is a joint, even between empty lines.
    qDebug().noquote() << "\nlead\n\r\n\rblank lines\r\n\r\n";
    // Half a surrogate pair before a line end, and at the very end, is
    // written as a replacement character rather than lost.
    qDebug().noquote() << QStringLiteral("broken ") + QChar(0xD83D) + QStringLiteral("\npair ") + QChar(0xD83D);
    writer.uninstall();
    QCOMPARE(contentOf(writer.currentFilePath()),
             QByteArray("2.1.26 03:04:05 Event creation ERROR | INSERT INTO events_queue ... | UNIQUE constraint failed\r\n"
                        "2.1.26 03:04:05 { |     \"id\": 1 | }\r\n"
                        "2.1.26 03:04:05 carriage | return\r\n"
                        "2.1.26 03:04:05  | lead |  |  | blank lines\r\n"
                        "2.1.26 03:04:05 broken \xef\xbf\xbd | pair \xef\xbf\xbd\r\n"));
}

namespace {
QStringList g_captured;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_captured.append(message);
}
} // namespace

void TestLogWriter::severalLinesAtOnce()
{
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))};
    LogWriter writer(dir.path(), "UTF-8", clock.clock());
    const QStringList lines{QStringLiteral("first"), QStringLiteral("Status: 200;\r\nHeaders:\r\n"), QString(),
                            QStringLiteral("Кириллица")};
    writer.install();
    qDebug("before");
    LogLines::write(QtDebugMsg, lines);
    qDebug("after");
    writer.uninstall();
    // Each as a message of its own would be written, in order.
    QCOMPARE(contentOf(writer.currentFilePath()),
             QByteArray("2.1.26 03:04:05 before\r\n"
                        "2.1.26 03:04:05 first\r\n"
                        "2.1.26 03:04:05 Status: 200; | Headers:\r\n"
                        "2.1.26 03:04:05 \r\n"
                        "2.1.26 03:04:05 \xd0\x9a\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0\r\n"
                        "2.1.26 03:04:05 after\r\n"));

    // Once the writer is gone, they reach whichever handler there is, each
    // on its own.
    g_captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    LogLines::write(QtDebugMsg, lines);
    qInstallMessageHandler(previous);
    QCOMPARE(g_captured, lines);
}

// With 98 bytes a line and a limit of 250, two lines take 196 bytes and a third would make 294.
// Five lines therefore spread as 2, 2 and 1 over the plain name, ".1" and ".2".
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
        // The first writer is uninstalled, and destroyed at the end of the block, before the files
        // are read and a second writer opens the same directory.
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
    // Checked before anything is logged: the new writer has already found the file with the
    // highest number instead of starting at the plain name.
    QCOMPARE(QFileInfo(again.currentFilePath()).fileName(), QStringLiteral("02_01_26.2.log"));
    again.install();
    // The ".2" file holds one line of 98 bytes. This one brings it to 196, and the next would pass
    // 250 and so opens ".3".
    qInfo("%s", text.constData());
    qInfo("%s", text.constData());
    // A new day drops the number, so the name goes from "02_01_26.3.log" to "03_01_26.log".
    clock.now = clock.now.addDays(1);
    qInfo("next day");
    again.uninstall();
    QCOMPARE(contentOf(dir.filePath("02_01_26.2.log")).count('\n'), 2);
    QCOMPARE(contentOf(dir.filePath("02_01_26.3.log")).count('\n'), 1);
    QCOMPARE(QFileInfo(again.currentFilePath()).fileName(), QStringLiteral("03_01_26.log"));
}

// Eleven files are fewer than the fourteen allowed, so only the size bound can remove any here.
// Dropping three old days would leave 21 000 bytes, still too much; dropping four leaves 18 000,
// which is six old files and the empty one for today.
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
    // The directory is listed right after this call with no message in between, so lowering the
    // limit has to apply the bound at once and not at the next line.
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

// A line is at most 18 + 90 + 3 + 2 = 113 bytes, and the 300 lines come to 33 790 bytes. That is
// well past the 20 000 allowed, so files have to be deleted during the run, and the three old days
// of 900 bytes each must not be the ones to go.
void TestLogWriter::floodRotatesOnlyToday()
{
    // Three earlier days, then a flood today of thirty times the file limit:
    // today's files rotate among themselves, the earlier days stay, and the
    // folder never passes its bound.
    QTemporaryDir dir;
    const QDateTime today(QDate(2026, 12, 13), QTime(10, 0));
    QStringList earlier;
    for (int age = 1; age <= 3; ++age) {
        earlier << LogWriter::fileNameFor(today.date().addDays(-age));
        QFile file(dir.filePath(earlier.last()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(900, 'o'));
        file.flush();
        file.setFileTime(today.addDays(-age), QFileDevice::FileModificationTime);
    }
    FakeClock clock{today};
    LogWriter writer(dir.path(), "UTF-8", clock.clock());
    writer.setSizeLimit(1000);
    qint64 largest = 0;
    for (int i = 0; i < 300; ++i) {
        // Called directly: the writer is not installed, so Qt's message handler plays no part.
        writer.write(QtWarningMsg, QMessageLogContext(), QString(90, QLatin1Char('x')) + QString::number(i));
        // Puts the line on disk before the directory is measured, so the total covers every line
        // written so far.
        writer.flush();
        qint64 total = 0;
        for (const QFileInfo &file : QDir(dir.path()).entryInfoList({"*.log"}, QDir::Files))
            total += file.size();
        // The peak is kept because the bound has to hold after every single line, not just at the
        // end of the flood.
        largest = qMax(largest, total);
    }
    QVERIFY2(largest <= 20000, qPrintable(QString::number(largest)));
    const QStringList logs = QDir(dir.path()).entryList({"*.log"}, QDir::Files);
    for (const QString &day : std::as_const(earlier))
        QVERIFY2(logs.contains(day), qPrintable(day));
    // Today's newest lines are there; its first are gone.
    QVERIFY(contentOf(writer.currentFilePath()).contains(QString(90, QLatin1Char('x')).toUtf8() + "299"));
    // The file without a number was the first of today, so it is among the first to be rotated
    // out.
    QVERIFY(!logs.contains("13_12_26.log"));
}

// The six Cyrillic letters must come out as one byte each, where UTF-8 would take two. The stamp
// and the line end are ASCII and look the same in both encodings.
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

// Both threads log through the one installed handler. A line torn by the other thread would not
// match the anchored pattern, and a lost or doubled one would change the count of 2 × 500.
void TestLogWriter::linesOfTwoThreadsDoNotMix()
{
    QTemporaryDir dir;
    // No clock is passed, so the stamps show the real time and the pattern below checks only their
    // form.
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
    // Both threads must be done before uninstall(), or their later messages would go to another
    // handler and the count would fall short.
    QVERIFY(a->wait(30000));
    QVERIFY(b->wait(30000));
    delete a;
    delete b;
    writer.uninstall();

    const QList<QByteArray> lines = contentOf(writer.currentFilePath()).split('\n');
    // Splitting at "\n" leaves the "\r" at the end of each piece, hence the "\r" before the
    // closing anchor.
    const QRegularExpression shape(QStringLiteral(R"(^\d+\.\d+\.\d\d \d\d:\d\d:\d\d thread [12] line \d+ x{40}\r$)"));
    int count = 0;
    for (const QByteArray &line : lines) {
        // The piece after the last "\n" is empty and is not a line.
        if (line.isEmpty())
            continue;
        QVERIFY2(shape.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        ++count;
    }
    QCOMPARE(count, 1000);
}

// A named category goes between stamp and text as "name: ". Messages of the default category get
// no such prefix, as the other tests show.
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

// The rows cover the edges of the stamp: no padding in "2.1.05", a year of 2100 shown as "00", and
// 999 milliseconds that must be cut off and not rounded up, so 12:30:01.999 stays "12:30:01".
void TestLogWriter::stampOfAnyDate_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::newRow("single digits") << QDateTime(QDate(2005, 1, 2), QTime(0, 0, 0));
    QTest::newRow("two digits") << QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59));
    QTest::newRow("century") << QDateTime(QDate(2100, 10, 10), QTime(9, 5, 7));
    QTest::newRow("last century") << QDateTime(QDate(1999, 7, 20), QTime(12, 30, 1, 999));
}

// The expected stamp comes from QDateTime::toString(), so the writer's output is held against Qt's
// own formatting of the same time.
void TestLogWriter::stampOfAnyDate()
{
    QFETCH(QDateTime, time);
    QTemporaryDir dir;
    FakeClock clock{time};
    LogWriter writer(dir.path(), "UTF-8", clock.clock());
    writer.install();
    qInfo("text");
    writer.uninstall();
    QCOMPARE(contentOf(writer.currentFilePath()), time.toString("d.M.yy HH:mm:ss ").toLatin1() + "text\r\n");
}

void TestLogWriter::defaultClockFollowsTheLocalTime()
{
    const QDateTime first = LogWriter::now();
    QCOMPARE(first.timeSpec(), Qt::LocalTime);
    // One second of slack, since the second may turn over between the two calls.
    QVERIFY2(qAbs(first.secsTo(QDateTime::currentDateTime())) <= 1, qPrintable(first.toString(Qt::ISODate)));
    // The next second shows, however often it was asked for this one.
    QTRY_VERIFY_WITH_TIMEOUT(LogWriter::now() > first, 5000);
    // After the change the clock must still agree with the system time: moving forward alone is
    // not enough.
    QVERIFY(qAbs(LogWriter::now().secsTo(QDateTime::currentDateTime())) <= 1);
}

// Order is promised within a thread, not between threads. Each thread numbers its lines, and the
// check follows one counter per thread while the lines of the four may interleave freely.
void TestLogWriter::everyThreadsLinesArriveInOrder()
{
    QTemporaryDir dir;
    LogWriter writer(dir.path(), "UTF-8");
    writer.install();
    // A compile-time constant, like Lines, so the lambda can use Lines without capturing it.
    constexpr int Threads = 4;
    constexpr int Lines = 1500;
    QList<QThread *> threads;
    for (int id = 0; id < Threads; ++id) {
        threads << QThread::create([id] {
            for (int i = 0; i < Lines; ++i)
                qDebug().noquote() << QStringLiteral("thread %1 line %2 ").arg(id).arg(i) + QString(60, QChar('a' + id));
        });
        threads.last()->start();
    }
    for (QThread *thread : std::as_const(threads)) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    // The content is read while the writer is still installed, so flush() by itself has to bring
    // all 6 000 lines to disk.
    writer.flush();
    const QByteArray content = contentOf(writer.currentFilePath());
    writer.uninstall();

    const QRegularExpression shape(QStringLiteral(R"(^\d+\.\d+\.\d\d \d\d:\d\d:\d\d thread (\d) line (\d+) ([a-d]{60})\r$)"));
    int next[Threads] = {};
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch match = shape.match(QString::fromUtf8(line));
        QVERIFY2(match.hasMatch(), line.constData());
        const int id = match.captured(1).toInt();
        // The pattern lets any digit through, so the id is checked against Threads before it
        // indexes next. The filler letter has to belong to the same thread, "a" for 0 up to "d"
        // for 3, which shows up a line put together from two.
        QVERIFY2(id < Threads && match.captured(3) == QString(60, QChar('a' + id)), line.constData());
        QCOMPARE(match.captured(2).toInt(), next[id]);
        ++next[id];
    }
    // A missing tail leaves no gap in the numbers, so the final counts have to be checked as well.
    for (int id = 0; id < Threads; ++id)
        QCOMPARE(next[id], Lines);
}

// The fatal type is absent because qFatal() ends the process; it has its own row in the crash
// test.
void TestLogWriter::reachesTheFileWithoutFlush_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("debug") << int(QtDebugMsg);
    QTest::newRow("info") << int(QtInfoMsg);
    QTest::newRow("warning") << int(QtWarningMsg);
    QTest::newRow("critical") << int(QtCriticalMsg);
}

void TestLogWriter::reachesTheFileWithoutFlush()
{
    // Warnings and worse are written at once, the others within 100 ms; the
    // bound here is wide for a loaded machine, not the promise.
    QFETCH(int, type);
    QTemporaryDir dir;
    LogWriter writer(dir.path(), "UTF-8");
    writer.install();
    const char *text = "nobody flushes this";
    switch (QtMsgType(type)) {
    case QtDebugMsg: qDebug("%s", text); break;
    case QtInfoMsg: qInfo("%s", text); break;
    case QtWarningMsg: qWarning("%s", text); break;
    default: qCritical("%s", text); break;
    }
    // The file is polled while the writer stays installed. Calling flush() or uninstall() first
    // would write the line and hide a writer thread that never wakes.
    QTRY_VERIFY_WITH_TIMEOUT(contentOf(writer.currentFilePath()).endsWith(QByteArray(text) + "\r\n"), 1000);
    writer.uninstall();
}

// Debug lines are used because they wait in the queue; a warning would be written at once and the
// lines would not travel together.
void TestLogWriter::linesWrittenTogetherGoToTheirOwnDays()
{
    // Queued within a moment, the lines reach the writer thread in one go;
    // the stamp of each, not the time it is written, picks its file. The
    // last one was stamped before midnight by a thread that queued it late.
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58))};
    LogWriter writer(dir.path(), "UTF-8", clock.clock());
    writer.install();
    qDebug("one");
    clock.now = QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59));
    qDebug("two");
    clock.now = QDateTime(QDate(2027, 1, 1), QTime(0, 0, 1));
    qDebug("three");
    // The clock goes back after a line of the new year is queued, so the writer has to return to
    // the file of the old day and append there, after "two".
    clock.now = QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59));
    qDebug("late");
    writer.flush();

    QCOMPARE(contentOf(dir.filePath("31_12_26.log")),
             QByteArray("31.12.26 23:59:58 one\r\n31.12.26 23:59:59 two\r\n31.12.26 23:59:59 late\r\n"));
    QCOMPARE(contentOf(dir.filePath("01_01_27.log")), QByteArray("1.1.27 00:00:01 three\r\n"));
    writer.uninstall();
}

// The writer is neither installed nor flushed, so the end of the inner block is the only thing
// that makes sure the three lines are on disk when the file is read.
void TestLogWriter::destructorWritesTheQueue()
{
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))};
    {
        LogWriter writer(dir.path(), "UTF-8", clock.clock());
        const QMessageLogContext context;
        for (int i = 0; i < 3; ++i)
            writer.write(QtDebugMsg, context, QStringLiteral("line %1").arg(i));
    }
    QCOMPARE(contentOf(dir.filePath("02_01_26.log")),
             QByteArray("2.1.26 03:04:05 line 0\r\n2.1.26 03:04:05 line 1\r\n2.1.26 03:04:05 line 2\r\n"));
}

// All lines are expected in one file, so the whole burst has to stay below the writer's default
// size limit. Keep that in mind when changing MaxQueuedBytes or LineSize.
void TestLogWriter::burstPastTheQueueBoundLosesNothing()
{
    // Lines faster than a write can take them, more than twice the queue's
    // bound: the thread that logs waits, no line is lost or torn.
    QTemporaryDir dir;
    LogWriter writer(dir.path(), "UTF-8");
    writer.install();
    constexpr int LineSize = 32 * 1024;
    // The division rounds down, and the 100 extra lines more than make up for it, so the filler
    // alone exceeds twice the bound.
    const int lines = int(2 * LogWriter::MaxQueuedBytes / LineSize) + 100;
    const QString filler(LineSize, QChar('z'));
    for (int i = 0; i < lines; ++i)
        qDebug().noquote() << QStringLiteral("%1 ").arg(i, 6, 10, QChar('0')) + filler;
    writer.uninstall();

    const QByteArray content = contentOf(writer.currentFilePath());
    const QRegularExpression head(QStringLiteral(R"(^\d+\.\d+\.\d\d \d\d:\d\d:\d\d (\d{6}) z)"));
    int count = 0;
    qsizetype start = 0;
    // end sits on the "\n" of the current line and start on its first byte. The step moves start
    // past the break before the next search, which has to use the new value.
    for (qsizetype end = content.indexOf('\n'); end >= 0; start = end + 1, end = content.indexOf('\n', start)) {
        // Only the head goes through the pattern, not 32 KB of filler. Forty bytes are enough: the
        // longest stamp takes 18, the number with its space 7 and the first "z" one.
        const QRegularExpressionMatch match = head.match(QString::fromLatin1(content.mid(start, 40)));
        QVERIFY2(match.hasMatch() && match.captured(1).toInt() == count, content.mid(start, 40).constData());
        // The rest of the line is all filler: nothing of another line in it.
        const qsizetype filler = start + match.capturedLength() - 1;
        // The match ends with the first "z", so filler is the offset of that letter. The byte
        // before end is the "\r", which makes end - 1 - filler the length of the filler.
        QCOMPARE(end - 1 - filler, qsizetype(LineSize));
        QCOMPARE(content.mid(filler, LineSize).count('z'), qsizetype(LineSize));
        QCOMPARE(content.at(end - 1), '\r');
        ++count;
    }
    // start equals the size only if the file ends with a complete line; a torn last line would
    // leave bytes behind it.
    QCOMPARE(start, content.size());
    QCOMPARE(count, lines);
}

#ifdef Q_OS_UNIX
// qFatal() ends in abort(), so "fatal" expects the same signal as "abort". The row's name, not the
// signal, tells the test which of the two ways to take.
void TestLogWriter::crashWritesWhatIsQueued_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("segv") << SIGSEGV;
    QTest::newRow("bus") << SIGBUS;
    QTest::newRow("abort") << SIGABRT;
    QTest::newRow("fatal") << SIGABRT;
}

void TestLogWriter::crashWritesWhatIsQueued()
{
    // The test executable runs this row again as a child, which logs and
    // crashes; the parent reads what the child's log has.
    QFETCH(int, signal);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString childDir = qEnvironmentVariable("QB_LOGWRITER_CRASH_DIR");
    // The variable is set by the parent alone, so it tells the two roles apart and keeps the child
    // from starting a child of its own.
    if (!childDir.isEmpty()) {
        // A size limit of zero keeps the intended crash from leaving a core file.
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        LogWriter writer(childDir, "UTF-8");
        writer.install(true);
        // Debug lines wait for their batch: only the crash can write these
        // in time.
        qDebug("first queued line");
        qDebug("last queued line");
        if (tag == QLatin1String("fatal"))
            qFatal("the fatal line");
        else if (tag == QLatin1String("abort"))
            abort();
        else
            raise(signal);
        // Reached only if the signal did not end the process. The child would then exit normally,
        // and the parent rejects that as well.
        QFAIL("still alive");
    }

    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("logs")) && QDir().mkpath(dir.filePath("tmp")));
    QProcess child;
    QProcessEnvironment env = testEnv().processEnvironment();
    env.insert(QStringLiteral("QB_LOGWRITER_CRASH_DIR"), dir.filePath("logs"));
    // The child's own temporary home goes with this test's directory.
    env.insert(QStringLiteral("TMPDIR"), dir.filePath("tmp"));
    child.setProcessEnvironment(env);
    // QtTest takes "function:tag" as an argument and runs just that row, so the child crashes in
    // the same way the parent expects.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("crashWritesWhatIsQueued:") + tag});
    QVERIFY(child.waitForFinished(60000));
    // Reading empties the buffer, so the text is kept for both the failure message here and the
    // check at the end.
    const QByteArray errors = child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::CrashExit, (child.readAllStandardOutput() + errors).constData());
    // After a crash on Unix, QProcess gives the signal number as the exit code. The process must
    // therefore still die of the original signal once the log is written, and not of another one
    // or by a plain exit.
    QCOMPARE(child.exitCode(), signal);

    const QStringList logs = QDir(dir.filePath("logs")).entryList({"*.log"}, QDir::Files);
    QCOMPARE(logs.size(), 1);
    const QByteArray content = contentOf(dir.filePath("logs/" + logs.first()));
    // The child runs on the real clock, so date and time are matched as any two words.
    QString lines = QStringLiteral(R"(\S+ \S+ first queued line\r\n\S+ \S+ last queued line\r\n)");
    if (tag == QLatin1String("fatal"))
        lines += QStringLiteral(R"(\S+ \S+ the fatal line\r\n)");
    // Each once, in order, and nothing else.
    QVERIFY2(QRegularExpression("^" + lines + "$").match(QString::fromUtf8(content)).hasMatch(), content.constData());
    // The terminal copy ends with them too.
    QVERIFY2(QRegularExpression(lines + "$").match(QString::fromUtf8(errors)).hasMatch(), errors.constData());
}
#endif

QB_REGISTER_TEST(TestLogWriter)
#include "tst_logwriter.moc"
