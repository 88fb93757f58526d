// The page cache: which requests it claims (only GET, only offline, only
// paths of the lists, the whole path against the pattern), what it answers
// from its files (the stored reply with its header values intact, the
// reload page for a missing or damaged file, the environment page per
// cashier), the preload while online, and the static files updater's
// first-run and version rules.
#include "backend/appstatus.h"
#include "settings/settings.h"
#include "backend/cachehandler.h"
#include "backend/cachestore.h"
#include "backendsettings.h"
#include "fakebackend.h"
#include "inthread.h"
#include "http/httpresponse.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "rawclient.h"
#include "sync/staticupdater.h"
#include "testenv.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <atomic>

namespace {
QByteArray get(const QString &path)
{
    return "GET " + path.toUtf8() + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

QByteArray storedPage(const QByteArray &body, const QList<QPair<QString, QString>> &headers = {})
{
    HttpResponse response;
    response.setStatus(200);
    for (const auto &h : headers)
        response.addHeader(h.first, h.second);
    response.setBody(body);
    return response.toByteArray();
}
} // namespace

class TestCacheHandler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void patterns_data();
    void patterns();
    void claimsOnlyOfflineGets();
    void answersFromItsFiles();
    void missingOrDamagedFileGetsTheReloadPage_data();
    void missingOrDamagedFileGetsTheReloadPage();
    void readerNeverSeesHalfAFile();
    void environmentPagePerCashier();
    void preloadWhileOnline();
    void staticFilesFirstRunAndVersion();

private:
    RawReply send(const QByteArray &raw) { return parseReply(rawExchange(m_server->serverPort(), raw, 20000)); }
    void store(const QString &path, const QByteArray &stored, bool perCashier = true)
    {
        CacheStore files(m_settings->cacheKey());
        QVERIFY(files.write(CacheStore::filePathFor(path, perCashier), stored));
    }
    // One run of the updater in a thread of its own, as in the agent.
    bool runStatics(StaticUpdater *updater, bool *complete);

    Settings *m_settings = nullptr;
    FakeBackend *m_fake = nullptr;
    HttpServer *m_server = nullptr;
    CacheHandler *m_cache = nullptr;
    ProxyHandler *m_proxy = nullptr;
};

void TestCacheHandler::init()
{
    testEnv().clearSettings();
    m_settings = new Settings;
    QVERIFY(m_settings->cacheKey().has_value());
    m_fake = new FakeBackend;
    QVERIFY(m_fake->start());
    useBackend(m_settings, *m_fake);
    m_settings->quillbox()->setClientId("id5");
    m_settings->quillbox()->setPosId("3");
    m_settings->pos()->setLastUser("anna");
    m_settings->cache()->setStaticFiles({"/js/%7B%2A%7D.js", "/css/main.css", "/img/logo.png"});
    m_settings->cache()->setPreloadFiles({"/%7B%2A%7D/retail/%7B%2A%7D/menu.php"});
    QDir(CacheStore::directory()).removeRecursively();

    m_server = new HttpServer;
    m_cache = new CacheHandler(nullptr, m_server);
    m_cache->setBackendUrl(QUrl("http://" + m_fake->hostAndPort()));
    m_cache->setTimeout(2000);
    m_cache->setExcludedResponseHeaders({"transfer-encoding", "location", "connection"});
    m_proxy = new ProxyHandler(nullptr, m_server);
    m_proxy->setBackendUrl(QUrl("http://" + m_fake->hostAndPort()));
    m_proxy->setTimeout(2000);
    m_server->addHandler(m_cache);
    m_server->addHandler(m_proxy);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestCacheHandler::cleanup()
{
    delete m_server;
    delete m_fake;
    delete m_settings;
}

void TestCacheHandler::patterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("matches");
    QTest::newRow("any name") << "/js/%7B%2A%7D.js" << "/js/app.js" << true;
    QTest::newRow("across folders") << "/js/%7B%2A%7D.js" << "/js/lib/app.js" << true;
    QTest::newRow("another extension") << "/js/%7B%2A%7D.js" << "/js/app.css" << false;
    QTest::newRow("the whole path") << "/js/%7B%2A%7D.js" << "/js/app.js.map" << false;
    QTest::newRow("not a prefix") << "/css/main.css" << "/x/css/main.css" << false;
    QTest::newRow("exact") << "/css/main.css" << "/css/main.css" << true;
    QTest::newRow("one character") << "/img/logo?.png" << "/img/logo2.png" << true;
    QTest::newRow("one, not two") << "/img/logo?.png" << "/img/logo22.png" << false;
    QTest::newRow("set") << "/img/[ab].png" << "/img/b.png" << true;
    QTest::newRow("outside the set") << "/img/[ab].png" << "/img/c.png" << false;
    QTest::newRow("dot is a dot") << "/css/main.css" << "/css/mainXcss" << false;
    QTest::newRow("plain star") << "/fonts/*" << "/fonts/a/b.woff" << true;
}

void TestCacheHandler::patterns()
{
    QFETCH(QString, pattern);
    QFETCH(QString, path);
    QFETCH(bool, matches);
    QCOMPARE(CacheHandler::matches(pattern, path), matches);
}

void TestCacheHandler::claimsOnlyOfflineGets()
{
    store("/js/app.js", storedPage("cached();"));
    m_fake->route("*", "/js/app.js", {200, {}, "live();"});
    // Online: the backend answers, through the proxy.
    QCOMPARE(send(get("/js/app.js")).body, QByteArray("live();"));
    m_cache->inetDisconnected();
    m_proxy->inetDisconnected();
    QCOMPARE(send(get("/js/app.js")).body, QByteArray("cached();"));
    // A POST to the same path is never the cache's.
    const RawReply post = send("POST /js/app.js HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
    QCOMPARE(post.body, QByteArray("live();"));
    // Nor a path outside the lists.
    m_fake->route("GET", "/api/other", {200, {}, "other"});
    QCOMPARE(send(get("/api/other")).body, QByteArray("other"));
}

void TestCacheHandler::answersFromItsFiles()
{
    store("/css/main.css", storedPage("body{}", {{"Content-Type", "text/css"},
                                                 {"Set-Cookie", "session=AbC123xYz; Path=/"},
                                                 {"Content-Disposition", "inline; filename=\"Main.CSS\""}}));
    m_cache->inetDisconnected();
    const RawReply reply = send(get("/css/main.css"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("body{}"));
    // Header values come back exactly as stored: the session and the file
    // name keep their case.
    QCOMPARE(reply.values("set-cookie"), QList<QByteArray>{"session=AbC123xYz; Path=/"});
    QCOMPARE(reply.values("content-disposition"), QList<QByteArray>{"inline; filename=\"Main.CSS\""});
    QCOMPARE(reply.values("content-type"), QList<QByteArray>{"text/css"});
}

void TestCacheHandler::missingOrDamagedFileGetsTheReloadPage_data()
{
    QTest::addColumn<QByteArray>("onDisk"); // empty: no file
    QTest::newRow("never cached") << QByteArray();
    QTest::newRow("not a container") << QByteArray("<html>plain</html>");
    QTest::newRow("truncated") << QByteArray("cut");
}

void TestCacheHandler::missingOrDamagedFileGetsTheReloadPage()
{
    QFETCH(QByteArray, onDisk);
    const QString file = CacheStore::filePathFor("/img/logo.png", true);
    if (!onDisk.isEmpty()) {
        QDir().mkpath(CacheStore::directory());
        QByteArray bytes = onDisk;
        if (onDisk == "cut") {
            // A good container with its end missing, as a power cut leaves it.
            CacheStore files(m_settings->cacheKey());
            QByteArray noise(4000, '\0');
            QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
            QVERIFY(files.write(file, storedPage(noise)));
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray whole = f.readAll();
            QVERIFY(whole.size() > 2000);
            bytes = whole.left(whole.size() / 2);
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    m_cache->inetDisconnected();
    LogCapture log;
    const RawReply reply = send(get("/img/logo.png"));
    QCOMPARE(reply.status, 502);
    QVERIFY(reply.body.contains("setTimeout") || reply.body.contains("refresh"));
    QVERIFY(log.contains("Cached file not found: /img/logo.png"));
}

void TestCacheHandler::readerNeverSeesHalfAFile()
{
    // The updater's thread rewrites a file over and over while the handler
    // reads it: every read is one whole version or the other.
    QByteArray a(64 * 1024, '\0');
    QByteArray b(64 * 1024, '\0');
    QRandomGenerator(1).fillRange(reinterpret_cast<quint32 *>(a.data()), a.size() / 4);
    QRandomGenerator(2).fillRange(reinterpret_cast<quint32 *>(b.data()), b.size() / 4);
    const QByteArray first = storedPage(a);
    const QByteArray second = storedPage(b);
    const QString file = CacheStore::filePathFor("/img/logo.png", false);
    CacheStore writerFiles(m_settings->cacheKey());
    QVERIFY(writerFiles.write(file, first));
    std::atomic<bool> stop{false};
    QThread *writer = QThread::create([&] {
        for (int i = 0; !stop; ++i)
            writerFiles.write(file, i % 2 ? first : second);
    });
    writer->start();
    CacheStore readerFiles(m_settings->cacheKey());
    int torn = 0;
    for (int i = 0; i < 300; ++i) {
        const QByteArray read = readerFiles.read(file);
        if (read != first && read != second)
            ++torn;
    }
    stop = true;
    writer->wait();
    delete writer;
    QCOMPARE(torn, 0);
}

void TestCacheHandler::environmentPagePerCashier()
{
    const QString env = CacheHandler::environmentPath();
    QCOMPARE(env, QStringLiteral("/id5/addons/rorero_varori/3/env"));
    store(env, storedPage(R"({"crpt_token":"tok-anna"})"));
    QVERIFY(QFile::exists(CacheStore::directory() + "_id5_addons_rorero_varori_3_env_anna"));
    m_cache->inetDisconnected();
    QCOMPARE(send(get(env)).status, 200);
    QCOMPARE(m_settings->chz()->xApiKey(), QStringLiteral("tok-anna"));
    // Another cashier logs in offline: anna's page is not hers.
    m_settings->pos()->setLastUser("boris");
    QCOMPARE(send(get(env)).status, 502);
}

void TestCacheHandler::preloadWhileOnline()
{
    m_fake->route("GET", "/id5/addons/rorero_varori/3/env", {200, {{"Content-Type", "application/json"}}, R"({"a":1})"});
    m_fake->route("GET", "/id5/retail/3/menu.php", {200, {{"X-Menu", "Kept Case"}}, "<menu>"});
    m_settings->pos()->setLastSession("sess-pre");
    m_settings->pos()->setLastSessionUpdate(QDateTime::currentSecsSinceEpoch());
    QSignalSpy done(m_cache, &CacheHandler::preloaded);
    m_cache->preload();
    QVERIFY(done.wait(10000));
    const FakeBackend::Request menu = m_fake->requestsTo("/id5/retail/3/menu.php").value(0);
    QCOMPARE(menu.header("Cookie"), QByteArray("session=sess-pre"));
    QCOMPARE(menu.header("Accept-Encoding"), QByteArray("gzip, deflate, sdch"));

    // A page that never answers ends at the time-out; the round goes on and
    // keeps the copy it had.
    store("/id5/retail/3/menu.php", storedPage("<old menu>"));
    m_fake->route("GET", "/id5/retail/3/menu.php", {200, {}, {}, 0, false, true});
    m_fake->route("GET", "/id5/addons/rorero_varori/3/env", {200, {}, R"({"a":2})"});
    done.clear();
    m_cache->preload();
    QVERIFY(done.wait(10000));

    m_cache->inetDisconnected();
    QCOMPARE(send(get("/id5/retail/3/menu.php")).body, QByteArray("<old menu>"));
    QCOMPARE(send(get("/id5/addons/rorero_varori/3/env")).body, QByteArray(R"({"a":2})"));
    // Offline, nothing is preloaded: no round starts, so the next one
    // online is not turned away as running already.
    m_fake->clearRequests();
    LogCapture log;
    m_cache->preload();
    m_cache->inetConnected();
    m_fake->route("GET", "/id5/retail/3/menu.php", {200, {}, "<new menu>"});
    m_cache->preload();
    QVERIFY(done.wait(10000));
    QVERIFY(!log.contains("Предварительная загрузка HTTP кэша уже выполняется"));
    QCOMPARE(m_fake->requests().size(), 2);
}

bool TestCacheHandler::runStatics(StaticUpdater *updater, bool *complete)
{
    QSignalSpy updated(updater, &StaticUpdater::updated);
    QMetaObject::invokeMethod(updater, &StaticUpdater::update, Qt::QueuedConnection);
    // Serve the fake backend here while the updater waits for it.
    if (!updated.wait(15000))
        return false;
    *complete = updated.first().first().toBool();
    return true;
}

void TestCacheHandler::staticFilesFirstRunAndVersion()
{
    m_settings->cache()->setStaticFiles({"/js/%7B%2A%7D.js", "/css/main.css"});
    m_settings->cache()->setStaticVersion("v1");
    AppStatus::instance().setStaticVersion("v1");
    m_fake->route("GET", "/js/id5.js", {200, {}, "js v1"});
    m_fake->route("GET", "/css/main.css", {200, {}, "css v1"});

    InThread<StaticUpdater> worker;
    StaticUpdater *updater = worker.object;
    updater->setTimeout(1000);
    m_cache->inetDisconnected();

    // The same version on both sides, but the first run after start
    // downloads everything anyway.
    bool complete = false;
    QVERIFY(runStatics(updater, &complete));
    QVERIFY(complete);
    QCOMPARE(m_fake->requests().size(), 2);
    QCOMPARE(send(get("/js/id5.js")).body, QByteArray("js v1"));
    // The next run with nothing new downloads nothing.
    m_fake->clearRequests();
    {
        LogCapture log;
        QMetaObject::invokeMethod(updater, &StaticUpdater::update, Qt::QueuedConnection);
        QVERIFY(QTest::qWaitFor([&log] { return log.contains("Skip static update: current version is actual: v1"); },
                                10000));
        QVERIFY(m_fake->requests().isEmpty());
    }

    // v2 is announced and one file fails: what was stored is, the old copy
    // of the failed one stays, and the version is not recorded...
    AppStatus::instance().setStaticVersion("v2");
    m_fake->route("GET", "/js/id5.js", {200, {}, "js v2"});
    m_fake->route("GET", "/css/main.css", {200, {}, {}, 0, false, true});
    QVERIFY(runStatics(updater, &complete));
    QVERIFY(!complete);
    QCOMPARE(m_settings->cache()->staticVersion(), QStringLiteral("v1"));
    QCOMPARE(send(get("/js/id5.js")).body, QByteArray("js v2"));
    QCOMPARE(send(get("/css/main.css")).body, QByteArray("css v1"));
    // ...so the next run tries again, and records it once all is there.
    m_fake->route("GET", "/css/main.css", {200, {}, "css v2"});
    m_fake->clearRequests();
    QVERIFY(runStatics(updater, &complete));
    QVERIFY(complete);
    QCOMPARE(m_fake->requests().size(), 2);
    QCOMPARE(m_settings->cache()->staticVersion(), QStringLiteral("v2"));
    QCOMPARE(send(get("/css/main.css")).body, QByteArray("css v2"));
}

QB_REGISTER_TEST(TestCacheHandler)
#include "tst_cachehandler.moc"
