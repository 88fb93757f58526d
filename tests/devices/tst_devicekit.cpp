// The device kit as a new family uses it: a family made of a driver and a
// command table and nothing else answers its commands in its device's
// thread, with its headers, "busy" and "not set up" in its own words,
// request keys kept apart from the register's, a command that reports its
// result later, and a vendor call that outlives the agent.
#include "devices/devicehandler.h"
#include "devices/deviceworker.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "rawclient.h"
#include "store/devicerequests.h"
#include "settings/settings.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <memory>

namespace {
// What the test sees of the scale, kept apart from it: the worker deletes
// the driver with its thread.
struct ScaleProbe
{
    std::atomic<int> weighings = 0;
    std::atomic<bool> inSlowCall = false;
    std::atomic<bool> driverGone = false;
    std::atomic<QThread *> thread = nullptr;
    QSemaphore release;
};

// The family's driver: a few lines over the device it talks to.
class FakeScale : public QObject
{
public:
    explicit FakeScale(std::shared_ptr<ScaleProbe> probe) : m_probe(std::move(probe)) {}
    ~FakeScale() override { m_probe->driverGone = true; }
    int weigh()
    {
        m_probe->thread = QThread::currentThread();
        return ++m_probe->weighings;
    }
    void slowCall()
    {
        m_probe->inSlowCall = true;
        m_probe->release.acquire();
    }
    // The scale reports a steady weight by a signal of its own, later.
    void steadyWeight(std::function<void(int grams)> report)
    {
        QTimer::singleShot(30, this, [report] { report(1250); });
    }

private:
    std::shared_ptr<ScaleProbe> m_probe;
};

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The family's command table and words: everything else is the kit's.
class FakeScaleHandler : public DeviceHandler
{
public:
    enum { Status, Weigh, Slow, Steady };

    FakeScaleHandler(FakeScale *scale, DeviceWorker *worker, SharedDatabases databases, QObject *parent)
        : DeviceHandler(family(), table(), worker, std::move(databases), parent)
        , m_scale(scale)
    {
    }

    static Family family()
    {
        Family f;
        f.scope = QStringLiteral("fakescale");
        f.claims = QRegularExpression(QStringLiteral("^/api/fakescale(/.*)?$"));
        f.claimLog = QStringLiteral("запрос к тестовым весам");
        f.handleLog = QStringLiteral("обработка запроса к тестовым весам");
        f.replyLog = QStringLiteral("ответ тестовых весов:");
        f.headers = {{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                     {QStringLiteral("X-Fake-Family"), QStringLiteral("scale")}};
        f.answersPreflight = false;
        f.replayLog = QStringLiteral("повтор запроса к весам, ключ длиной %1");
        f.recordFailedLog = QStringLiteral("ответ весов по ключу не записан");
        f.busy = {500, QStringLiteral("Весы"), QStringLiteral("Весы заняты")};
        f.notConfigured = {100, QStringLiteral("Весы"), QStringLiteral("Весы не настроены")};
        return f;
    }
    static QList<Command> table()
    {
        using M = HttpMethods::HttpMethod;
        return {{{M::HTTP_GET}, QStringLiteral("/api/fakescale/status"), false, false, false, Status},
                {{M::HTTP_POST}, QStringLiteral("/api/fakescale/weigh"), false, true, true, Weigh},
                {{M::HTTP_POST}, QStringLiteral("/api/fakescale/slow"), false, true, true, Slow},
                {{M::HTTP_POST}, QStringLiteral("/api/fakescale/steady"), true, true, false, Steady}};
    }

protected:
    Refusal refusals() const override
    {
        return [](const Failure &f) {
            return DeviceAnswer{f.error == 400 ? 400 : 500,
                                json({{"error", f.error}, {"message", f.message}, {"description", f.description}})};
        };
    }
    LaterJob laterJobFor(const Command *command, const HttpRequest &) override
    {
        FakeScale *scale = m_scale;
        const Refusal refuse = refusals();
        if (!command)
            return [refuse](const Finish &finish) { finish(refuse({400, "Весы", "Неизвестная команда"})); };
        switch (command->id) {
        case Status:
            return [](const Finish &finish) { finish({200, json({{"error", 0}})}); };
        case Weigh:
            return [scale](const Finish &finish) { finish({200, json({{"error", 0}, {"weighings", scale->weigh()}})}); };
        case Slow:
            return [scale](const Finish &finish) {
                scale->slowCall();
                finish({200, json({{"error", 0}})});
            };
        default:
            return [scale](const Finish &finish) {
                scale->steadyWeight([finish](int grams) { finish({200, json({{"error", 0}, {"grams", grams}})}); });
            };
        }
    }

private:
    FakeScale *m_scale;
};

QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &key = {})
{
    return method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n"
           + (key.isEmpty() ? QByteArray() : "Idempotency-Key: " + key + "\r\n") + "Content-Length: 2\r\n\r\n{}";
}
} // namespace

class TestDeviceKit : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void familyAnswersFromItsTable_data();
    void familyAnswersFromItsTable();
    void busyAndNotSetUpInTheFamilysWords();
    void keysAreKeptPerDevice();
    void laterResultHoldsTheQueueNotTheThread();
    void vendorCallOutlivingTheAgent();

private:
    void serve(int maxWaitMs = 60000);
    RawReply ask(const QByteArray &raw) { return parseReply(rawExchange(m_server->serverPort(), raw, 20000)); }

    Settings *m_settings = nullptr;
    std::shared_ptr<ScaleProbe> m_probe;
    TestDatabases *m_dbs = nullptr;
    SharedDatabases m_shared;
    HttpServer *m_server = nullptr;
    DeviceWorker *m_worker = nullptr;
};

void TestDeviceKit::init()
{
    testEnv().clearSettings();
    m_settings = new Settings;
    m_probe = std::make_shared<ScaleProbe>();
    m_dbs = new TestDatabases;
    m_shared = DeviceDatabases::share(m_dbs->set);
    m_server = new HttpServer;
    m_server->setReadWriteTimeout(5000);
}

void TestDeviceKit::cleanup()
{
    m_probe->release.release(10);
    delete m_worker;
    m_worker = nullptr;
    delete m_server;
    m_server = nullptr;
    if (m_shared)
        m_shared->revoke();
    delete m_dbs;
    m_dbs = nullptr;
    delete m_settings;
    m_settings = nullptr;
}

void TestDeviceKit::serve(int maxWaitMs)
{
    auto *scale = new FakeScale(m_probe);
    m_worker = new DeviceWorker(QStringLiteral("test scale"));
    m_worker->setMaxWait(maxWaitMs);
    m_worker->start(scale);
    m_server->addHandler(new FakeScaleHandler(scale, m_worker, m_shared, m_server));
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestDeviceKit::familyAnswersFromItsTable_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("guarded");
    QTest::addColumn<QString>("member");

    QTest::newRow("status, unguarded") << QByteArray("GET") << QByteArray("/api/fakescale/status") << 200 << false << "error";
    QTest::newRow("weigh") << QByteArray("POST") << QByteArray("/api/fakescale/weigh") << 200 << true << "weighings";
    QTest::newRow("prefix row") << QByteArray("POST") << QByteArray("/api/fakescale/steady/now") << 200 << true << "grams";
    QTest::newRow("wrong method") << QByteArray("GET") << QByteArray("/api/fakescale/weigh") << 400 << true << "description";
    QTest::newRow("unknown path") << QByteArray("POST") << QByteArray("/api/fakescale") << 400 << true << "description";
    // This family takes no preflight of the kit: it is an unknown command.
    QTest::newRow("preflight") << QByteArray("OPTIONS") << QByteArray("/api/fakescale/weigh") << 400 << true << "description";
}

void TestDeviceKit::familyAnswersFromItsTable()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(bool, guarded);
    QFETCH(QString, member);
    serve();
    LogCapture log;
    const RawReply reply = ask(request(method, path));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.values("X-Fake-Family"), QList<QByteArray>{"scale"});
    QVERIFY2(reply.json().contains(member), reply.body.constData());
    QVERIFY(log.contains("запрос к тестовым весам"));

    // Whether a foreign page may drive it is the table's word too.
    const HttpRequest probe(method + " " + path + " HTTP/1.1\r\n\r\n");
    const FakeScaleHandler handler(nullptr, nullptr, m_shared, nullptr);
    QCOMPARE(handler.isGuarded(probe), guarded);
}

void TestDeviceKit::busyAndNotSetUpInTheFamilysWords()
{
    serve(200);
    RawClient holding(m_server->serverPort());
    holding.send(request("POST", "/api/fakescale/slow"));
    QTRY_VERIFY(m_probe->inSlowCall);
    const RawReply busy = ask(request("POST", "/api/fakescale/weigh"));
    QCOMPARE(busy.status, 500);
    QCOMPARE(busy.json().value("description").toString(), QStringLiteral("Весы заняты"));
    QCOMPARE(m_probe->weighings.load(), 0);
    m_probe->release.release();
    QCOMPARE(parseReply(holding.readReply(10000)).status, 200);

    // No scale set up: the family's answer, no thread anywhere.
    HttpServer bare;
    bare.addHandler(new FakeScaleHandler(nullptr, nullptr, m_shared, &bare));
    QVERIFY(bare.listen(QHostAddress::LocalHost, 0));
    const RawReply none = parseReply(rawExchange(bare.serverPort(), request("POST", "/api/fakescale/weigh")));
    QCOMPARE(none.status, 500);
    QCOMPARE(none.json().value("error").toInt(), 100);
    QCOMPARE(none.json().value("description").toString(), QStringLiteral("Весы не настроены"));
}

void TestDeviceKit::keysAreKeptPerDevice()
{
    serve();
    // The register answered a request with this key; the scale's request
    // with the same key is another request, not a conflict.
    QVERIFY(DeviceRequestsTable(&m_dbs->sys())
                .record({"register", "shared-key", "/api/printer/sale", "h", QDateTime::currentSecsSinceEpoch(), 200, "{}"},
                        "test"));
    const RawReply first = ask(request("POST", "/api/fakescale/weigh", "shared-key"));
    QCOMPARE(first.status, 200);
    QCOMPARE(first.json().value("weighings").toInt(), 1);
    LogCapture log;
    const RawReply again = ask(request("POST", "/api/fakescale/weigh", "shared-key"));
    QCOMPARE(again.body, first.body);
    QCOMPARE(again.values("Idempotent-Replayed"), QList<QByteArray>{"true"});
    QCOMPARE(m_probe->weighings.load(), 1);
    QVERIFY(log.contains("повтор запроса к весам, ключ длиной 10"));
    // Another command with the key is refused in the family's form.
    const RawReply other = ask(request("POST", "/api/fakescale/slow", "shared-key"));
    QCOMPARE(other.status, 409);
    QCOMPARE(other.json().value("message").toString(), QStringLiteral("Ключ запроса уже использован."));
    QCOMPARE(m_dbs->count(m_dbs->sys(), "device_requests"), 2);
}

void TestDeviceKit::laterResultHoldsTheQueueNotTheThread()
{
    serve();
    // The steady weight comes by the scale's own timer, which needs its
    // thread free; the weighing queued behind it waits for that answer.
    RawClient steady(m_server->serverPort());
    RawClient weigh(m_server->serverPort());
    steady.send(request("POST", "/api/fakescale/steady"));
    QTRY_COMPARE(m_worker->waiting(), 0);
    weigh.send(request("POST", "/api/fakescale/weigh"));
    const RawReply first = parseReply(steady.readReply(10000));
    QCOMPARE(first.json().value("grams").toInt(), 1250);
    QCOMPARE(parseReply(weigh.readReply(10000)).json().value("weighings").toInt(), 1);
    QVERIFY(m_probe->thread.load() != QThread::currentThread());
}

void TestDeviceKit::vendorCallOutlivingTheAgent()
{
    // A keyed command stuck in a vendor call while the agent ends: the
    // worker's grace runs out, the handler and the databases go, then the
    // call returns. Nothing of them is touched: the answer is not kept (and
    // says so), the thread ends and takes the driver with it.
    serve();
    m_worker->setStopGrace(100);
    RawClient client(m_server->serverPort());
    client.send(request("POST", "/api/fakescale/slow", "late"));
    QTRY_VERIFY(m_probe->inSlowCall);
    LogCapture log;
    delete m_worker;
    m_worker = nullptr;
    delete m_server;
    m_server = nullptr;
    m_shared->revoke();
    delete m_dbs;
    m_dbs = nullptr;
    m_probe->release.release();
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->driverGone, 10000);
    QVERIFY(log.contains("ответ весов по ключу не записан"));
}

QB_REGISTER_TEST(TestDeviceKit)
#include "tst_devicekit.moc"
