// Who may drive the till, on the real agent: the origin guard in front of
// every request that changes state or drives a device, the loopback default
// of the listen address, and files readable by the agent's user only.
#include "agentprocess.h"
#include "fakebackend.h"
#include "rawclient.h"
#include "roadagent.h"
#include "testenv.h"
#include "testmain.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

namespace {
using Headers = QList<QPair<QByteArray, QByteArray>>;

QByteArray requestWith(const QByteArray &method, const QByteArray &path, const Headers &headers,
                       const QByteArray &body = QByteArray())
{
    QByteArray raw = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &h : headers)
        raw += h.first + ": " + h.second + "\r\n";
    return raw + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// True when neither the group nor others have a single permission bit: 0600 and 0700 pass, 0640
// fails on the group's read bit.
bool isPrivate(const QFileInfo &info)
{
    const QFile::Permissions open = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return !(info.permissions() & open);
}

// Every entry below `root` that others could read; empty when none.
QStringList openEntries(const QString &root)
{
    QStringList open;
    // The iterator below yields only what lies under the root, so the root itself is checked
    // apart.
    if (!isPrivate(QFileInfo(root)))
        open << root;
    // Without Hidden a dot file left open would go unnoticed; NoDotAndDotDot keeps the folder
    // above the root out of the walk.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!isPrivate(it.fileInfo()))
            open << it.filePath();
    }
    return open;
}
} // namespace

// One fake backend and one agent process serve all the cases. Qt Test runs the slots in the order
// of their declaration, and filesPrivateAndLoopbackByDefault() has to stay last: it ends the
// shared agent and starts another on the same port.
class TestLocalAccess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void guard_data();
    void guard();
    void hostNamesThisAgent_data();
    void hostNamesThisAgent();
    void refusedWriteChangesNothing();
    void filesPrivateAndLoopbackByDefault();

private:
    // Set in initTestCase(), which runs before the data functions, so the tables can build their
    // rows from the port and the backend's address.
    FakeBackend *m_backend = nullptr;
    AgentProcess *m_agent = nullptr;
    quint16 m_port = 0;
};

void TestLocalAccess::initTestCase()
{
    testEnv().clearSettings();
    QDir(testEnv().home() + "/.cache").removeRecursively();
    m_backend = new FakeBackend;
    QVERIFY(m_backend->start());
    // The backend, its route and the settings are in place before the agent process starts, so it
    // finds them from its first look.
    m_backend->route("GET", "/quillbox_common/dedovo/off/config", {200, {}, "{}"});
    m_port = freeLoopbackPort();
    bindAgent(m_port, m_backend->hostAndPort(), true);
    // The capital in "Kassa-2" matters: hostNamesThisAgent() asks for "kassa-2" and so covers a
    // comparison that ignores case.
    testEnv().setSetting("http_server/allowed_hosts", QStringList{"till.shop.lan", "Kassa-2"});
    m_agent = new AgentProcess(testEnv().processEnvironment());
    m_agent->start();
    QVERIFY2(m_agent->waitForPort(m_port), qPrintable(m_agent->output().right(2000)));
}

void TestLocalAccess::cleanupTestCase()
{
    // Qt Test calls this even when initTestCase() failed halfway, so the agent may still be null.
    // It goes before the backend it talks to.
    if (m_agent)
        m_agent->terminate();
    delete m_agent;
    delete m_backend;
    // The next test class of this executable starts from a fresh agent.
    QDir(testEnv().home() + "/.cache").removeRecursively();
    testEnv().clearSettings();
}

void TestLocalAccess::guard_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<int>("status");

    const QByteArray settings = "/api/settings";
    const QByteArray options = "/api/printer/set_crm_options";
    const QByteArray agent = "http://127.0.0.1:" + QByteArray::number(m_port);
    const QByteArray backend = "http://" + m_backend->hostAndPort().toUtf8();
    // No Origin, Referer or Sec-Fetch-Site means no sign of a foreign page, and the request is
    // expected to pass.
    QTest::newRow("settings write, no origin") << QByteArray("POST") << settings << Headers{} << 200;
    QTest::newRow("settings write, foreign origin")
        << QByteArray("POST") << settings << Headers{{"Origin", "http://evil.example"}} << 403;
    // Same path and origin as the row above, but a read: the method makes the difference between
    // 200 and 403.
    QTest::newRow("settings read, foreign origin")
        << QByteArray("GET") << settings << Headers{{"Origin", "http://evil.example"}} << 200;
    QTest::newRow("register command, foreign origin")
        << QByteArray("POST") << options << Headers{{"Origin", "http://evil.example"}} << 403;
    QTest::newRow("register command, no origin") << QByteArray("POST") << options << Headers{} << 200;
    QTest::newRow("register command, agent's page")
        << QByteArray("POST") << options << Headers{{"Origin", agent}} << 200;
    QTest::newRow("register command, localhost page")
        << QByteArray("POST") << options << Headers{{"Origin", "http://localhost:" + QByteArray::number(m_port)}} << 200;
    QTest::newRow("register command, backend's page")
        << QByteArray("POST") << options << Headers{{"Origin", backend}} << 200;
    QTest::newRow("register command, loopback on another port")
        << QByteArray("POST") << options << Headers{{"Origin", "http://127.0.0.1:9"}} << 403;
    // Browsers send the word null for pages without an origin of their own, such as sandboxed
    // frames. It has to count as foreign, not as a missing header.
    QTest::newRow("register command, opaque origin")
        << QByteArray("POST") << options << Headers{{"Origin", "null"}} << 403;
    // Without an Origin the Referer is judged, and by its origin part only: the agent's own
    // referer in the next row has a long path and passes.
    QTest::newRow("register command, foreign referer")
        << QByteArray("POST") << options << Headers{{"Referer", "http://evil.example/page.html"}} << 403;
    QTest::newRow("register command, agent's referer")
        << QByteArray("POST") << options << Headers{{"Referer", agent + "/id5/addons/rorero_varori/3/home.php"}} << 200;
    // A GET that drives the printer is guarded like a POST. An image tag with its referrer
    // suppressed sends neither Origin nor Referer, so this mark is the only sign left.
    QTest::newRow("image without referrer from another site")
        << QByteArray("GET") << QByteArray("/api/printer/z-report") << Headers{{"Sec-Fetch-Site", "cross-site"}} << 403;
    // A site does not include the port, so another local server's page carries this mark too; it
    // must not count as same-origin.
    QTest::newRow("same-site page on another port")
        << QByteArray("POST") << options << Headers{{"Sec-Fetch-Site", "same-site"}} << 403;
    QTest::newRow("same-origin mark") << QByteArray("POST") << options << Headers{{"Sec-Fetch-Site", "same-origin"}} << 200;
    // To the browser the backend's page is another site. Its accepted Origin has to outweigh the
    // mark, or the page could not drive the till.
    QTest::newRow("backend page, marked cross-site")
        << QByteArray("POST") << options << Headers{{"Origin", backend}, {"Sec-Fetch-Site", "cross-site"}} << 200;
    QTest::newRow("status, foreign origin")
        << QByteArray("GET") << QByteArray("/api/printer/status") << Headers{{"Origin", "http://evil.example"}} << 200;
    // The guard has to cover the pages' own paths as well, not just those under /api.
    QTest::newRow("sale, foreign origin") << QByteArray("POST") << QByteArray("/id5/store/outcomeeditnull.php")
                                          << Headers{{"Origin", "http://evil.example"}} << 403;
}

void TestLocalAccess::guard()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(Headers, headers);
    QFETCH(int, status);
    // An empty set of values is a valid write that changes nothing, so the accepted rows leave the
    // settings as they were for the rows after them.
    const QByteArray body = path == "/api/settings" ? QByteArray(R"({"action":"set_value","values":{}})") : QByteArray("{}");
    const RawReply reply = parseReply(rawExchange(m_port, requestWith(method, path, headers, body), 20000));
    QCOMPARE(reply.status, status);
    // A refusal has to show on both sides, in the answer and in the agent's output; the latter may
    // arrive after the reply, hence the wait.
    if (status == 403) {
        QVERIFY(QString::fromUtf8(reply.body).contains("Запрос отклонён"));
        QVERIFY(m_agent->waitForOutput("Запрос с чужой страницы отклонён"));
    }
}

void TestLocalAccess::hostNamesThisAgent_data()
{
    // A page on a foreign name re-pointed at 127.0.0.1 (DNS rebinding) is
    // "same-origin" to the browser: no Origin, no Referer, its own name in
    // the Host. Every request of it is refused, reads too.
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    const QByteArray port = ":" + QByteArray::number(m_port);
    const QByteArray status = "/quillbox_common/dedovo/off/status";
    const QByteArray report = "/api/printer/x-report";
    const QByteArray buyers = "/id5/data/clients.php";
    QTest::newRow("rebound name, report") << "evil.example" + port << report << 421;
    QTest::newRow("rebound name, status") << "evil.example" + port << status << 421;
    QTest::newRow("rebound name, buyers") << "evil.example" + port << buyers << 421;
    QTest::newRow("rebound name without port") << QByteArray("evil.example") << status << 421;
    // Ends in the listed "till.shop.lan": comparing only the end of the name would let it in.
    QTest::newRow("a name ending like an allowed one") << "evil.till.shop.lan" + port << status << 421;
    // The counterpart at the other end: comparing only the beginning would take this for
    // localhost.
    QTest::newRow("localhost inside a foreign name") << "localhost.evil.example" + port << status << 421;
    // What precedes the @ is user info and the host is evil.example; reading only the part before
    // it would find localhost.
    QTest::newRow("user info in the host") << "localhost@evil.example" + port << status << 421;
    QTest::newRow("localhost") << "localhost" + port << status << 200;
    QTest::newRow("LOCALHOST") << "LOCALHOST" + port << status << 200;
    QTest::newRow("loopback literal") << "127.0.0.1" + port << QByteArray("/api/printer/status") << 200;
    QTest::newRow("IPv6 loopback") << "[::1]" + port << status << 200;
    // An address literal cannot be re-pointed through DNS, so it passes without being listed. Only
    // the header names this address; nothing here listens on it.
    QTest::newRow("the till's network address") << "192.168.1.50" + port << status << 200;
    QTest::newRow("a listed name") << "till.shop.lan" + port << status << 200;
    QTest::newRow("a listed name, other case") << "kassa-2" + port << status << 200;
}

void TestLocalAccess::hostNamesThisAgent()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    const QByteArray method = path.startsWith("/api/printer/") ? "POST" : "GET";
    // Written out because requestWith() fixes the Host. The same-origin mark is what a browser
    // sends after a rebinding, so only the Host can give the request away.
    const QByteArray raw = method + " " + path + " HTTP/1.1\r\nHost: " + host
                           + "\r\nSec-Fetch-Site: same-origin\r\nContent-Length: 0\r\n\r\n";
    const RawReply reply = parseReply(rawExchange(m_port, raw, 30000));
    QCOMPARE(reply.status, status);
    // 421 tells a refused host from the 403 of the origin guard.
    if (status == 421) {
        QVERIFY(QString::fromUtf8(reply.body).contains("Запрос отклонён"));
        // The line quotes the Host as it was sent, port included, which ties it to this row's
        // host.
        QVERIFY(m_agent->waitForOutput("Запрос с чужой страницы отклонён: Host: " + QString::fromUtf8(host)));
    }
}

void TestLocalAccess::refusedWriteChangesNothing()
{
    // A foreign page that tries to point the agent at another backend (to
    // collect the next cashier's session) and to print a report.
    const QByteArray hijack = R"({"action":"set_value","values":{"backend/host":"evil.example"}})";
    QCOMPARE(parseReply(rawExchange(m_port, requestWith("POST", "/api/settings", {{"Origin", "http://evil.example"}}, hijack)))
                 .status,
             403);
    QCOMPARE(parseReply(rawExchange(m_port, requestWith("POST", "/api/printer/x-report", {{"Origin", "http://evil.example"}})))
                 .status,
             403);
    QSettings stored(testEnv().settingsFile(), QSettings::IniFormat);
    QCOMPARE(stored.value("app_server/host").toString(), m_backend->hostAndPort());
    // Means something only together with the last line of this test, which finds the same text
    // after a permitted report. Without that, a reworded log line would let this check pass for
    // nothing.
    QVERIFY(!m_agent->output().contains("Печатаю x-отчет"));
    // The same report asked for by the till itself prints.
    QCOMPARE(parseReply(rawExchange(m_port, requestWith("POST", "/api/printer/x-report", {}), 30000)).status, 200);
    QVERIFY(m_agent->output().contains("Печатаю x-отчет"));
}

void TestLocalAccess::filesPrivateAndLoopbackByDefault()
{
    // The shared agent must be gone first: it holds the port, and the files are to be changed
    // while no agent uses them.
    m_agent->terminate();
    // An earlier version left the settings and a log readable by everyone,
    // and the installation stores no listen address.
    const QString settingsFile = testEnv().settingsFile();
    // The settings become 0644 and the logs below 0604, so the group's and the others' bits are
    // both covered.
    QFile::setPermissions(settingsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                            | QFileDevice::ReadOther);
    const QString logs = testEnv().home() + "/.local/share/QUILLBOX/Quillbox/Logs";
    // If the log folder moved, the loop below would do nothing and no log would be tested, so its
    // existence is required first.
    QVERIFY(QDir(logs).exists());
    for (const QString &log : QDir(logs).entryList(QDir::Files))
        QFile::setPermissions(logs + "/" + log, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    {
        // The block ends this object before the agent starts: its destructor writes the removal to
        // the file, and the agent would otherwise still find the old address.
        QSettings s(settingsFile, QSettings::IniFormat);
        s.remove("http_server/address");
    }

    AgentProcess again(testEnv().processEnvironment());
    again.start();
    QVERIFY2(again.waitForPort(m_port), qPrintable(again.output().right(2000)));
    // The port may open before the line is read from the agent's output.
    QVERIFY(again.waitForOutput("Файл был доступен другим пользователям, права исправлены: " + settingsFile));
    QVERIFY(again.waitForOutput(QStringLiteral("Запущен HTTP сервер по адресу: 127.0.0.1:%1").arg(m_port)));
    QCOMPARE(parseReply(rawExchange(m_port, requestWith("GET", "/api/printer/status", {}), 20000)).status, 200);

    // Everything the agent keeps is its user's alone: settings, keys,
    // databases with their write-ahead logs and indexes, logs, and the
    // folders holding them.
    for (const char *side : {"/reference.db-wal", "/reference.db-shm"})
        QVERIFY2(QFileInfo::exists(agentDataDirectory() + side), side);
    // Settings, data and cache each have a root of their own. On failure the message lists the
    // open paths.
    for (const QString &root : {testEnv().home() + "/.config/QUILLBOX", testEnv().home() + "/.local/share/QUILLBOX/Quillbox",
                                testEnv().home() + "/.cache/QUILLBOX/Quillbox"})
        QVERIFY2(openEntries(root).isEmpty(), qPrintable(openEntries(root).join(", ")));
    // A folder with nothing in it would also give an empty list, so the database is required to be
    // there.
    QVERIFY(QFileInfo::exists(agentDataDirectory() + "/reference.db"));
    again.terminate();
}

QB_REGISTER_TEST(TestLocalAccess)
#include "tst_localaccess.moc"
