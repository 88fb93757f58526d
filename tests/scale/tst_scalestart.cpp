// The scale at the agent's start: the stub when it is off, the start error
// of an unknown type and of a CAS scale that does not answer, and a CAS
// scale on a pseudo-terminal cable that then weighs through the started
// agent.
#include "app/quillbox.h"
#include "http/httpserver.h"
#include "inprocessagent.h"
#include "logcapture.h"
#include "ptypair.h"
#include "rawclient.h"
#include "scalesimulator.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Starts a whole agent in the test process with scale settings taken from a data row, then judges
// the start by its log line and by the errors it reports. A row with an error title ends there;
// the others go on to weigh through the agent. The cable has to be plugged and the settings synced
// before the agent is constructed, since the start happens during construction.
class TestScaleStart : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void started_data();
    void started();
};

void TestScaleStart::init()
{
    testEnv().clearSettings();
    bindInProcessAgent();
}

void TestScaleStart::started_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("cable");
    QTest::addColumn<QString>("line");
    // This column also picks the branch in started(): with a title, exactly one error with this
    // title and text is expected.
    QTest::addColumn<QString>("title"); // the start error's, empty: it starts
    QTest::addColumn<QString>("text");
    QTest::newRow("off") << false << 1 << false << "Создан обработчик-заглушка для торговых весов" << "" << "";
    QTest::newRow("unknown type") << true << 7 << false << "Выбран неизвестный тип весов." << "Ошибка инициализации весов."
                                  << "Неизвестный тип";
    QTest::newRow("CAS, no such port") << true << 1 << false << "Не удаётся подключиться к торговым весам CAS"
                                       << "Ошибка инициализации торговых весов"
                                       << "Не удаётся подключиться к торговым весам CAS";
    QTest::newRow("CAS on its cable") << true << 1 << true << "Подключён к торговым весам CAS через CAS COM, порт: " << ""
                                      << "";
}

void TestScaleStart::started()
{
    QFETCH(bool, enabled);
    QFETCH(int, type);
    QFETCH(bool, cable);
    QFETCH(QString, line);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QTemporaryDir dir;
    PtyPair pair(dir.path(), QStringLiteral("ttyScale"));
    ScaleSimulator scale;
    scale.setStable(0.732, 5.4, 3.95);
    if (cable) {
        // A missing socat skips the row only where tools are optional. Where they are required the
        // test goes on, and plug() reports the failure.
        if (!PtyPair::socatInstalled() && !TestEnv::toolsRequired())
            QSKIP("socat is not installed");
        QVERIFY2(pair.plug(), qPrintable(pair.error()));
        QVERIFY(scale.attach(pair.simulatorPath()));
    }
    testEnv().setSetting("scale/scale_enabled", enabled);
    testEnv().setSetting("scale/scale_type", type);
    // Written for rows without a cable too. There plug() was not called, so the "no such port" row
    // gets a path with nothing behind it.
    testEnv().setSetting("scale/port", pair.devicePath());
    QSettings().sync();
    Settings settings;

    LogCapture log;
    StartedAgent agent;
    QVERIFY2(log.contains(line), qPrintable(line));
    if (!title.isEmpty()) {
        QVERIFY(log.contains(QtCriticalMsg, line));
        QCOMPARE(agent.errors.count(), 1);
        QCOMPARE(agent.errors.first().at(0).toString(), title);
        QCOMPARE(agent.errors.first().at(1).toString(), text);
        return;
    }
    QVERIFY(agent.started());
    QVERIFY(log.contains(QtDebugMsg, "Создан обработчик запросов к торговым весам"));
    const QJsonObject reply = agent.ask("GET", "/api/scale/get");
    // The default of -1 keeps a reply without an error field from passing as 0. With the scale
    // off, the stub answers 100.
    QCOMPARE(reply.value("error").toInt(-1), enabled ? 0 : 100);
    if (cable) {
        QCOMPARE(reply.value("weight").toString(), QStringLiteral("0.732"));
        QCOMPARE(reply.value("stable").toBool(), true);
    }
}

QB_REGISTER_TEST(TestScaleStart)
#include "tst_scalestart.moc"
