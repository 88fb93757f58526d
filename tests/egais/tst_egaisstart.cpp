// The EGAIS loop at the agent's start: off, it says so; on, it is started in
// its own thread with the shop's account and logs in to the backend, and a
// refused login reaches the tray.
#include "fakeegaisbackend.h"
#include "inprocessagent.h"
#include "logcapture.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QSettings>
#include <QtTest>

class TestEgaisStart : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void off();
    void onLogsIn_data();
    void onLogsIn();
};

void TestEgaisStart::init()
{
    testEnv().clearSettings();
    bindInProcessAgent();
}

void TestEgaisStart::off()
{
    QSettings().sync();
    Settings settings;
    // The capture starts before the agent, since the messages looked for are written while it
    // starts.
    LogCapture log;
    StartedAgent agent;
    QVERIFY(agent.started());
    QVERIFY(log.contains(QtDebugMsg, "Модуль ЕГАИС отключён"));
    QVERIFY(!log.contains("Запущен модуль ЕГАИС"));
}

// A 200 login must leave the tray quiet, a 401 must raise a notice.
void TestEgaisStart::onLogsIn_data()
{
    QTest::addColumn<int>("loginStatus");
    QTest::addColumn<bool>("trayNotice");
    QTest::newRow("accepted") << 200 << false;
    QTest::newRow("password changed") << 401 << true;
}

void TestEgaisStart::onLogsIn()
{
    QFETCH(int, loginStatus);
    QFETCH(bool, trayNotice);
    FakeEgaisBackend backend;
    QVERIFY(backend.start());
    if (loginStatus != 200)
        backend.setLoginReply({loginStatus, {}, "{}"});
    testEnv().setSetting("app_server/host", QStringLiteral("127.0.0.1:%1").arg(backend.url().port()));
    testEnv().setSetting("egais/enabled", true);
    testEnv().setSetting("egais/utm_address", "http://127.0.0.1:1");
    // The values are written out before Settings and the agent are created, so both start from
    // them.
    QSettings().sync();
    Settings settings;
    settings.quillbox()->setLogin(QStringLiteral("shop@demo"));
    settings.quillbox()->setPassword(QStringLiteral("s3cret-egais"));
    // The account has to be stored before the agent starts, because the EGAIS loop logs in with
    // it.
    settings.quillbox()->sync();

    LogCapture log;
    StartedAgent agent;
    QVERIFY(agent.started());
    QVERIFY(log.contains(QtInfoMsg, "Запущен модуль ЕГАИС"));
    QVERIFY(log.contains(QtDebugMsg, "Логин: shop@demo"));
    QVERIFY(log.contains(QtDebugMsg, "ЕГАИС Pos ID: 3"));
    // The login comes from the loop's own thread, so it is waited for. At least one is asked for,
    // as a refused login may be tried again.
    QTRY_VERIFY_WITH_TIMEOUT(backend.logins() >= 1, 20000);
    // Searches the tray messages received so far by their first argument, the title. QTRY_VERIFY
    // calls it again until the notice appears.
    auto noticed = [&agent] {
        for (const QList<QVariant> &message : agent.tray) {
            if (message.at(0).toString() == QStringLiteral("Ошибка авторизации"))
                return true;
        }
        return false;
    };
    if (trayNotice)
        QTRY_VERIFY(noticed());
    else
        QVERIFY(!noticed());
    // The login may appear in the log, the password must not, whether the login was accepted or
    // refused.
    QVERIFY(!log.contains("s3cret-egais"));
}

QB_REGISTER_TEST(TestEgaisStart)
#include "tst_egaisstart.moc"
