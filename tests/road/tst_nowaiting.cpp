// One request never waits for another, on the real agent: the status page
// while the register prints, a register command while a long upload pass
// runs, and an orderly exit whatever is in flight.
#include "agentprocess.h"
#include "fakebackend.h"
#include "rawclient.h"
#include "roadagent.h"
#include "spin.h"
#include "testenv.h"
#include "testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

namespace {
const char *SalePath = "/id5/store/outcomeeditnull.php";

int pendingEventsOnDisk()
{
    int pending = -1;
    {
        QSqlDatabase queue = QSqlDatabase::addDatabase("QSQLITE", "nowaiting-queue");
        queue.setDatabaseName(agentDataDirectory() + "/queue.db");
        if (queue.open()) {
            QSqlQuery q(queue);
            if (q.exec("SELECT count(*) FROM events_queue WHERE uploaded = 0;") && q.first())
                pending = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase("nowaiting-queue");
    return pending;
}
} // namespace

class TestNoWaiting : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void statusWhileTheRegisterPrints();
    void registerNotHeldBackByUploadPass();
    void sigtermDuringUploadPass();
    void sigtermDuringPrint();
    void statusWhileAnotherProgramHoldsADatabase();
};

void TestNoWaiting::init()
{
    testEnv().clearSettings();
    QDir(testEnv().home() + "/.cache").removeRecursively();
}

void TestNoWaiting::statusWhileTheRegisterPrints()
{
    const quint16 port = freeLoopbackPort();
    bindAgent(port, QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()), true);
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));

    // An X report holds the emulated register for 5 seconds.
    RawClient report(port);
    report.send(printerPost("x-report"));
    QVERIFY(agent.waitForOutput("TestCRM: xReport()"));
    QElapsedTimer clock;
    clock.start();
    const QJsonObject status = agentStatus(port);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(status.value("app_version").isString());
    // The status was answered while the report was still in the register.
    QVERIFY(report.received().isEmpty());
    QVERIFY(!report.isClosed());
    qInfo("status answered in %lld ms while the register printed", elapsed);
    QVERIFY(report.readReply(15000).startsWith("HTTP/1.1 200 "));
    agent.terminate();
}

void TestNoWaiting::registerNotHeldBackByUploadPass()
{
    FakeBackend backend;
    QVERIFY(backend.start());
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, "{}"});
    backend.route("POST", SalePath, {200, {}, "{}", 300});
    backend.down();

    const quint16 port = freeLoopbackPort();
    bindAgent(port, backend.hostAndPort(), true);
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));
    QVERIFY(agent.waitForOutput("Связь с сервером потеряна"));
    const int sales = 12;
    for (int i = 0; i < sales; ++i)
        QVERIFY(rawExchange(port, salePost(QStringLiteral("3.%1").arg(500 + i))).startsWith("HTTP/1.1 200 "));

    // The report starts, then the backend comes back and a pass of twelve
    // uploads (each 0.3 s plus the 1 s pause) starts while it prints.
    RawClient report(port);
    report.send(printerPost("x-report"));
    QVERIFY(agent.waitForOutput("TestCRM: xReport()"));
    QVERIFY(backend.up());
    QVERIFY(spinUntil([&] { return !backend.requestsTo(SalePath).isEmpty(); }, 10000));

    // The report comes back after its own 5 seconds, with the pass still
    // under way.
    QVERIFY(report.readReply(15000).startsWith("HTTP/1.1 200 "));
    const int uploadedMeanwhile = backend.requestsTo(SalePath).size();
    qInfo("%d of %d sales uploaded when the report was answered", uploadedMeanwhile, sales);
    QVERIFY(uploadedMeanwhile < sales);
    QVERIFY(agentStatus(port).value("not_uploaded_events").toInt() > 0);
    agent.terminate();
}

void TestNoWaiting::sigtermDuringUploadPass()
{
    FakeBackend backend;
    QVERIFY(backend.start());
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, "{}"});
    backend.route("POST", SalePath, {200, {}, {}, 0, false, true}); // never answers

    const quint16 port = freeLoopbackPort();
    bindAgent(port, backend.hostAndPort());
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));
    QVERIFY(agent.waitForOutput("Связь с сервером установлена"));
    QVERIFY(rawExchange(port, salePost("3.77")).startsWith("HTTP/1.1 200 "));
    QVERIFY(spinUntil([&] { return !backend.requestsTo(SalePath).isEmpty(); }, 15000));

    // The upload hangs on the backend; the service stop still ends the agent.
    QVERIFY2(agent.terminateAndWait(5000), qPrintable(agent.output().right(2000)));
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
    QVERIFY(agent.output().contains("Выход из приложения"));
    // The sale whose upload was cut off stays queued for the next start.
    QCOMPARE(pendingEventsOnDisk(), 1);
}

void TestNoWaiting::sigtermDuringPrint()
{
    const quint16 port = freeLoopbackPort();
    bindAgent(port, QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()), true);
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));
    RawClient xReport(port);
    xReport.send(printerPost("x-report"));
    QVERIFY(agent.waitForOutput("TestCRM: xReport()"));
    RawClient zReport(port); // waits its turn behind the X report
    zReport.send(printerPost("z-report"));
    QVERIFY(agent.waitForOutput("/api/printer/z-report"));

    // Stopped in the middle of the emulator's 5-second report: the register
    // ends it early, closes in its own thread, and the agent is gone well
    // before the report would have finished.
    QVERIFY2(agent.terminateAndWait(4000), qPrintable(agent.output().right(2000)));
    QCOMPARE(agent.exitCode(), 0);
    const QString output = agent.output();
    QVERIFY(output.contains("TestCRM: close()"));
    QVERIFY(output.indexOf("TestCRM: close()") < output.indexOf("Выход из приложения"));
    // The waiting Z report never reached the register.
    QVERIFY(!output.contains("Печатаю z-отчет"));
}


void TestNoWaiting::statusWhileAnotherProgramHoldsADatabase()
{
    const quint16 port = freeLoopbackPort();
    bindAgent(port, QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));
    QVERIFY(agent.waitForOutput("Максимальное время работы обработчика"));

    // Another program writes to reference.db and keeps its transaction open.
    QProcess locker;
    locker.start(QStringLiteral(QB_DBLOCKER), {agentDataDirectory() + "/reference.db", "4000"});
    QVERIFY(locker.waitForStarted());
    // Its line may come in pieces on a busy machine: read up to its end.
    QByteArray lockerSaid;
    QVERIFY(spinUntil(
        [&] {
            if (locker.waitForReadyRead(50))
                lockerSaid += locker.readAllStandardOutput();
            return lockerSaid.contains('\n') || locker.state() != QProcess::Running;
        },
        10000));
    QCOMPARE(lockerSaid, QByteArray("locked\n"));

    // A sale needs that file: it waits, without holding up anything else.
    RawClient sale(port);
    sale.send(salePost("3.77"));
    QVERIFY(agent.waitForOutput("БД занята, запрос ожидает:"));
    QElapsedTimer clock;
    clock.start();
    const QJsonObject status = agentStatus(port);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(status.value("app_version").isString());
    QVERIFY(sale.received().isEmpty());
    QCOMPARE(locker.state(), QProcess::Running);
    qInfo("status answered in %lld ms while another program held reference.db", elapsed);

    // Once the file is free the sale is stored, once, and queued.
    const QByteArray reply = sale.readReply(15000);
    QVERIFY2(reply.startsWith("HTTP/1.1 200 "), reply.constData());
    // It may have ended while the reply was read (waitForFinished() is
    // false for a process already seen to end).
    QVERIFY(locker.state() == QProcess::NotRunning || locker.waitForFinished(10000));
    QCOMPARE(locker.exitCode(), 0);
    QCOMPARE(pendingEventsOnDisk(), 1);
    agent.terminate();
    {
        QSqlDatabase reference = QSqlDatabase::addDatabase("QSQLITE", "nowaiting-reference");
        reference.setDatabaseName(agentDataDirectory() + "/reference.db");
        QVERIFY(reference.open());
        QSqlQuery q(reference);
        QVERIFY(q.exec("SELECT count(*) FROM outcomes WHERE uid = '3.77';") && q.first());
        QCOMPARE(q.value(0).toInt(), 1);
    }
    QSqlDatabase::removeDatabase("nowaiting-reference");
}

QB_REGISTER_TEST(TestNoWaiting)
#include "tst_nowaiting.moc"
