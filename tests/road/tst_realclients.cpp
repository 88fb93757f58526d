// Standard HTTP clients against the real agent: Node's http module, curl
// (with a 10 MB body, so it sends "Expect: 100-continue") and Python's
// http.client each read the status reply, a page the agent hands on to the
// backend, and a sale made while the backend is out of reach.
#include "agentprocess.h"
#include "fakebackend.h"
#include "rawclient.h"
#include "roadagent.h"
#include "testenv.h"
#include "testmain.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtTest>

namespace {
// Each answer is printed as one line, status first and whitespace collapsed, and each request is
// awaited before the next, so the lines come in the order checkAnswers() indexes them. With "node
// -e" there is no script path in argv, so the port is argv[1]. An error prints an ERR line, which
// fails the line count or the "200 {" test.
const char *const NodeClient = R"(
const http = require('http');
const port = Number(process.argv[1]);
function ask(method, path, body) {
  return new Promise((resolve, reject) => {
    const headers = body ? {'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body),
                            'Cookie': 'session=road-session'} : {};
    const r = http.request({host: '127.0.0.1', port, method, path, headers}, (reply) => {
      let data = '';
      reply.on('data', (c) => data += c);
      reply.on('end', () => resolve(reply.statusCode + ' ' + data.replace(/\s+/g, ' ').trim()));
    });
    r.on('error', reject);
    if (body) r.write(body);
    r.end();
  });
}
(async () => {
  console.log(await ask('GET', '/quillbox_common/dedovo/off/status'));
  console.log(await ask('GET', '/id5/store/page.php'));
  console.log(await ask('POST', '/id5/store/outcomeeditnull.php', JSON.stringify({outcome: {summ: '1.00'}})));
})().catch((e) => { console.log('ERR ' + e.message); process.exit(1); });
)";

// Same three requests and the same line format as the Node script. With "python3 -c" argv[0] is
// "-c", so the port is argv[1]. An exception ends the script early, its traceback goes to standard
// error, and checkAnswers() then finds fewer than three lines.
const char *const PythonClient = R"(
import http.client, json, sys
port = int(sys.argv[1])
def ask(method, path, body=None, headers={}):
    c = http.client.HTTPConnection('127.0.0.1', port, timeout=20)
    c.request(method, path, body=body, headers=headers)
    r = c.getresponse()
    print(r.status, ' '.join(r.read().decode().split()))
    c.close()
ask('GET', '/quillbox_common/dedovo/off/status')
ask('GET', '/id5/store/page.php')
ask('POST', '/id5/store/outcomeeditnull.php', json.dumps({'outcome': {'summ': '1.00'}}),
    {'Content-Type': 'application/json', 'Cookie': 'session=road-session'})
)";

// Returns an empty path when the tool is not found, and only then writes to reason.
QString toolOrReason(const QString &name, QString *reason)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        *reason = name + QStringLiteral(" is not installed (scripts/setup.sh installs it)");
    return path;
}

// Runs a client to its end (serving the fake backend meanwhile); its
// standard output, lines trimmed.
QStringList run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Standard error goes to the test's own log and never mixes with the answers, so curl's
    // verbose trace or a Python traceback can be read there.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    // Waiting this way keeps the event loop turning, where a blocking waitForFinished() would not.
    // A program that could not start is also NotRunning, so it simply yields no lines. After 60
    // seconds the client is killed, and what it printed so far is still returned.
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    QStringList lines;
    // Output that ends in a newline splits into one extra empty part; blank parts are dropped so
    // that the line count is the answer count.
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            lines << QString::fromUtf8(line.trimmed());
    }
    return lines;
}
} // namespace

// A macro, because QFAIL and QSKIP return from the function they stand in, which has to be the
// test itself. The path variable is declared outside the do block so the test can use it
// afterwards. A missing tool fails the test where tools are required and skips it elsewhere.
#define REQUIRE_TOOL(name, path)                                                                                      \
    QString path;                                                                                                     \
    do {                                                                                                              \
        QString why;                                                                                                  \
        path = toolOrReason(QStringLiteral(name), &why);                                                              \
        if (path.isEmpty()) {                                                                                         \
            if (TestEnv::toolsRequired())                                                                             \
                QFAIL(qPrintable(why));                                                                               \
            QSKIP(qPrintable(why));                                                                                   \
        }                                                                                                             \
    } while (false)

// QtTest runs initTestCase() once before the first test and cleanupTestCase() once after the last,
// so the clients share one agent, one backend and one offline queue. That is why checkAnswers()
// tests for "is_offline" and not for a certain sale number.
class TestRealClients : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void node();
    void python();
    void curl();

private:
    // Each client's three answers: status, the page, the sale.
    void checkAnswers(const QStringList &lines);

    // Both pointers stay null if initTestCase() stops early, and cleanupTestCase() allows for
    // that.
    FakeBackend *m_backend = nullptr;
    AgentProcess *m_agent = nullptr;
    quint16 m_port = 0;
};

void TestRealClients::initTestCase()
{
    testEnv().clearSettings();
    m_backend = new FakeBackend;
    QVERIFY(m_backend->start());
    // No connectivity answer: the agent works offline, and still hands the
    // pages it does not answer itself on to the backend.
    m_backend->route("GET", "/id5/store/page.php", {200, {{"Content-Type", "text/html"}}, "<html>page</html>"});
    m_backend->route("POST", "/id5/store/upload.php", {200, {}, "stored"});
    m_port = freeLoopbackPort();
    bindAgent(m_port, m_backend->hostAndPort());
    m_agent = new AgentProcess(testEnv().processEnvironment());
    m_agent->start();
    QVERIFY2(m_agent->waitForPort(m_port), qPrintable(m_agent->output().right(2000)));
    // The sale in each test must be answered offline, so no test starts before the agent has
    // logged that it has no connection.
    QVERIFY2(m_agent->waitForOutput("Соединение с сервером отсутствует"), qPrintable(m_agent->output().right(2000)));
}

void TestRealClients::cleanupTestCase()
{
    // The agent is stopped while its backend still exists, then both are deleted.
    if (m_agent)
        m_agent->terminate();
    delete m_agent;
    delete m_backend;
}

// A failed check returns from this helper only, not from the calling test, so curl() still goes on
// to its upload.
void TestRealClients::checkAnswers(const QStringList &lines)
{
    QVERIFY2(lines.size() == 3, qPrintable(lines.join('\n')));
    // Each client prints the status, a space and the body, so "200 {" checks the code and the
    // start of a JSON object at once.
    QVERIFY2(lines.at(0).startsWith("200 {") && lines.at(0).contains("app_version"), qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1), QStringLiteral("200 <html>page</html>"));
    QVERIFY2(lines.at(2).startsWith("200 {") && lines.at(2).contains("\"is_offline\""), qPrintable(lines.at(2)));
}

void TestRealClients::node()
{
    REQUIRE_TOOL("node", node);
    checkAnswers(run(node, {QStringLiteral("-e"), QString::fromUtf8(NodeClient), QString::number(m_port)}));
}

void TestRealClients::python()
{
    REQUIRE_TOOL("python3", python);
    checkAnswers(run(python, {QStringLiteral("-c"), QString::fromUtf8(PythonClient), QString::number(m_port)}));
}

void TestRealClients::curl()
{
    REQUIRE_TOOL("curl", curl);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
    // The -w option puts the status on a line of its own after the body, and this turns the two
    // round: "<html>page</html>" and "200" become "200 <html>page</html>", the form the other
    // clients print.
    auto ask = [&](const QStringList &extra, const QString &path) {
        QStringList out = run(curl, QStringList{"-sS", "-w", "\n%{http_code}"} + extra + QStringList{base + path});
        // The status curl read comes last, after the body.
        const QString code = out.isEmpty() ? QString() : out.takeLast();
        return (code + ' ' + out.join(' ')).simplified();
    };
    // Elements of a braced list are evaluated from left to right, so the requests run in the order
    // checkAnswers() expects. --data-binary makes the third one a POST.
    checkAnswers({ask({}, "/quillbox_common/dedovo/off/status"), ask({}, "/id5/store/page.php"),
                  ask({"-H", "Content-Type: application/json", "-H", "Cookie: session=road-session", "--data-binary",
                       R"({"outcome":{"summ":"1.00"}})"},
                      "/id5/store/outcomeeditnull.php")});

    // 10 MB: curl asks "Expect: 100-continue" and waits for the interim reply.
    QTemporaryFile big;
    QVERIFY(big.open());
    big.write(QByteArray(10 * 1024 * 1024, 'x'));
    // curl opens the file by name, so the buffered bytes must be written out first. The file is
    // removed when big goes out of scope, after the upload.
    big.flush();
    // The reply body goes to /dev/null, which leaves the status code as the only line on standard
    // output.
    const QStringList upload = run(curl, {"-sS", "-v", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                                          "Content-Type: application/octet-stream", "--data-binary",
                                          "@" + big.fileName(), base + "/id5/store/upload.php"});
    QCOMPARE(upload.value(0), QStringLiteral("200"));
    const QList<FakeBackend::Request> seen = m_backend->requestsTo("/id5/store/upload.php");
    // One request with all 10485760 bytes shows that the interim reply led neither to a repeated
    // upload nor to a shortened one.
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().body.size(), 10 * 1024 * 1024);
}

QB_REGISTER_TEST(TestRealClients)
#include "tst_realclients.moc"
