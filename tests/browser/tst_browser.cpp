// A real browser through the real agent: headless Chromium loads a page with
// scripts, a style sheet and an image that the agent fetches from the fake
// backend, and the page itself reports whether everything arrived.
#include "agentprocess.h"
#include "fakebackend.h"
#include "rawclient.h"
#include "samplepage.h"
#include "testenv.h"
#include "testmain.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestBrowser : public QObject
{
    Q_OBJECT
private slots:
    void pageLoadsThroughTheAgent();
};

void TestBrowser::pageLoadsThroughTheAgent()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/setup.sh installs it)");

    FakeBackend backend;
    QVERIFY(backend.start());
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, "{}"});
    const QString page = addSamplePage(backend);

    const quint16 port = freeLoopbackPort();
    testEnv().setSetting("quillbox/client_id", "id12");
    testEnv().setSetting("quillbox/pos_id", "3");
    testEnv().setSetting("http_server/address", "127.0.0.1");
    testEnv().setSetting("http_server/port", port);
    testEnv().setSetting("app_server/scheme", "http");
    testEnv().setSetting("app_server/host", backend.hostAndPort());

    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));

    QTemporaryDir profile;
    QProcess browser;
    browser.setProcessChannelMode(QProcess::SeparateChannels);
    browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--user-data-dir=" + profile.path(), "--virtual-time-budget=10000", "--dump-dom",
                             QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(page)});
    QVERIFY(browser.waitForStarted(20000));
    // The fake backend lives in this process: keep serving while the browser works.
    QTRY_VERIFY_WITH_TIMEOUT(browser.state() == QProcess::NotRunning, 90000);
    const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
    QVERIFY2(dom.contains("<pre id=\"result\">RESULT:ok</pre>"),
             qPrintable(dom.right(1500) + "\n--- stderr:\n" + QString::fromUtf8(browser.readAllStandardError()).right(1500)));

    // Every file went through the agent to the backend.
    for (const char *path : {"/page.html", "/static/app1.js", "/static/app2.js", "/static/app3.js", "/static/style.css",
                             "/static/pixel.png"})
        QVERIFY2(!backend.requestsTo(QString::fromLatin1(path)).isEmpty(), path);
    agent.terminate();
}

QB_REGISTER_TEST(TestBrowser)
#include "tst_browser.moc"
