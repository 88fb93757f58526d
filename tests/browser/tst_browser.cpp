// A real browser through the real agent: headless Chromium loads a page with
// scripts, a style sheet and an image that the agent fetches from the fake
// backend, and the page itself reports whether everything arrived; and a
// front-end shell cached while the backend is up loads again from the cache
// once the backend is gone.
#include "agentprocess.h"
#include "fakebackend.h"
#include "rawclient.h"
#include "roadagent.h"
#include "samplepage.h"
#include "sampleshell.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestBrowser : public QObject
{
    Q_OBJECT
private slots:
    void pageLoadsThroughTheAgent();
    void shellFromTheCacheWhenOffline();

private:
    // The page's DOM after headless Chromium has loaded it with a fresh
    // profile (no browser cache); empty when Chromium is not installed.
    QString dumpDom(const QString &url);
};

namespace {
QString chromiumOrSkipReason(QString *reason)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        *reason = QStringLiteral("chromium is not installed (scripts/setup.sh installs it)");
    return chromium;
}
} // namespace

#define REQUIRE_CHROMIUM()                                                                                            \
    do {                                                                                                              \
        QString why;                                                                                                  \
        if (chromiumOrSkipReason(&why).isEmpty()) {                                                                   \
            if (TestEnv::toolsRequired())                                                                             \
                QFAIL(qPrintable(why));                                                                               \
            QSKIP(qPrintable(why));                                                                                   \
        }                                                                                                             \
    } while (false)

QString TestBrowser::dumpDom(const QString &url)
{
    QString why;
    const QString chromium = chromiumOrSkipReason(&why);
    QTemporaryDir profile;
    QProcess browser;
    browser.setProcessChannelMode(QProcess::SeparateChannels);
    browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--user-data-dir=" + profile.path(), "--virtual-time-budget=10000", "--dump-dom", url});
    if (!browser.waitForStarted(20000))
        return {};
    // The fake backend lives in this process: keep serving while the browser works.
    if (!QTest::qWaitFor([&browser] { return browser.state() == QProcess::NotRunning; }, 90000)) {
        // What it has written so far is what the test gets to see.
        browser.kill();
        browser.waitForFinished(5000);
    }
    return QString::fromUtf8(browser.readAllStandardOutput()) + "\n--- stderr:\n"
           + QString::fromUtf8(browser.readAllStandardError()).right(1500);
}

void TestBrowser::pageLoadsThroughTheAgent()
{
    REQUIRE_CHROMIUM();
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));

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

void TestBrowser::shellFromTheCacheWhenOffline()
{
    REQUIRE_CHROMIUM();
    FakeBackend backend;
    QVERIFY(backend.start());
    const SampleShell shell = addSampleShell(backend);
    // The backend announces its static files; the agent stores them at its
    // first connection.
    const QJsonObject config{{"static_version", "shell-1"}, {"static", QJsonArray::fromStringList(shell.staticFiles)}};
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, QJsonDocument(config).toJson()});

    const quint16 port = freeLoopbackPort();
    testEnv().clearSettings();
    bindAgent(port, backend.hostAndPort());
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));
    QVERIFY2(agent.waitForOutput("Static updated"), qPrintable(agent.output().right(3000)));
    const QString url = QStringLiteral("http://127.0.0.1:%1%2?shop=id5").arg(port).arg(shell.page);

    // Online: everything through the agent from the backend; the script
    // nobody has is the backend's 404.
    const QString online = dumpDom(url);
    QVERIFY2(online.contains("<pre id=\"result\">SHELL:ok;missing=404</pre>"), qPrintable(online.right(2500)));

    // The backend goes away (its connections cut); once the checker has
    // seen it, the same page loads from the cache, and the script that was
    // never cached gets the page that reloads itself.
    backend.down();
    QVERIFY2(agent.waitForOutput("Связь с сервером потеряна"), qPrintable(agent.output().right(2000)));
    backend.clearRequests();
    const QString offline = dumpDom(url);
    QVERIFY2(offline.contains("<pre id=\"result\">SHELL:ok;missing=502:reload</pre>"),
             qPrintable(offline.right(2500) + "\n--- agent:\n" + agent.output().right(3000)));
    QVERIFY(backend.requests().isEmpty());
    agent.terminate();
}

QB_REGISTER_TEST(TestBrowser)
#include "tst_browser.moc"
