// The customer display at the agent's start: the stub when it is off, the
// start error when its port cannot be opened, and a display opened on a
// pseudo-terminal cable that then answers through the started agent.
#include "app/quillbox.h"
#include "displaysimulator.h"
#include "http/httpserver.h"
#include "inprocessagent.h"
#include "logcapture.h"
#include "ptypair.h"
#include "rawclient.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Starts the agent in this process with settings written beforehand, and judges the start by its
// log lines, by the errors it reports and by the answer to a print request.
class TestDisplayStart : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void started_data();
    void started();
};

void TestDisplayStart::init()
{
    testEnv().clearSettings();
    bindInProcessAgent();
}

void TestDisplayStart::started_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("cable");
    QTest::addColumn<QString>("line");
    QTest::newRow("off") << false << false << "Создан обработчик-заглушка для дисплея покупателя";
    QTest::newRow("no such port") << true << false << "Не удаётся подключиться к дисплею покупателя";
    // Ends before the port's name, because the path lies in a temporary directory and differs from
    // run to run.
    QTest::newRow("on its cable") << true << true << "Подключён к дисплею покупателя через PinnacleCd7x, порт: ";
}

void TestDisplayStart::started()
{
    QFETCH(bool, enabled);
    QFETCH(bool, cable);
    QFETCH(QString, line);
    QTemporaryDir dir;
    PtyPair pair(dir.path(), QStringLiteral("ttyDisplay"));
    DisplaySimulator display;
    if (cable) {
        // When the tools are required this does not skip, and the missing socat then shows up as a
        // failed plug() below.
        if (!PtyPair::socatInstalled() && !TestEnv::toolsRequired())
            QSKIP("socat is not installed");
        QVERIFY2(pair.plug(), qPrintable(pair.error()));
        QVERIFY(display.attach(pair.simulatorPath()));
    }
    testEnv().setSetting("customer_display/customer_display_enabled", enabled);
    // In the row without a cable this path has nothing behind it, as the pair was never plugged,
    // and that is what makes the opening fail.
    testEnv().setSetting("customer_display/port_name", pair.devicePath());
    // Written out before the settings are read and the agent is started.
    QSettings().sync();
    Settings settings;

    // Has to exist before the agent, since the lines looked for are written during its start.
    LogCapture log;
    StartedAgent agent;
    QVERIFY2(log.contains(line), qPrintable(line));
    if (enabled && !cable) {
        QVERIFY(log.contains(QtCriticalMsg, line));
        QCOMPARE(agent.errors.count(), 1);
        QCOMPARE(agent.errors.first().at(0).toString(), QStringLiteral("Ошибка инициализации дисплея покупателя"));
        QCOMPARE(agent.errors.first().at(1).toString(), line);
        // The start has failed here, so there is no running agent to ask.
        return;
    }
    QVERIFY(agent.started());
    QVERIFY(log.contains(QtDebugMsg, "Создан обработчик запросов к дисплею покупателя"));
    const QJsonObject reply = agent.ask("GET", "/api/display/customer/print?msg=OK");
    // The stub answers 100, the opened display 0.
    QCOMPARE(reply.value("error").toInt(-1), enabled ? 0 : 100);
    // Polled, because the text may reach the simulator later than the reply reaches the test.
    if (cable)
        QTRY_COMPARE(display.screen().value(0), QStringLiteral("OK"));
}

QB_REGISTER_TEST(TestDisplayStart)
#include "tst_displaystart.moc"
