// The proxy between the front end and the backend, over real sockets on
// both sides: what is forwarded, what comes back, redirects, time-outs,
// refused connections, the environment token and connection reuse.
#include "settings/settings.h"
#include "backend/proxyhandler.h"
#include "fakebackend.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "rawclient.h"
#include "testenv.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QtTest>
#include <zlib.h>

namespace {
// Compresses in one go to the gzip format a server sends for Content-Encoding: gzip. It feeds the
// environment tests, once with a small JSON body and once with 64 MB of spaces.
QByteArray gzip(const QByteArray &plain)
{
    // The zeroed struct matters: zlib reads the allocator pointers in deflateInit2, and null there
    // means its own default allocators.
    z_stream s{};
    // 15 is the largest window, 32 KB, and adding 16 asks zlib for a gzip header and trailer
    // instead of the zlib ones. Without the 16 the bytes would not match the gzip Content-Encoding
    // the tests announce.
    deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, so it comes after deflateInit2. The buffer holds
    // the worst case, which lets a single deflate call with Z_FINISH write everything without a
    // loop.
    QByteArray out(int(deflateBound(&s, uLong(plain.size()))) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
    s.avail_in = uInt(plain.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    // The buffer was sized for the worst case; cutting it to total_out keeps the unused zero bytes
    // out of the reply body.
    out.resize(qsizetype(s.total_out));
    deflateEnd(&s);
    return out;
}

} // namespace

class TestProxyHandler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void methodsAndHeadersForwarded_data();
    void methodsAndHeadersForwarded();
    void redirectsStayOnTheAgent_data();
    void redirectsStayOnTheAgent();
    void hopHeadersDroppedCookiesKept();
    void errorStatusPassedThrough();
    void timeoutPage();
    void refusedConnection();
    void environmentToken_data();
    void environmentToken();
    void largeReply();
    void connectionsReusedWithoutCookieLeak();
    void fastReplyNotHeldBackBySlowOne();
    void clientLeavingCancelsTheBackendCall();
    void bodyPassedOnAsItArrives_data();
    void bodyPassedOnAsItArrives();
    void bodyThatBreaksOffIsNotPassedAsWhole();
    void repliesWithoutBody();
    void untrustedBackendIsNotAsked();
    void backendFraming_data();
    void backendFraming();
    void tricklingHeadTimesOut();
    void environmentBounded();

private:
    // Sends the bytes exactly as written and parses what comes back, so a test controls each
    // header itself. Tests that need several requests on one connection, or a look at a reply
    // while it is still arriving, use RawClient instead.
    RawReply ask(const QByteArray &request)
    {
        return parseReply(rawExchange(m_server->serverPort(), request, 20000));
    }

    // Plays the backend. Its recorded requests show what the proxy really sent, and its connection
    // counts show reuse and cancelling.
    FakeBackend *m_fake = nullptr;
    Settings *m_settings = nullptr;
    HttpServer *m_server = nullptr;
    // Built with m_server and registered there by init(). Tests change its time-out or backend
    // address before they send a request; cleanup() does not delete it by itself.
    ProxyHandler *m_proxy = nullptr;
};

void TestProxyHandler::init()
{
    // Comes before the Settings object is made. environmentToken() stores a token, while
    // environmentBounded() expects to find none.
    testEnv().clearSettings();
    m_settings = new Settings;
    m_fake = new FakeBackend;
    QVERIFY(m_fake->start());
    m_server = new HttpServer;
    m_server->setReadWriteTimeout(2000);
    m_proxy = new ProxyHandler(nullptr, m_server);
    m_proxy->setTimeout(5000);
    m_proxy->setExcludedResponseHeaders(ProxyServerSettings::excludedHeaders());
    // The backend has to be started by now, since its address includes the port it listens on.
    m_proxy->setBackendUrl(QUrl("http://" + m_fake->hostAndPort()));
    m_server->addHandler(m_proxy);
    // Port 0 lets the system pick a free port, so tests read serverPort() afterwards and do not
    // clash with an agent already running on the machine.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

// Deletes in the reverse order of init(): the server first, while the backend and the settings it
// works with still exist.
void TestProxyHandler::cleanup()
{
    delete m_server;
    delete m_fake;
    delete m_settings;
}

void TestProxyHandler::methodsAndHeadersForwarded_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("forwardedAs");
    QTest::addColumn<QByteArray>("forwardedBody");

    // Every method goes on as itself, with the body it came with (a GET's
    // and a HEAD's are not sent); a HEAD's answer has no body.
    QTest::newRow("GET") << QByteArray("GET") << QByteArray("GET") << QByteArray();
    QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray("HEAD") << QByteArray();
    // With GET and HEAD this makes seven rows. These five methods may carry a body, so the same
    // seven bytes must arrive at the backend.
    for (const char *method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"})
        QTest::newRow(method) << QByteArray(method) << QByteArray(method) << QByteArray("{\"a\":1}");
}

void TestProxyHandler::methodsAndHeadersForwarded()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, forwardedAs);
    QFETCH(QByteArray, forwardedBody);

    // The route is registered under the decoded path, with a space, while the request below asks
    // for %20. "*" takes any method, so a wrongly changed method shows up in the comparison of
    // seen.method and not as a missing route.
    m_fake->route("*", "/id5/store/a b.php", {200, {{"Content-Type", "application/json"}}, "{\"ok\":1}"});
    // The same request goes out for every method, GET and HEAD included, with a 7-byte body. For
    // those two the proxy has to read the body and drop it.
    const RawReply r = ask(method + " /id5/store/a%20b.php?from=1&to=2 HTTP/1.1\r\n"
                           "Host: localhost:8051\r\nCookie: session=s1; lang=ru\r\nX-Requested-With: XMLHttpRequest\r\n"
                           "Content-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, method == "HEAD" ? QByteArray() : QByteArray("{\"ok\":1}"));
    QCOMPARE(r.values("Content-Type"), QList<QByteArray>{"application/json"});

    // One browser request makes exactly one backend request; a silent repeat of a POST could carry
    // out the same action twice.
    QCOMPARE(m_fake->requests().size(), 1);
    const FakeBackend::Request seen = m_fake->requests().first();
    QCOMPARE(seen.method, forwardedAs);
    QCOMPARE(seen.path, QStringLiteral("/id5/store/a b.php"));
    QCOMPARE(seen.query, QStringLiteral("from=1&to=2"));
    QCOMPARE(seen.body, forwardedBody);
    QCOMPARE(seen.header("Cookie"), QByteArray("session=s1; lang=ru"));
    QCOMPARE(seen.header("X-Requested-With"), QByteArray("XMLHttpRequest"));
    // Host is the one header here that must not go on as it came: the browser named
    // localhost:8051, the backend has to see its own address.
    QCOMPARE(seen.header("Host").split(':').first(), QByteArray("127.0.0.1"));
    // When the body is dropped, the browser's length of 7 must go too, or the backend would wait
    // for bytes that do not come. Both no header and a zero are accepted.
    if (forwardedBody.isEmpty())
        QVERIFY(seen.header("Content-Length").isEmpty() || seen.header("Content-Length") == "0");
}

void TestProxyHandler::redirectsStayOnTheAgent_data()
{
    QTest::addColumn<QByteArray>("location");
    // The port is left as a placeholder because Qt Test calls the _data function before init() has
    // started a server for the row.
    QTest::addColumn<QString>("expected"); // %1 = the agent's port; empty: no Location

    QTest::newRow("root becomes registration") << QByteArray("https://cloud.example/") << "http://localhost:%1/registration";
    QTest::newRow("path kept on the agent") << QByteArray("https://cloud.example/id5/store/outcomelist.php?x=1")
                                            << "http://localhost:%1/id5/store/outcomelist.php?x=1";
    QTest::newRow("relative location") << QByteArray("/id5/home.php") << "http://localhost:%1/id5/home.php";
    // Relative to the page: the request was for /id5/store/go.php.
    QTest::newRow("relative to the page") << QByteArray("next.php?a=1")
                                          << "http://localhost:%1/id5/store/next.php?a=1";
    // The page's folder is /id5/store/, so one step up gives /id5/, and home.php is appended to
    // that.
    QTest::newRow("up from the page") << QByteArray("../home.php") << "http://localhost:%1/id5/home.php";
    // The space in the host and the port that is no number make this unparsable. The 302 still
    // reaches the browser, but without a Location, and the log gets a warning.
    QTest::newRow("not a url") << QByteArray("http://exa mple.com:port:/\x01") << "";
}

void TestProxyHandler::redirectsStayOnTheAgent()
{
    QFETCH(QByteArray, location);
    QFETCH(QString, expected);

    m_fake->route("GET", "/id5/store/go.php", {302, {{"Location", location}}, {}});
    LogCapture log;
    // Carries the agent's real port, as a browser would send it. The expected address has this
    // same port, not the backend's.
    const QByteArray host = "localhost:" + QByteArray::number(m_server->serverPort());
    const RawReply r = ask("GET /id5/store/go.php HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    QCOMPARE(r.status, 302);
    if (expected.isEmpty()) {
        QVERIFY(r.values("Location").isEmpty());
        QVERIFY(log.contains("Некорректный адрес перенаправления от сервера:"));
    } else {
        QCOMPARE(r.values("Location"), QList<QByteArray>{expected.arg(m_server->serverPort()).toUtf8()});
    }
}

void TestProxyHandler::hopHeadersDroppedCookiesKept()
{
    // The body is written already chunked: 5 bytes of "hello", 6 of " world", then the closing
    // chunk of zero. The browser must get the 11 bytes "hello world" without the size lines in
    // them.
    m_fake->route("GET", "/chunked",
                  {200,
                   {{"Transfer-Encoding", "chunked"}, {"Set-Cookie", "session=new1; path=/"}, {"Set-Cookie", "lang=en"},
                    {"Connection", "keep-alive"}},
                   "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"});
    LogCapture log;
    const RawReply r = ask("GET /chunked HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray("hello world"));
    // The backend's framing and connection headers are its own; the body
    // goes on in chunks of the agent's framing, on the browser's connection.
    QCOMPARE(r.values("Transfer-Encoding"), QList<QByteArray>{"chunked"});
    QCOMPARE(r.values("Connection"), QList<QByteArray>{"keep-alive"});
    QVERIFY(r.values("Content-Length").isEmpty());
    // Two cookies must stay two headers, in their order. Set-Cookie values cannot be joined with a
    // comma as other repeated headers can.
    QCOMPARE(r.values("Set-Cookie"), (QList<QByteArray>{"session=new1; path=/", "lang=en"}));
    // A session value is as good as a login, so it must not show up in any log message.
    for (const QString &m : log.messages())
        QVERIFY2(!m.contains("new1"), qPrintable(m));
}

// An answer from the backend is passed on whatever its status is. The agent's own 502 page stands
// for the case where no usable answer came, so a 404 must keep its status, body and headers.
void TestProxyHandler::errorStatusPassedThrough()
{
    m_fake->route("GET", "/missing", {404, {{"X-Reason", "gone"}}, "no such page"});
    const RawReply r = ask("GET /missing HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(r.status, 404);
    QCOMPARE(r.body, QByteArray("no such page"));
    QCOMPARE(r.values("X-Reason"), QList<QByteArray>{"gone"});
}

void TestProxyHandler::timeoutPage()
{
    // 200 ms against a reply held back for 3000 ms: the time-out ends the wait long before the
    // backend answers.
    m_proxy->setTimeout(200);
    m_fake->route("GET", "/slow", {200, {}, "late", 3000});
    QSignalSpy timeouts(m_proxy, &ProxyHandler::timeout);
    LogCapture log;
    const RawReply r = ask("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(r.status, 502);
    QCOMPARE(r.values("Content-Type"), QList<QByteArray>{"text/html;charset=utf-8"});
    // The refresh tag makes the browser ask again after 5 seconds, so a cashier's page recovers by
    // itself once the backend is back.
    QCOMPARE(r.body, QByteArray("<!DOCTYPE html>\n<html>\n<head><meta http-equiv=\"refresh\" content=\"5\"></head>\n"
                                "<body>Gateway Timeout</body>\n</html>"));
    QCOMPARE(timeouts.count(), 1);
    QVERIFY(log.contains("Ошибка получения ответа от сервера: timeout"));
}

void TestProxyHandler::refusedConnection()
{
    m_fake->down();
    // A refused connection is reported through the same signal as a time-out. The count runs on
    // through the test: 1 after the refusal, 2 after the dropped connection.
    QSignalSpy timeouts(m_proxy, &ProxyHandler::timeout);
    const RawReply r = ask("GET /anything HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(r.status, 502);
    QVERIFY(r.body.contains("Gateway Timeout"));
    QCOMPARE(timeouts.count(), 1);

    // A backend that drops the connection mid-request is the same case.
    QVERIFY(m_fake->up());
    // The fifth value makes the backend close the connection without a reply; the fourth is the
    // delay, 0 here.
    m_fake->route("GET", "/drop", {200, {}, {}, 0, true});
    QCOMPARE(ask("GET /drop HTTP/1.1\r\nHost: localhost\r\n\r\n").status, 502);
    QCOMPARE(timeouts.count(), 2);
}

void TestProxyHandler::environmentToken_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::newRow("plain") << false;
    QTest::newRow("gzip") << true;
}

// The proxy reads the token out of the environment reply as it passes by, unpacking a copy when
// the body is compressed, and stores it in the settings. The browser's bytes are left as they
// were.
void TestProxyHandler::environmentToken()
{
    QFETCH(bool, compressed);
    const QByteArray json = R"({"crpt_token":"tok-SECRET-42","other":1})";
    const QByteArray body = compressed ? gzip(json) : json;
    FakeBackend::Headers headers{{"Content-Type", "application/json"}};
    if (compressed)
        headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    m_fake->route("GET", "/id5/api/env", {200, headers, body});
    // The spy has to exist before the request, since the setting changes while the reply is being
    // handled.
    QSignalSpy changed(m_settings->chz(), &ChZSettings::xAPIKeyChanged);
    LogCapture log;

    const RawReply r = ask("GET /id5/api/env HTTP/1.1\r\nHost: localhost\r\nAccept-Encoding: gzip, deflate\r\n\r\n");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, body); // unchanged, still compressed for the browser
    QCOMPARE(m_settings->chz()->xApiKey(), QStringLiteral("tok-SECRET-42"));
    QCOMPARE(changed.count(), 1);
    // The log gives the token's length in place of its text: "tok-SECRET-42" has 13 characters.
    QVERIFY(log.contains("ЦРПТ токен обнаружен: 13"));
    for (const QString &m : log.messages())
        QVERIFY2(!m.contains("tok-SECRET"), qPrintable(m));

    // Begins with the gzip signature but holds no valid stream, so it can be neither unpacked nor
    // read as JSON. That is logged as an error, whereas the valid but empty object below is logged
    // as no token found.
    m_fake->route("GET", "/id5/api/env", {200, {}, "\x1f\x8b\x08garbage"});
    ask("GET /id5/api/env HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QVERIFY(log.contains("Ошибка env!"));
    m_fake->route("GET", "/id5/api/env", {200, {}, "{}"});
    ask("GET /id5/api/env HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QVERIFY(log.contains("ЦРПТ токен не обнаружен."));
}

void TestProxyHandler::largeReply()
{
    QByteArray big(20 * 1024 * 1024, '\0');
    // The letters repeat every 26 bytes, so a lost or doubled block shifts what follows. A missing
    // block of 4096 bytes, for example, moves the pattern by 14 letters.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    m_fake->route("GET", "/big.bin", {200, {{"Content-Type", "application/octet-stream"}}, big});
    const RawReply r = ask("GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body.size(), big.size());
    QVERIFY(r.body == big);
}

void TestProxyHandler::connectionsReusedWithoutCookieLeak()
{
    // The backend sets a cookie with every reply. A proxy that kept cookies of its own would send
    // session=from-backend with the next requests, which come without one.
    m_fake->route("GET", "/page", {200, {{"Set-Cookie", "session=from-backend"}}, "ok"});
    ask("GET /page HTTP/1.1\r\nHost: localhost\r\nCookie: session=cashier-A\r\n\r\n");
    for (int i = 0; i < 9; ++i)
        ask("GET /page HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ask("GET /page HTTP/1.1\r\nHost: localhost\r\nCookie: session=cashier-B\r\n\r\n");

    const QList<FakeBackend::Request> seen = m_fake->requestsTo("/page");
    QCOMPARE(seen.size(), 11);
    QCOMPARE(seen.first().header("Cookie"), QByteArray("session=cashier-A"));
    // Indexes 1 to 9 are the nine requests sent without a cookie. Neither cashier-A's session nor
    // the backend's may appear in them, though they may share a connection with the first.
    for (int i = 1; i < 10; ++i)
        QVERIFY2(seen.at(i).header("Cookie").isEmpty(), seen.at(i).header("Cookie").constData());
    QCOMPARE(seen.last().header("Cookie"), QByteArray("session=cashier-B"));
    // Eleven requests, not eleven connections (nor eleven handshakes).
    QVERIFY2(m_fake->connectionCount() <= 2, qPrintable(QString::number(m_fake->connectionCount())));
}

void TestProxyHandler::fastReplyNotHeldBackBySlowOne()
{
    // A page whose backend answers quickly, then one whose backend takes its
    // time: the quick one is answered as soon as its reply is in, not after
    // the slow one (a wait stacked on another would unwind last-in first-out).
    m_fake->route("GET", "/fast.js", {200, {}, "fast", 150});
    m_fake->route("GET", "/slow.php", {200, {}, "slow", 1500});
    RawClient fast(m_server->serverPort());
    RawClient slow(m_server->serverPort());
    fast.send("GET /fast.js HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // The slow request goes out once the fast one has reached the backend. This fixes the order:
    // the slow wait starts while the fast one is still running, the case that would hold the fast
    // reply back.
    QTRY_COMPARE(m_fake->requests().size(), 1);
    slow.send("GET /slow.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const QByteArray fastReply = fast.readReply();
    QVERIFY(fastReply.endsWith("\r\n\r\nfast"));
    // When the quick answer is complete, the slow one is still on its way.
    QVERIFY(!slow.isClosed());
    // Looked at straight after the fast reply, due at about 150 ms, while the slow one is due at
    // about 1500 ms. Any bytes here would mean the fast reply had waited.
    QVERIFY(slow.received().isEmpty());
    QVERIFY(slow.readReply().endsWith("\r\n\r\nslow"));
}

void TestProxyHandler::clientLeavingCancelsTheBackendCall()
{
    // The last value makes the backend take the request and send nothing, so the call can end only
    // by cancelling or by the time-out.
    m_fake->route("GET", "/never.php", {200, {}, {}, 0, false, true});
    m_proxy->setTimeout(200);
    QSignalSpy timeouts(m_proxy, &ProxyHandler::timeout);
    {
        RawClient leaving(m_server->serverPort());
        leaving.send("GET /never.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
        // Without this wait the client could leave before the proxy has asked the backend, and
        // there would be no call to cancel.
        QTRY_COMPARE(m_fake->requests().size(), 1);
        // abort() drops the socket at once instead of closing it in an orderly way, like a browser
        // that is killed.
        leaving.socket().abort();
    }
    // The connection is counted out at once, and its backend call goes with
    // it: no time-out page is ever produced for nobody. The call's end shows
    // at the backend as its connection closing; a call left to run would
    // close it only at its time-out, after the signal.
    QTRY_COMPARE(m_server->openConnections(), 0);
    QTRY_COMPARE(m_fake->openConnections(), 0);
    QCOMPARE(timeouts.count(), 0);
}

void TestProxyHandler::bodyPassedOnAsItArrives_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::newRow("head with the first part") << QByteArray("first,");
    // The head is not held back for a body that is not there yet.
    QTest::newRow("head alone") << QByteArray();
}

void TestProxyHandler::bodyPassedOnAsItArrives()
{
    QFETCH(QByteArray, first);
    FakeBackend::Reply staged{200, {{"Content-Type", "text/plain"}}, first};
    staged.tail = "second";
    staged.tailDelayMs = 1500;
    m_fake->route("GET", "/staged.txt", staged);
    const QByteArray whole = first + "second";
    LogCapture log;
    RawClient client(m_server->serverPort());
    client.send("GET /staged.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // Head and first part reach the browser while the rest is on its way.
    QTRY_VERIFY_WITH_TIMEOUT(client.received().endsWith("\r\n\r\n" + first), 1200);
    QVERIFY(client.received().contains("\r\nContent-Length: " + QByteArray::number(whole.size()) + "\r\n"));
    QCOMPARE(parseReply(client.readReply()).body, whole);
    // The connection goes on to the next request.
    client.send("GET /staged.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    QCOMPARE(parseReply(client.readUntilClosed()).body, whole);
    // The log still tells the whole body and the time it took.
    QVERIFY(log.contains("Body: " + whole));
}

void TestProxyHandler::bodyThatBreaksOffIsNotPassedAsWhole()
{
    // The head promises 100 bytes, 7 are sent, and then the connection closes. The 200 may already
    // be with the browser, so ending the connection early is how the agent can still tell it that
    // the body is incomplete.
    FakeBackend::Reply cut{200, {{"Content-Length", "100"}}, "partial"};
    cut.cutAfterBody = true;
    m_fake->route("GET", "/cut.bin", cut);
    RawClient client(m_server->serverPort());
    client.send("GET /cut.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // The browser sees the connection end before the body its head framed.
    const QByteArray got = client.readUntilClosed();
    QVERIFY(client.isClosed());
    QVERIFY2(got.contains("partial"), got.constData());
    // A negative size means the bytes do not make up a whole reply by their own framing.
    QVERIFY2(wholeReplySize(got, false) < 0, got.constData());
}

void TestProxyHandler::repliesWithoutBody()
{
    // A HEAD reply states the length a GET would have, 5, with no body behind it. A proxy waiting
    // for those 5 bytes would hang until its time-out.
    m_fake->route("HEAD", "/file.js", {200, {{"Content-Length", "5"}}, ""});
    m_fake->route("GET", "/same.js", {304, {{"ETag", "\"1\""}}, ""});
    RawClient client(m_server->serverPort());
    client.send("HEAD /file.js HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // The true tells the client that this answers a HEAD; otherwise it would wait for the 5 bytes
    // announced.
    const QByteArray head = client.readReply(10000, true);
    QVERIFY2(head.startsWith("HTTP/1.1 200 OK\r\n") && head.contains("\r\nContent-Length: 5\r\n"), head.constData());
    QVERIFY(head.endsWith("\r\n\r\n"));
    client.send("GET /same.js HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QVERIFY(client.readReply().startsWith("HTTP/1.1 304 Not Modified\r\n"));
    // Nothing stray between the replies: the connection is still in step.
    client.send("HEAD /file.js HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QVERIFY(client.readReply(10000, true).startsWith("HTTP/1.1 200 OK\r\n"));
    // A leftover byte would be taken as the start of the next reply and put all later ones on the
    // connection out of step.
    QCOMPARE(client.received(), QByteArray());
}

void TestProxyHandler::untrustedBackendIsNotAsked()
{
    // The browser's request with its session never reaches a backend whose
    // certificate nobody trusts: the page that tries again instead.
    FakeBackend tls;
    QVERIFY(tls.start(true));
    tls.route("GET", "/secret.php", {200, {}, "secret"});
    m_proxy->setBackendUrl(QUrl("https://" + tls.hostAndPort()));
    // The proxy checks the certificate against the application server's own SSL settings, which do
    // not trust the one the fake backend shows.
    m_proxy->setSslConfiguration(m_settings->appServer()->sslConfiguration());
    LogCapture log;
    const RawReply r = ask("GET /secret.php HTTP/1.1\r\nHost: localhost\r\nCookie: session=s1\r\n\r\n");
    QCOMPARE(r.status, 502);
    QVERIFY(!r.body.contains("secret"));
    QVERIFY(log.contains("Ошибка SSL сертификата сервера"));
    // The refusal comes before any HTTP is sent, so the backend has not even seen the request
    // line, let alone the session cookie.
    QVERIFY(tls.requests().isEmpty());
}

void TestProxyHandler::backendFraming_data()
{
    QTest::addColumn<FakeBackend::Headers>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected");
    // The chunk size "a" is hexadecimal for 10. Had the length of 3 been followed, the body would
    // have been the first three bytes, "a" and a line end. The next row swaps the headers, because
    // their order must not decide.
    QTest::newRow("chunked wins over a length")
        << FakeBackend::Headers{{"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}}
        << QByteArray("a\r\n0123456789\r\n0\r\n\r\n") << 200 << QByteArray("0123456789");
    QTest::newRow("length after chunked")
        << FakeBackend::Headers{{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}}
        << QByteArray("a\r\n0123456789\r\n0\r\n\r\n") << 200 << QByteArray("0123456789");
    // With 3 and 4 both claimed there is no telling where the body ends, so the reply is refused
    // with a 502 rather than one of them chosen.
    QTest::newRow("two different lengths") << FakeBackend::Headers{{"Content-Length", "3"}, {"Content-Length", "4"}}
                                           << QByteArray("abcd") << 502 << QByteArray();
    // A length consists of digits alone. Ordinary number parsing would accept the plus sign and
    // read 4.
    QTest::newRow("a length that is no number") << FakeBackend::Headers{{"Content-Length", "+4"}} << QByteArray("abcd")
                                                << 502 << QByteArray();
    QTest::newRow("the same length twice") << FakeBackend::Headers{{"Content-Length", "4"}, {"Content-Length", "4"}}
                                           << QByteArray("abcd") << 200 << QByteArray("abcd");
}

void TestProxyHandler::backendFraming()
{
    QFETCH(FakeBackend::Headers, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);
    m_fake->route("GET", "/framed", {200, headers, body});
    const RawReply r = ask("GET /framed HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(r.status, status);
    // The body is compared for replies that were passed on; for a 502 the status is what counts,
    // and the expected column stays empty.
    if (status == 200) {
        QCOMPARE(r.body, expected);
        // One framing reaches the browser, and it is ours.
        QVERIFY(r.values("Content-Length").size() <= 1);
        // 3 is the false length from the chunked rows. It must not come along with a body of 10
        // bytes.
        QVERIFY(!r.values("Content-Length").contains("3"));
    }
}

void TestProxyHandler::tricklingHeadTimesOut()
{
    // A byte of the head every 100 ms: the time-out bounds the whole head,
    // not each byte.
    m_proxy->setTimeout(500);
    // The padding alone is 40 bytes, so the head needs more than 4 seconds at this pace. A
    // time-out restarted by every byte would not fire, as 100 ms is well below 500.
    FakeBackend::Reply slow{200, {{"X-Padding", QByteArray(40, 'x')}}, "done"};
    slow.byteDelayMs = 100;
    m_fake->route("GET", "/slow", slow);
    LogCapture log;
    const RawReply r = ask("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(r.status, 502);
    QVERIFY(r.body.contains("Gateway Timeout"));
    QVERIFY(log.contains("Ошибка получения ответа от сервера: timeout"));

    // A body that pauses between its parts for less than the time-out each
    // time goes through whole, however long it takes in all.
    FakeBackend::Reply steady{200, {}, "a"};
    steady.tail = "b";
    // The pause of 300 ms stays under the time-out of 500 set above, which is still in force.
    steady.tailDelayMs = 300;
    m_fake->route("GET", "/steady", steady);
    QCOMPARE(ask("GET /steady HTTP/1.1\r\nHost: localhost\r\n\r\n").body, QByteArray("ab"));
}

void TestProxyHandler::environmentBounded()
{
    LogCapture log;
    // Inflates to 64 MB: refused after the first few, and answered still.
    const QByteArray bomb = gzip(QByteArray(64 * 1024 * 1024, ' '));
    // Makes sure the first half tests the right limit: the compressed body is below the bound, so
    // it is the unpacked size that gets it refused.
    QVERIFY(bomb.size() < ProxyHandler::MaxEnvironmentBytes);
    m_fake->route("GET", "/id5/api/env", {200, {{"Content-Encoding", "gzip"}}, bomb});
    const RawReply inflated = ask("GET /id5/api/env HTTP/1.1\r\nHost: localhost\r\nAccept-Encoding: gzip\r\n\r\n");
    // The browser still gets its reply, since the compressed bytes are small enough to pass on.
    // What is given up is reading the token, so the setting stays empty.
    QCOMPARE(inflated.status, 200);
    QVERIFY(log.contains("после распаковки, не принят"));
    QVERIFY(log.contains("Ошибка env!"));
    QVERIFY(m_settings->chz()->xApiKey().isEmpty());

    // Larger than the bound as sent: not passed on, not held.
    const QByteArray huge(ProxyHandler::MaxEnvironmentBytes + 1, 'x');
    // Once as a plain body and once chunked, where no header tells the size and the proxy has to
    // count what arrives.
    for (const bool announced : {true, false}) {
        FakeBackend::Reply reply{200, {}, huge};
        // The whole body is one chunk, with its size in hexadecimal as the chunked format demands,
        // followed by the closing chunk of zero.
        if (!announced)
            reply = FakeBackend::Reply{200, {{"Transfer-Encoding", "chunked"}},
                                       QByteArray::number(huge.size(), 16) + "\r\n" + huge + "\r\n0\r\n\r\n"};
        m_fake->route("GET", "/id5/api/env", reply);
        const RawReply r = ask("GET /id5/api/env HTTP/1.1\r\nHost: localhost\r\n\r\n");
        // One byte over the bound is enough. Unlike the compressed case, the reply itself is too
        // large here, so the browser gets the agent's 502.
        QCOMPARE(r.status, 502);
        QVERIFY(log.contains("Ответ сервера на env больше"));
    }
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the generated
// moc code has to be included below, after the declaration.
QB_REGISTER_TEST(TestProxyHandler)
#include "tst_proxyhandler.moc"
