// The failed-save monitor in its own thread: this shop's files replayed
// (stored, queued, gone), another shop's left alone, nothing touched without
// a session or a folder, and a file that holds no sale set aside once.
#include "inthread.h"
#include "logcapture.h"
#include "offline/failmonitor.h"
#include "offline/outcomehandler.h"
#include "offlinetill.h"
#include "settings/settings.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>

// The monitor lives in a thread of its own, so the tests reach it through queued calls and judge
// it by what is left on disk, in the two databases and in the log. init() removes the folder of
// failed saves and binds the till to a shop and a session. writeFile() then creates the folder
// with a sale file in it, and scanOnce() runs one pass and waits for its end.
class TestFailMonitor : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void thisShopsFilesAreReplayed();
    void nothingTouched_data();
    void nothingTouched();
    void fileWithoutSaleIsSetAside_data();
    void fileWithoutSaleIsSetAside();
    void noFolderNoPass();

private:
    QString writeFile(const QString &shop, const QByteArray &content, const QString &saleId = "1");
    bool scanOnce();

    OfflineTill *m_till = nullptr;
    // Built over m_till's queue and databases, so cleanup() ends it before m_till is deleted.
    std::unique_ptr<InThread<FailMonitor>> m_worker;
};

void TestFailMonitor::init()
{
    m_till = new OfflineTill;
    m_till->settings->quillbox()->setClientId("id5");
    m_till->settings->pos()->setLastSession("monitor-session");
    QDir(OutcomeHandler::failedRequestsDirectory()).removeRecursively();
    m_worker = std::make_unique<InThread<FailMonitor>>(m_till->queue.get(), m_till->dbs->set);
}

void TestFailMonitor::cleanup()
{
    m_worker.reset();
    QDir(OutcomeHandler::failedRequestsDirectory()).removeRecursively();
    delete m_till;
}

// Returns the path, or an empty string when the file could not be written whole. The shop stands
// only in the name, not in the content: shop 5 and sale 1 give a UUID's 32 hex digits followed by
// _1_5_1.json.
QString TestFailMonitor::writeFile(const QString &shop, const QByteArray &content, const QString &saleId)
{
    QDir().mkpath(OutcomeHandler::failedRequestsDirectory());
    const QString path = OutcomeHandler::failedRequestsDirectory() + "/" + QUuid::createUuid().toString(QUuid::Id128)
                         + "_1_" + shop + "_" + saleId + ".json";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

bool TestFailMonitor::scanOnce()
{
    // Counted as it happens, in the monitor's thread: a pass may well be
    // over before this thread starts waiting.
    std::atomic<int> scanned = 0;
    // The direct connection runs the lambda in the monitor's thread, hence the atomic. The lambda
    // refers to a local variable, so it must be disconnected before this function returns, or a
    // later pass would write to a variable that is gone.
    const auto counting = connect(m_worker->object, &FailMonitor::scanned, m_worker->object,
                                  [&scanned] { ++scanned; }, Qt::DirectConnection);
    QMetaObject::invokeMethod(m_worker->object, &FailMonitor::scan, Qt::QueuedConnection);
    const bool done = QTest::qWaitFor([&scanned] { return scanned > 0; }, 10000);
    disconnect(counting);
    return done;
}

void TestFailMonitor::thisShopsFilesAreReplayed()
{
    const QString first = writeFile("5", R"({"outcome":{"uid":"3.901","summ":"10.00"},"goods":[]})", "1");
    const QString second = writeFile("5", R"({"outcome":{"uid":"3.902","summ":"20.00"},"goods":[]})", "2");
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    LogCapture log;
    QVERIFY(scanOnce());
    QVERIFY(!QFile::exists(first) && !QFile::exists(second));
    QCOMPARE(m_till->dbs->count(m_till->dbs->reference(), "outcomes", "session = 'monitor-session'"), 2);
    QCOMPARE(m_till->dbs->count(m_till->dbs->queue(), "events_queue", "object_uid IN ('3.901', '3.902')"), 2);
    // The session is logged as its length, 15 for "monitor-session", not as its text.
    QVERIFY(log.contains("Выгружаю продажи из файла для 5; session: 15"));
    // A second pass finds nothing more to do: each sale queued once.
    QVERIFY(scanOnce());
    QCOMPARE(m_till->dbs->count(m_till->dbs->queue(), "events_queue"), 2);
}

void TestFailMonitor::nothingTouched_data()
{
    QTest::addColumn<QString>("shop");
    QTest::addColumn<QString>("session");
    QTest::newRow("another shop's file") << "6" << "monitor-session";
    QTest::newRow("no session") << "5" << "";
}

void TestFailMonitor::nothingTouched()
{
    QFETCH(QString, shop);
    QFETCH(QString, session);
    // Changed after the monitor was built: the pass goes by the session of the moment.
    m_till->settings->pos()->setLastSession(session);
    const QString path = writeFile(shop, R"({"outcome":{"uid":"3.903"}})");
    QVERIFY(scanOnce());
    QVERIFY(QFile::exists(path));
    QCOMPARE(m_till->dbs->count(m_till->dbs->reference(), "outcomes"), 0);
    QCOMPARE(m_till->dbs->count(m_till->dbs->queue(), "events_queue"), 0);
}

void TestFailMonitor::fileWithoutSaleIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("{\"outcome\": {\"uid\":");
    QTest::newRow("no outcome object") << QByteArray(R"({"outcome":"3.904"})");
}

void TestFailMonitor::fileWithoutSaleIsSetAside()
{
    QFETCH(QByteArray, content);
    const QString path = writeFile("5", content);
    const QString aside = FailMonitor::rejectedDirectory() + "/" + QFileInfo(path).fileName();
    {
        // This capture ends with the block, so the second pass is judged by its own log lines
        // alone.
        LogCapture log;
        QVERIFY(scanOnce());
        QVERIFY(!QFile::exists(path));
        QVERIFY(QFile::exists(aside));
        QVERIFY(log.contains("Файл без продажи отложен, повторяться не будет: " + aside));
    }
    // Kept as it was, and not looked at again.
    QFile kept(aside);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
    LogCapture again;
    QVERIFY(scanOnce());
    // The line logged for a request without a sale; its absence shows that the file was not tried
    // again from its new folder.
    QVERIFY(!again.contains("JSON-запрос не содержит объект outcome"));
    QVERIFY(QFile::exists(aside));
}

void TestFailMonitor::noFolderNoPass()
{
    LogCapture log;
    // This pass is awaited with settle() and not by its scanned signal, so the test does not
    // depend on a pass without a folder emitting one.
    QMetaObject::invokeMethod(m_worker->object, &FailMonitor::scan, Qt::QueuedConnection);
    QVERIFY(m_worker->settle());
    QVERIFY(log.contains("Сканирую папку со сбоями при сохранении документов"));
    QVERIFY(!log.contains("Выгружаю продажи из файла"));
    // Looking for files must not create the folder that init() removed.
    QVERIFY(!QDir(OutcomeHandler::failedRequestsDirectory()).exists());
}

QB_REGISTER_TEST(TestFailMonitor)
#include "tst_failmonitor.moc"
