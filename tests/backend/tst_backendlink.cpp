// The backend link against the fake backend over real sockets: the request
// pattern (cookie, JSON, time-out, TLS, threads), the login session and the
// connectivity checker's states and remote configuration.
#include "backend/appstatus.h"
#include "settings/settings.h"
#include "await.h"
#include "backend/appapi.h"
#include "backend/backendrequest.h"
#include "backend/inetchecker.h"
#include "backendsettings.h"
#include "fakebackend.h"
#include "logcapture.h"
#include "testenv.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

namespace {
// The address is read from the fake at each call, so the fake must have been started by init()
// before this is used.
QUrl httpUrl(const FakeBackend &fake)
{
    return QUrl(QStringLiteral("http://") + fake.hostAndPort());
}

// The status is fixed at 200 and the body goes out as given, without being parsed. That is why
// malformedBodyStillConnected can pass HTML through it. Headers is a list of pairs, so the same
// name can appear twice, as Set-Cookie does in the cookie tests.
FakeBackend::Reply json(const QByteArray &body, FakeBackend::Headers headers = {})
{
    return {200, headers, body};
}
} // namespace

// Qt Test runs init() and cleanup() around each test function, and around each row of a
// data-driven one, so every case gets a new fake and new settings. The fake answers from this
// thread's event loop, so a test that waits for an answer has to keep that loop running.
class TestBackendLink : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void sessionCookieAndJsonBody();
    void noCookieLeaksBetweenCalls();
    void timeoutAndErrors();
    // Qt Test pairs this slot with the test by the _data suffix. Renaming one without the other
    // would leave the test without its rows.
    void keptConnectionResetByTheBackend_data();
    void keptConnectionResetByTheBackend();
    void sameInAWorkerThread();
    void untrustedCertificateIsUnreachable();
    void backendHostWithPort();

    void loginOncePerAccount();
    void loginSessionWithoutAttributes();
    void loginWithoutUrls();
    void loginRefused();

    void downAtStartThenBack();
    void retriesWithPauses();
    void firstCheckRetriesThenReports();
    void newVersionAnnouncedOnce();
    void installerIgnoredWithoutAutoupdate();
    void prereleaseRecord();
    void malformedBodyStillConnected();
    void configurationMembers();
    void overlappingChecksStayConsistent();

private:
    // Turns the callback login into a blocking call. No answer at all also reads as false, so a
    // test that expects a refusal needs a second sign that the backend really answered, such as
    // the log line in loginRefused.
    bool login(AppAPI &api, const QString &user, const QString &password)
    {
        return awaitAnswer<bool>([&](auto done) { api.login(user, password, this, done); }).value_or(false);
    }
    // One check with its retries, waited for to its verdict.
    static bool check(InetChecker *checker)
    {
        // wait() counts only signals that arrive while it runs. The helper therefore relies on
        // checkFinished coming from the event loop; if it were emitted inside check(), this would
        // sit out the ten seconds and return false.
        QSignalSpy finished(checker, &InetChecker::checkFinished);
        checker->check();
        if (!finished.wait(10000))
            return false;
        // The verdict is the first argument of the newest signal. A time-out above gives the same
        // false as a failed check.
        return finished.last().first().toBool();
    }
    InetChecker *makeChecker(int retries = 1, int timeoutMs = 300);

    FakeBackend *m_fake = nullptr;
    Settings *m_settings = nullptr;
};

// The order matters: stored settings are cleared before Settings is constructed, and the fake is
// started before useBackend() points the settings at it.
void TestBackendLink::init()
{
    testEnv().clearSettings();
    m_fake = new FakeBackend;
    QVERIFY(m_fake->start());
    m_settings = new Settings;
    useBackend(m_settings, *m_fake);
}

void TestBackendLink::cleanup()
{
    delete m_settings;
    delete m_fake;
}

// The checker gets its address once, here, and keeps it while the fake goes down and up. The
// retries value is the total number of probes in a check, not the extra ones: 3 gives three
// requests in retriesWithPauses, 1 gives a single probe. The checker is parented to the test
// object, so callers don't delete it.
InetChecker *TestBackendLink::makeChecker(int retries, int timeoutMs)
{
    auto *checker = new InetChecker(this);
    QUrl url = httpUrl(*m_fake);
    url.setPath("/quillbox_common/dedovo/off/config");
    checker->setUrl(url);
    checker->setTimeout(timeoutMs);
    checker->setRetries(retries);
    return checker;
}

void TestBackendLink::sessionCookieAndJsonBody()
{
    m_fake->route("POST", "/id5/store/outcomeeditnull.php", json("{}"));
    BackendRequest request = BackendRequest::postJson("/id5/store/outcomeeditnull.php",
                                                      QJsonDocument(QJsonObject{{"summ", 100}}), 5000);
    request.session = "abc123";
    const BackendReply reply = BackendClient().send(request);
    QVERIFY(reply.ok());

    // One call must make exactly one request. This also makes it certain that first() below is the
    // call under test.
    QCOMPARE(m_fake->requests().size(), 1);
    const FakeBackend::Request seen = m_fake->requests().first();
    QCOMPARE(seen.method, QByteArray("POST"));
    QCOMPARE(seen.header("Cookie"), QByteArray("session=abc123"));
    QCOMPARE(seen.header("Content-Type"), QByteArray("application/json;charset=UTF-8"));
    // The body is parsed before comparing, so the test doesn't depend on the spacing of the JSON.
    QCOMPARE(QJsonDocument::fromJson(seen.body).object().value("summ").toInt(), 100);
}

void TestBackendLink::noCookieLeaksBetweenCalls()
{
    // The backend hands out cookies; none of them may come back on their own.
    m_fake->route("GET", "/a", json("{}", {{"Set-Cookie", "session=planted; path=/"}, {"Set-Cookie", "x=1"}}));
    m_fake->route("GET", "/b", json("{}"));
    BackendRequest first = BackendRequest::get("/a", 5000);
    first.session = "cashier-one";
    QVERIFY(BackendClient().send(first).ok());
    BackendRequest second = BackendRequest::get("/b", 5000);
    second.session = "cashier-two";
    QVERIFY(BackendClient().send(second).ok());
    // This call names no session. It would show both kinds of leak: the cookie planted by /a and
    // the session of the cashier before it.
    QVERIFY(BackendClient().send(BackendRequest::get("/b", 5000)).ok());

    const QList<FakeBackend::Request> seen = m_fake->requestsTo("/b");
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0).header("Cookie"), QByteArray("session=cashier-two"));
    // An absent header reads as an empty byte array, so this means that no Cookie was sent.
    QCOMPARE(seen.at(1).header("Cookie"), QByteArray());
}

void TestBackendLink::keptConnectionResetByTheBackend_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<bool>("answered");
    // A request that changes nothing goes once more on a new connection; one
    // that may change something is never sent twice.
    QTest::newRow("GET") << QByteArray("GET") << true;
    QTest::newRow("POST") << QByteArray("POST") << false;
}

void TestBackendLink::keptConnectionResetByTheBackend()
{
    QFETCH(QByteArray, verb);
    QFETCH(bool, answered);
    // The wildcard lets one route serve both the GET and the POST row.
    m_fake->route("*", "/kept", json("{}"));
    const BackendClient client;
    // What a streamed call (the proxy's) hears: the head, then the end.
    struct Heard
    {
        // The optionals tell "not heard yet" from "heard, and it failed". A plain status or bool
        // would hide that difference from the waits below.
        std::optional<BackendReply> head;
        std::optional<bool> complete;
    };
    // Both rows start from the same GET request and differ only in the verb put over it. The
    // handlers hold Heard as a raw pointer, so it must outlive the call.
    auto stream = [&client](const QByteArray &method, Heard *heard, QObject *context) {
        BackendRequest call = BackendRequest::get("/kept", 5000);
        call.verb = method;
        BackendStreamHandlers handlers;
        handlers.head = [heard](const BackendReply &head) { heard->head = head; };
        handlers.data = [](const QByteArray &) {};
        handlers.end = [heard](bool complete, const BackendReply &) { heard->complete = complete; };
        client.stream(call, context, std::move(handlers));
    };
    QObject context;
    // The first call leaves its connection kept for the next.
    Heard first;
    stream("GET", &first, &context);
    // Waiting for the head would not be enough: a connection can be used again only after the
    // whole reply has been read.
    QTRY_VERIFY_WITH_TIMEOUT(first.complete.has_value(), 10000);
    QVERIFY(*first.complete);
    QCOMPARE(m_fake->connectionCount(), 1);
    // The backend resets it before this thread has had a turn to notice.
    m_fake->down();
    QVERIFY(m_fake->up());
    Heard next;
    stream(verb, &next, &context);
    // Whatever the kept connection turns out to be, the caller hears of it
    // from the event loop, once it has set the call up.
    QVERIFY(!next.head);
    QTRY_VERIFY_WITH_TIMEOUT(next.head.has_value(), 10000);
    // A head arrives in both rows. For POST it carries the failure, with a status other than 200,
    // so a streaming caller hears of the error through the same handler.
    QCOMPARE(next.head->status == 200, answered);
    // Sent once on the kept connection, and only a GET once more on a new one.
    QTRY_COMPARE(m_fake->requestsTo("/kept").size(), answered ? 2 : 1);
    // The count runs on across the restart. GET: the first connection plus the new one makes 2.
    // POST: it stays at 1, because the failed call opened no other connection. The request count
    // above works alike: the request lost on the reset connection never reached the fake, so the
    // POST row sees only the first GET.
    QCOMPARE(m_fake->connectionCount(), answered ? 2 : 1);
}

void TestBackendLink::timeoutAndErrors()
{
    // The fields after the body are the delay in milliseconds and the drop flag. A delay of 3000
    // against the time-out of 200 below leaves a wide margin on a slow machine.
    m_fake->route("GET", "/slow", {200, {}, "late", 3000});
    m_fake->route("GET", "/broken", {500, {}, "oops"});
    m_fake->route("GET", "/dropped", {200, {}, {}, 0, true});

    const BackendReply slow = BackendClient().send(BackendRequest::get("/slow", 200));
    QVERIFY(slow.timedOut);
    QVERIFY(!slow.ok());

    const BackendReply broken = BackendClient().send(BackendRequest::get("/broken", 5000));
    // An HTTP error is a complete answer: status and body stay readable and timedOut stays false,
    // though ok() is false too.
    QVERIFY(!broken.timedOut);
    QCOMPARE(broken.status, 500);
    QCOMPARE(broken.body, QByteArray("oops"));
    QVERIFY(!broken.ok());

    const BackendReply dropped = BackendClient().send(BackendRequest::get("/dropped", 5000));
    QVERIFY(!dropped.ok());
    // Only the presence of an error is checked, not which one, since a dropped connection may be
    // reported in more than one way.
    QVERIFY(dropped.error != QNetworkReply::NoError);

    // From here nothing listens on the port, so the route set for /broken no longer matters and
    // the connection itself is refused.
    m_fake->down();
    const BackendReply refused = BackendClient().send(BackendRequest::get("/broken", 5000));
    QCOMPARE(refused.error, QNetworkReply::ConnectionRefusedError);
}

void TestBackendLink::sameInAWorkerThread()
{
    m_fake->route("GET", "/thread", json(R"({"ok":true})"));
    // Taken before the worker starts, so the worker gets a ready URL and never touches the fake,
    // which belongs to this thread.
    const QUrl base = httpUrl(*m_fake);
    BackendReply fromThread;
    QThread *worker = QThread::create([&] {
        QEventLoop keepAlive; // the worker's own loop, as an updater has
        BackendRequest request = BackendRequest::get("/thread", 5000);
        request.session = "worker-session";
        // The worker writes fromThread and this thread reads it only after isFinished() is true,
        // so no lock is needed.
        fromThread = BackendClient(base, QSslConfiguration::defaultConfiguration()).send(request);
    });
    worker->start();
    // The fake lives on this thread: serve it while the worker waits.
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
    // A QThread may be deleted only once it has finished; destroying a running one aborts the
    // program.
    delete worker;
    QVERIFY(fromThread.ok());
    QVERIFY(fromThread.jsonObject().value("ok").toBool());
    QCOMPARE(m_fake->requests().first().header("Cookie"), QByteArray("session=worker-session"));
}

void TestBackendLink::untrustedCertificateIsUnreachable()
{
    FakeBackend tls;
    // The argument makes this second fake serve TLS. It is separate from m_fake, which speaks
    // plain HTTP.
    QVERIFY(tls.start(true));
    tls.route("GET", "/quillbox_common/dedovo/off/config", json("{}"));
    LogCapture log;
    // The client gets the application's own TLS settings, so the test covers the trust rules used
    // in real calls and not Qt's defaults.
    const BackendClient client(QUrl("https://" + tls.hostAndPort()), m_settings->appServer()->sslConfiguration());
    const BackendReply reply = client.send(BackendRequest::get("/quillbox_common/dedovo/off/config", 5000));
    QVERIFY(!reply.ok());
    QCOMPARE(reply.error, QNetworkReply::SslHandshakeFailedError);
    QVERIFY(log.contains("Ошибка SSL сертификата сервера"));
    // The handshake fails before any HTTP is sent, so the request line and headers never reach the
    // untrusted server.
    QVERIFY(tls.requests().isEmpty());
}

void TestBackendLink::backendHostWithPort()
{
    QCOMPARE(m_settings->appServer()->backendUrl(), httpUrl(*m_fake));
    // The path is given unencoded and the query separately: the space becomes %20, and the
    // question mark is added by urlFor().
    QCOMPARE(BackendClient().urlFor("/id5/a b.php", "x=1").toString(QUrl::FullyEncoded),
             httpUrl(*m_fake).toString() + "/id5/a%20b.php?x=1");
}

void TestBackendLink::loginOncePerAccount()
{
    m_fake->route("POST", "/webapi/login.php",
                  json(R"({"urls":{"ccm_pos_env":"/env","ccm_pos_set":"/set/%7B%2A%7D","pos_list":"/pos","shop_list":"/shops"}})",
                       {{"Set-Cookie", "session=s1; path=/; HttpOnly"}}));
    AppAPI api(httpUrl(*m_fake), m_settings->appServer()->sslConfiguration());
    QVERIFY(login(api, "kassir", "pw"));
    QVERIFY(login(api, "kassir", "pw"));
    // The second login with the same name and password succeeds without a request, so two calls
    // leave one entry here.
    QCOMPARE(m_fake->requestsTo("/webapi/login.php").size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(m_fake->requests().first().body).object();
    // The whole object is compared, so an extra member in the login body would fail as well as a
    // missing one.
    QCOMPARE(body, (QJsonObject{{"login", "kassir"}, {"password", "pw"}}));
    QCOMPARE(api.ccmPosEnv(), QStringLiteral("/env"));
    // The address must come back still percent-encoded, exactly as the backend sent it.
    QCOMPARE(api.ccmPosSet(), QStringLiteral("/set/%7B%2A%7D"));
    QCOMPARE(api.posList(), QStringLiteral("/pos"));
    QCOMPARE(api.shopList(), QStringLiteral("/shops"));

    // Another password is a new attempt, carrying the session held.
    QVERIFY(login(api, "kassir", "other"));
    QCOMPARE(m_fake->requestsTo("/webapi/login.php").size(), 2);
    // Only the name and value go back: "session=s1; path=/; HttpOnly" is returned as "session=s1".
    QCOMPARE(m_fake->requestsTo("/webapi/login.php").last().header("Cookie"), QByteArray("session=s1"));
}

void TestBackendLink::loginSessionWithoutAttributes()
{
    // The session cookie comes second on purpose of order: the name must pick it, not its
    // position, and its value must end at the first semicolon, giving "deadbeef".
    m_fake->route("POST", "/webapi/login.php",
                  json("{}", {{"Set-Cookie", "lang=ru; path=/"}, {"Set-Cookie", "session=deadbeef; path=/; HttpOnly"}}));
    AppAPI api(httpUrl(*m_fake), m_settings->appServer()->sslConfiguration());
    LogCapture log;
    QVERIFY(login(api, "a", "b"));
    QCOMPARE(api.session(), QStringLiteral("deadbeef"));
    // Neither the session nor the password may reach the log. The password is looked for in
    // quotes, as it would stand in JSON, because a bare letter b would match ordinary messages.
    for (const QString &m : log.messages()) {
        QVERIFY(!m.contains("deadbeef"));
        QVERIFY(!m.contains("\"b\""));
    }
}

void TestBackendLink::loginWithoutUrls()
{
    m_fake->route("POST", "/webapi/login.php", json(R"({"urls":{"pos_list":"/pos"}})", {{"Set-Cookie", "session=1"}}));
    AppAPI api(httpUrl(*m_fake), m_settings->appServer()->sslConfiguration());
    QVERIFY(login(api, "a", "b"));
    QCOMPARE(api.posList(), QStringLiteral("/pos"));
    m_fake->route("POST", "/webapi/login.php", json(R"({"user":"x"})"));
    // The changed password forces a real request; the same one would be answered from the login
    // already held, and the new route would not be used.
    QVERIFY(login(api, "a", "c"));
    // The address learned at the first login must not outlive an answer that has no urls. Unlike
    // the session below, it is emptied.
    QCOMPARE(api.posList(), QString());
    QCOMPARE(api.shopList(), QString());
    QCOMPARE(api.session(), QStringLiteral("1")); // no new cookie: the old session stays
}

void TestBackendLink::loginRefused()
{
    m_fake->route("POST", "/webapi/login.php", {403, {}, "denied"});
    AppAPI api(httpUrl(*m_fake), m_settings->appServer()->sslConfiguration());
    LogCapture log;
    QVERIFY(!login(api, "a", "wrong"));
    // Shows that the refusal was received and handled, since login() would also give false if no
    // answer came.
    QVERIFY(log.contains("Ошибка авторизации"));
    QCOMPARE(api.session(), QString());
}

void TestBackendLink::downAtStartThenBack()
{
    m_fake->route("GET", "/quillbox_common/dedovo/off/config", json("{}"));
    InetChecker *checker = makeChecker();
    QSignalSpy connected(checker, &InetChecker::inetConnected);
    QSignalSpy disconnected(checker, &InetChecker::inetDisconnected);

    m_fake->down();
    QVERIFY(!check(checker));
    QVERIFY(!check(checker));
    // The first failure is reported even though there was never a connection to lose. The second
    // check finds the same state and stays silent, so two failed checks give one signal.
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(connected.count(), 0);

    // The checker still holds the address set before down(), so up() has to listen on the same
    // port for this to succeed.
    QVERIFY(m_fake->up());
    QVERIFY(check(checker));
    QVERIFY(check(checker));
    // Signals mark changes of state, not results: two good checks give one inetConnected, and the
    // next outage raises the other count to 2.
    QCOMPARE(connected.count(), 1);
    QCOMPARE(disconnected.count(), 1);

    m_fake->down();
    QVERIFY(!check(checker));
    QCOMPARE(disconnected.count(), 2);
}

void TestBackendLink::retriesWithPauses()
{
    m_fake->route("GET", "/quillbox_common/dedovo/off/config", json("{}"));
    InetChecker *checker = makeChecker(3, 150);
    QSignalSpy disconnected(checker, &InetChecker::inetDisconnected);
    // Puts the checker in the connected state first, so that the failures below are a real loss of
    // connection. Its request is then cleared to keep the count of 3 exact.
    QVERIFY(check(checker));
    m_fake->clearRequests();

    m_fake->route("GET", "/quillbox_common/dedovo/off/config", {503, {}, "busy"});
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!check(checker));
    // Two failures were tried again after a pause each; the third reported.
    QCOMPARE(m_fake->requests().size(), 3);
    QCOMPARE(disconnected.count(), 1);
    // Three tries have two pauses between them, so at least 300 ms must pass. Only the lower bound
    // is checked, because a busy machine may take longer.
    QVERIFY(clock.elapsed() >= 2 * 150);
    // Each failed probe writes its own line, while the signal comes once for the whole check.
    QCOMPARE(log.count("Соединение с сервером отсутствует"), 3);
    QVERIFY(log.contains("Запускаю проверку соединения с сервером №2"));

    // Already disconnected: one probe, no retries, no signal.
    m_fake->clearRequests();
    QVERIFY(!check(checker));
    QCOMPARE(m_fake->requests().size(), 1);
    QCOMPARE(disconnected.count(), 1);
}

void TestBackendLink::firstCheckRetriesThenReports()
{
    // Down from the start, with three tries: the first check uses them all
    // and then reports the disconnection once.
    m_fake->route("GET", "/quillbox_common/dedovo/off/config", {503, {}, "busy"});
    InetChecker *checker = makeChecker(3, 100);
    QSignalSpy disconnected(checker, &InetChecker::inetDisconnected);
    QVERIFY(!check(checker));
    QCOMPARE(m_fake->requests().size(), 3);
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!check(checker));
    // The requests were not cleared: three tries of the first check plus a single probe of the
    // second make 4. Once the disconnection has been reported, a check no longer retries.
    QCOMPARE(m_fake->requests().size(), 4);
    QCOMPARE(disconnected.count(), 1);
}

void TestBackendLink::newVersionAnnouncedOnce()
{
    // Must be set before the check, because installer records are ignored while autoupdate is off,
    // as installerIgnoredWithoutAutoupdate shows.
    m_settings->quillbox()->setAutoupdateOn(true);
    m_fake->route("GET", "/quillbox_common/dedovo/off/config",
                  json(R"({"installer":{"version":"4.26.0","url":"https://dl.example/q-4.26.0.exe"}})"));
    InetChecker *checker = makeChecker();
    QSignalSpy announced(checker, &InetChecker::appNewVersion);
    QVERIFY(check(checker));
    QVERIFY(check(checker));
    // The second check receives the same record again and must not announce it twice.
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.first().first().toString(), QStringLiteral("4.26.0"));
    // The version and its address are kept in the settings, where they can be read after the
    // signal has passed.
    QCOMPARE(m_settings->quillbox()->lastAppVersion(), QStringLiteral("4.26.0"));
    QCOMPARE(m_settings->quillbox()->lastAppInstallerUrl(), QUrl("https://dl.example/q-4.26.0.exe"));

    // An older or equal version changes nothing.
    m_fake->route("GET", "/quillbox_common/dedovo/off/config",
                  json(R"({"installer":{"version":"4.25.3","url":"https://dl.example/old.exe"}})"));
    QVERIFY(check(checker));
    QCOMPARE(announced.count(), 1);
    // Had the 4.25.3 record been taken, the stored address would now be the one of old.exe.
    QCOMPARE(m_settings->quillbox()->lastAppInstallerUrl(), QUrl("https://dl.example/q-4.26.0.exe"));
}

void TestBackendLink::installerIgnoredWithoutAutoupdate()
{
    // Autoupdate is not switched on here, so the test rests on it being off after init() clears
    // the settings. The high version number rules out "not newer" as the reason for the silence.
    m_fake->route("GET", "/quillbox_common/dedovo/off/config",
                  json(R"({"installer":{"version":"9.0.0","url":"https://dl.example/q9.exe"}})"));
    InetChecker *checker = makeChecker();
    QSignalSpy announced(checker, &InetChecker::appNewVersion);
    QVERIFY(check(checker));
    QCOMPARE(announced.count(), 0);
    QCOMPARE(m_settings->quillbox()->lastAppInstallerUrl(), QUrl());
}

void TestBackendLink::prereleaseRecord()
{
    m_settings->quillbox()->setAutoupdateOn(true);
    m_settings->quillbox()->setAutoupdatePrerelease(true);
    // The record holds a stable version and, nested in it, an unstable one. With prereleases
    // allowed the nested 4.27.0-rc1 is announced in place of 4.26.0, and the one signal shows that
    // the stable one isn't announced as well.
    m_fake->route("GET", "/quillbox_common/dedovo/off/config",
                  json(R"({"installer":{"version":"4.26.0","url":"/stable.exe","unstable":{"version":"4.27.0-rc1","url":"/rc.exe"}}})"));
    InetChecker *checker = makeChecker();
    QSignalSpy announced(checker, &InetChecker::appNewVersion);
    LogCapture log;
    QVERIFY(check(checker));
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.first().first().toString(), QStringLiteral("4.27.0-rc1"));
    QVERIFY(log.contains("Обнаружена новая предварительная версия приложения"));
}

void TestBackendLink::malformedBodyStillConnected()
{
    // Status 200 with a body that isn't JSON. The connection is judged by the answer, not by its
    // content, so the check succeeds and the bad body is only logged.
    m_fake->route("GET", "/quillbox_common/dedovo/off/config", json("<html>maintenance</html>"));
    InetChecker *checker = makeChecker();
    QSignalSpy connected(checker, &InetChecker::inetConnected);
    LogCapture log;
    QVERIFY(check(checker));
    QCOMPARE(connected.count(), 1);
    QVERIFY(log.contains("Некорректный Json в ответе: <html>maintenance</html>"));
}

void TestBackendLink::configurationMembers()
{
    // The 7 among the static files is not a string and must be skipped without losing its
    // neighbours, so three entries give a list of two.
    m_fake->route("GET", "/quillbox_common/dedovo/off/config",
                  json(R"({"static_version":"v42","static":["/a.js","/b.css",7],"help":{"index":"https://help.example/off"},
                           "preload":["/id5/store/outcomeeditnull.php"],"shtrihm":{"urls":{"data":"/x/{client}/{pos}"}}})"));
    InetChecker *checker = makeChecker();
    QSignalSpy staticSpy(checker, &InetChecker::staticNewVersion);
    // Who wakes at the connection (the static files updater) already reads
    // this reply's lists and version.
    QStringList filesAtConnection;
    QString versionAtConnection;
    // The values are copied inside the signal handler. Reading them after check() could not show
    // whether they were stored before or after inetConnected was emitted.
    connect(checker, &InetChecker::inetConnected, this, [&] {
        filesAtConnection = m_settings->cache()->staticFiles();
        versionAtConnection = AppStatus::instance().staticVersion();
    });
    QVERIFY(check(checker));
    QCOMPARE(filesAtConnection, (QStringList{"/a.js", "/b.css"}));
    QCOMPARE(versionAtConnection, QStringLiteral("v42"));
    QCOMPARE(staticSpy.count(), 1);
    QCOMPARE(AppStatus::instance().staticVersion(), QStringLiteral("v42"));
    QCOMPARE(m_settings->cache()->staticFiles(), (QStringList{"/a.js", "/b.css"}));
    QCOMPARE(m_settings->appServer()->helpUrl(), QUrl("https://help.example/off"));
    QCOMPARE(m_settings->cache()->preloadFiles(), QStringList{"/id5/store/outcomeeditnull.php"});
    // The placeholders in braces must be stored as received, neither filled in nor
    // percent-encoded.
    QCOMPARE(m_settings->shtrihm()->dataUrl(), QStringLiteral("/x/{client}/{pos}"));
}

void TestBackendLink::overlappingChecksStayConsistent()
{
    // The first probe is answered late with an error; a second check, run
    // while the first waits, succeeds. The late error must not undo it.
    int calls = 0;
    // The answer depends on the order of arrival, not on the request: the first probe gets an
    // error after 600 ms, the later one an immediate success.
    m_fake->setResponder([&calls](const FakeBackend::Request &) -> std::optional<FakeBackend::Reply> {
        ++calls;
        if (calls == 1)
            return FakeBackend::Reply{500, {}, "late", 600};
        return FakeBackend::Reply{200, {}, "{}"};
    });
    LogCapture log;
    // The time-out of 3000 ms is well above the 600 ms delay, so the first probe ends with a real
    // late answer and not with a time-out.
    InetChecker *checker = makeChecker(1, 3000);
    QSignalSpy connected(checker, &InetChecker::inetConnected);
    QSignalSpy disconnected(checker, &InetChecker::inetDisconnected);
    QSignalSpy finished(checker, &InetChecker::checkFinished);
    // Fires 100 ms in, while the first probe still has about half a second to wait, so the two
    // checks overlap. It must be set up before the check below.
    QTimer::singleShot(100, checker, [checker] { checker->check(); });
    // check() returns at once: nothing is known yet.
    QVERIFY(!checker->check());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QVERIFY(finished.first().first().toBool());
    // The late error arrives and is set aside.
    QVERIFY(QTest::qWaitFor([&log] { return log.contains("устарел, не учитывается"); },
                            5000));

    QVERIFY(checker->isConnected());
    // Two checks were started but one verdict is reported: the overtaken check ends without a
    // checkFinished of its own.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(disconnected.count(), 0);
    // The late error must not start another probe either, so the count stays at the two requests
    // made by the checks.
    QCOMPARE(calls, 2);
}

// The .moc include below is needed because a class with Q_OBJECT is defined in this .cpp; without
// it the meta-object code would be missing at link time.
QB_REGISTER_TEST(TestBackendLink)
#include "tst_backendlink.moc"
