// The server over a real loopback socket: the bytes a client sees, the
// limits, bad input and the order of middlewares and handlers.
#include "http/mainthreadguard.h"
#include "backend/backendrequest.h"
#include "http/abstracthttphandler.h"
#include "http/abstracthttpmiddleware.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "http/httpserver.h"
#include "rawclient.h"
#include "testmain.h"

#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <functional>
#include <QElapsedTimer>
#include <QtTest>

namespace {

// Claims one path and echoes the request body; counts the requests it saw.
class EchoHandler : public AbstractHttpHandler
{
public:
    EchoHandler(const QString &path, QObject *parent)
        : AbstractHttpHandler(parent), m_path(path) {}
    bool canHandle(HttpRequest *request) override
    {
        // Counted before the path is compared, so it tells how often the server offered a request,
        // taken or not.
        ++asked;
        return request->path() == m_path;
    }
    void handle(HttpRequest *request, HttpResponse *response) override
    {
        ++handled;
        lastBodySize = request->body().size();
        response->setStatus(200);
        response->setBody(request->body());
    }
    int asked = 0;
    int handled = 0;
    // -1 means that no request was handled yet, which an empty body (0) would not show.
    qsizetype lastBodySize = -1;

private:
    QString m_path;
};

// Answers later, as handlers that ask the backend or a device do: the
// response is deferred and completed when the server closes some other
// connection (or after a safety period). `onEntered` drives what happens
// meanwhile.
class SlowHandler : public AbstractHttpHandler
{
public:
    SlowHandler(HttpServer *server)
        : AbstractHttpHandler(server), m_server(server) {}
    bool canHandle(HttpRequest *request) override { return request->path() == "/slow"; }
    void handle(HttpRequest *, HttpResponse *response) override
    {
        // Tells the server not to send the response when handle() returns; it goes out with
        // complete().
        response->defer();
        // The response can be gone before the answer is ready, when the client leaves; the
        // QPointer then turns null instead of dangling.
        const QPointer<HttpResponse> guard(response);
        // Captured by value, since the lambda runs long after handle() has returned. byOther tells
        // which of the two triggers came first.
        auto answer = [this, guard](bool byOther) {
            // Both triggers can fire, and connectionClosed does so for each later connection too:
            // the first call wins.
            if (answered)
                return;
            // Set before complete(), so that a connectionClosed raised on the way finds the answer
            // given.
            answered = true;
            releasedByOtherConnection = byOther;
            if (!guard)
                return; // its client left
            guard->setStatus(200);
            guard->setBody("slow");
            guard->complete();
        };
        QObject::connect(m_server, &HttpServer::connectionClosed, this, [answer] { answer(true); });
        // Keeps a test from hanging when no connection closes; the flag then stays false and the
        // test sees it.
        QTimer::singleShot(5000, this, [answer] { answer(false); });
        // Last, because what it sets off may close a connection, and the signal must be connected
        // by then.
        onEntered();
    }
    // Must be set before the first "/slow" request: calling an empty std::function throws.
    std::function<void()> onEntered;
    bool answered = false;
    bool releasedByOtherConnection = false;

private:
    HttpServer *m_server;
};

// Keeps every request it takes, never answering (a request being served).
class HoldingHandler : public AbstractHttpHandler
{
public:
    using AbstractHttpHandler::AbstractHttpHandler;
    bool canHandle(HttpRequest *request) override { return request->path() == "/hold"; }
    void handle(HttpRequest *, HttpResponse *response) override
    {
        // Deferred and not completed, so the connection stays in use until the client leaves or
        // the server ends it.
        response->defer();
        ++held;
    }
    int held = 0;
};

// What the server must never see: a handler that waits in a local event
// loop on the main thread.
class NestingHandler : public AbstractHttpHandler
{
public:
    using AbstractHttpHandler::AbstractHttpHandler;
    bool canHandle(HttpRequest *request) override { return request->path() == "/nest"; }
    void handle(HttpRequest *, HttpResponse *response) override
    {
        // Runs before the local loop, so that what it sends arrives while the loop spins.
        onEntered();
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        // This loop handles the server's sockets too, so another request can be dispatched while
        // handle() is still on the stack.
        loop.exec();
        response->setStatus(200);
    }
    std::function<void()> onEntered;
};

// Announces a length its body does not have.
class WrongLengthHandler : public AbstractHttpHandler
{
public:
    using AbstractHttpHandler::AbstractHttpHandler;
    bool canHandle(HttpRequest *request) override { return request->path() == "/wrong-length"; }
    void handle(HttpRequest *, HttpResponse *response) override
    {
        response->setStatus(200);
        response->setHeader("Content-Length", "10");
        response->setBody("ab");
    }
};

// Defers its answer, then finds it has it at once: completes (or starts
// its stream) before handle() returns.
class AtOnceHandler : public AbstractHttpHandler
{
public:
    using AbstractHttpHandler::AbstractHttpHandler;
    bool canHandle(HttpRequest *request) override { return request->path().startsWith("/at-once"); }
    void handle(HttpRequest *request, HttpResponse *response) override
    {
        response->defer();
        response->setStatus(200);
        if (request->path() == "/at-once/stream") {
            // Status and headers are set before startStream(), as the head goes out ahead of the
            // body.
            response->setHeader("Content-Length", "0");
            response->startStream();
            response->endStream();
            return;
        }
        response->setBody("at once");
        response->complete();
    }
};

// Counts the calls it gets and, built with answer set to true, replies with a redirect itself. It
// marks the responses that pass through it with X-Seen, so that a test can tell from the bytes on
// the wire whether processResponse ran.
class RecordingMiddleware : public AbstractHttpMiddleware
{
public:
    RecordingMiddleware(bool answer, QObject *parent)
        : AbstractHttpMiddleware(parent), m_answer(answer) {}
    bool processRequest(HttpRequest *, HttpResponse *response) override
    {
        ++requests;
        if (m_answer) {
            response->setStatus(302);
            response->setHeader("Location", "/elsewhere");
        }
        // True means the response is ready and ends the processing of the request; false passes it
        // on.
        return m_answer;
    }
    void processResponse(HttpResponse *response) override
    {
        ++responses;
        response->setHeader("X-Seen", "yes");
    }
    int requests = 0;
    int responses = 0;

private:
    bool m_answer;
};

} // namespace

// Holds a server for each test: init() builds and starts it with one EchoHandler, cleanup() waits
// for its connections to end and deletes it. The tests tune limits and add handlers on that
// server, so these do not carry over to the next one.
class TestHttpServer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void defaultHeadersOnTheWire_data();
    void defaultHeadersOnTheWire();
    void unclaimedRequestIs500();
    void firstClaimingHandlerWins();
    void requestsFollowOnAKeptConnection();
    void keptConnectionLimits();
    void bodyOfAReplyIsFramedByItsLength();
    void lengthMismatch_data();
    void lengthMismatch();
    void continueBeforeFinalReply_data();
    void continueBeforeFinalReply();
    void silentClientClosedWithoutReply();
    void tooManyConnections();
    void slowHeadsDoNotLockTheTillOut();
    void slowBodyIsCutOff();
    void middlewareShortCircuit();
    void slowHandlerDoesNotBlockOthers();
    void deferredAnswerReadyBeforeHandleReturns();
    void clientGoneWhileHandlerWaits();
    void waitingOnTheMainThreadIsCaught();
    void badInputIsAnswered_data();
    void badInputIsAnswered();
    void largeBody();
    void clientLeavesMidRequest();

private:
    // One request on a connection of its own; the port is read at each call because init() starts
    // a new server for every test.
    QByteArray exchange(const QByteArray &request) { return rawExchange(m_server->serverPort(), request); }

    HttpServer *m_server = nullptr;
    // Owned by m_server and deleted with it, so it is valid from init() to cleanup().
    EchoHandler *m_echo = nullptr;
};

void TestHttpServer::init()
{
    m_server = new HttpServer;
    // Short, so that tests that wait for silence to run out finish quickly; tests with long pauses
    // raise it.
    m_server->setReadWriteTimeout(300);
    // The first handler added is asked first, which the counts in firstClaimingHandlerWins rely
    // on.
    m_echo = new EchoHandler("/echo", m_server);
    m_server->addHandler(m_echo);
    // Port 0 lets the system pick a free one, and serverPort() tells which.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestHttpServer::cleanup()
{
    // Every connection must have been counted out again.
    QTRY_COMPARE(m_server->openConnections(), 0);
    delete m_server;
    m_server = nullptr;
}

void TestHttpServer::defaultHeadersOnTheWire_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("connection");
    // HTTP/1.0 closes unless asked otherwise, HTTP/1.1 the other way round; the value of
    // Connection is matched without regard to case.
    QTest::newRow("HTTP/1.0") << QByteArray("POST /echo HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi")
                              << QByteArray("close");
    QTest::newRow("HTTP/1.0 asking to keep")
        << QByteArray("POST /echo HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nhi")
        << QByteArray("keep-alive");
    QTest::newRow("HTTP/1.1") << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi")
                              << QByteArray("keep-alive");
    QTest::newRow("HTTP/1.1 asking to close")
        << QByteArray("POST /echo HTTP/1.1\r\nConnection: close\r\nContent-Length: 2\r\n\r\nhi")
        << QByteArray("close");
}

void TestHttpServer::defaultHeadersOnTheWire()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, connection);
    const QByteArray reply = exchange(request);
    QCOMPARE(reply, QByteArray("HTTP/1.1 200 OK\r\n"
                               "Connection: " + connection + "\r\n"
                               "Content-Length: 2\r\n"
                               "Server: Quillbox\r\n"
                               "\r\n"
                               "hi"));
}

void TestHttpServer::unclaimedRequestIs500()
{
    const QByteArray reply = exchange("GET /nobody HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // This is the untouched default response, so it gets the usual headers and leaves the
    // connection open, unlike the bare error replies to bad requests.
    QCOMPARE(reply, QByteArray("HTTP/1.1 500 Internal Server Error\r\n"
                               "Connection: keep-alive\r\n"
                               "Content-Length: 0\r\n"
                               "Server: Quillbox\r\n\r\n"));
}

void TestHttpServer::firstClaimingHandlerWins()
{
    auto *second = new EchoHandler("/echo", m_server);
    m_server->addHandler(second);
    exchange("GET /echo HTTP/1.1\r\n\r\n");
    QCOMPARE(m_echo->handled, 1);
    QCOMPARE(second->asked, 0);

    exchange("GET /other HTTP/1.1\r\n\r\n");
    QCOMPARE(m_echo->asked, 2);
    QCOMPARE(second->asked, 1);
    QCOMPARE(second->handled, 0);
}

void TestHttpServer::requestsFollowOnAKeptConnection()
{
    // One after the other, each sent once the last reply is in.
    RawClient client(m_server->serverPort());
    client.send("POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\none");
    QVERIFY(client.readReply().endsWith("\r\n\r\none"));
    // Arrives chunked and comes back as plain "two": handlers see the joined body.
    client.send("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n");
    QVERIFY(client.readReply().endsWith("\r\n\r\ntwo"));
    // Pipelined in one segment, with a stray line break between: answered
    // in order, one at a time; the last asks to close.
    client.send("POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nthree\r\n"
                "GET /echo HTTP/1.1\r\n\r\n"
                "POST /echo HTTP/1.1\r\nConnection: close\r\nContent-Length: 4\r\n\r\nfour");
    // The last request asks to close, so reading to the close collects all three replies.
    const QByteArray rest = client.readUntilClosed();
    QVERIFY(client.isClosed());
    QCOMPARE(rest.count("HTTP/1.1 200 OK\r\n"), 3);
    const qsizetype three = rest.indexOf("\r\n\r\nthree");
    // The GET has no body to search for; its reply is found by the zero length.
    const qsizetype empty = rest.indexOf("Content-Length: 0\r\n");
    const qsizetype four = rest.indexOf("\r\n\r\nfour");
    QVERIFY(three > 0 && empty > three && four > empty);
    QVERIFY(rest.endsWith("Connection: close\r\nContent-Length: 4\r\nServer: Quillbox\r\n\r\nfour"));
    // Two single requests and three pipelined ones; the stray line break makes no request of its
    // own.
    QCOMPARE(m_echo->handled, 5);
    QTRY_COMPARE(m_server->openConnections(), 0);
}

void TestHttpServer::keptConnectionLimits()
{
    // The idle time-out closes a kept connection quietly.
    m_server->setKeepAliveTimeout(200);
    {
        RawClient client(m_server->serverPort());
        client.send("GET /echo HTTP/1.1\r\n\r\n");
        QVERIFY(client.readReply().startsWith("HTTP/1.1 200 OK\r\n"));
        QCOMPARE(m_server->openConnections(), 1);
        // An empty read shows that no error reply precedes the close.
        QCOMPARE(client.readUntilClosed(3000), QByteArray());
        QVERIFY(client.isClosed());
    }
    // The last request a connection may carry is answered with a close.
    m_server->setKeepAliveTimeout(5000);
    // The idle time-out was raised first, so the count is what closes this connection.
    m_server->setMaxRequestsPerConnection(2);
    {
        RawClient client(m_server->serverPort());
        client.send("GET /echo HTTP/1.1\r\n\r\n");
        QVERIFY(client.readReply().contains("\r\nConnection: keep-alive\r\n"));
        client.send("GET /echo HTTP/1.1\r\n\r\n");
        QVERIFY(client.readUntilClosed().contains("\r\nConnection: close\r\n"));
    }
    // Turned off: one request per connection, whatever the client asks;
    // what follows the first request is not answered.
    m_server->setKeepAlive(false);
    m_echo->handled = 0;
    const QByteArray both = exchange("GET /echo HTTP/1.1\r\n\r\nGET /echo HTTP/1.1\r\n\r\n");
    QCOMPARE(both.count("HTTP/1.1 200"), 1);
    QVERIFY(both.endsWith("Connection: close\r\nContent-Length: 0\r\nServer: Quillbox\r\n\r\n"));
    QCOMPARE(m_echo->handled, 1);
}

void TestHttpServer::bodyOfAReplyIsFramedByItsLength()
{
    // A handler's length that does not match its body would run into the
    // next reply on a kept connection: the body's own size goes out. A
    // reply to HEAD carries the headers only.
    m_server->addHandler(new WrongLengthHandler(m_server));
    RawClient client(m_server->serverPort());
    client.send("GET /wrong-length HTTP/1.1\r\n\r\n");
    QVERIFY(client.readReply().endsWith("Content-Length: 2\r\nServer: Quillbox\r\n\r\nab"));
    client.send("HEAD /echo HTTP/1.1\r\n\r\n");
    // Nothing may follow the blank line of a HEAD reply, or the client would take it for the start
    // of the next one.
    QVERIFY(client.readReply(10000, true).endsWith("Server: Quillbox\r\n\r\n"));
    client.send("GET /echo HTTP/1.1\r\n\r\n");
    QVERIFY(client.readReply().startsWith("HTTP/1.1 200 OK\r\n"));
    // Leftover bytes would mean that one of the replies was longer than announced.
    QCOMPARE(client.received(), QByteArray());
}

void TestHttpServer::lengthMismatch_data()
{
    QTest::addColumn<QByteArray>("request");
    // This one is refused when the 300 ms of read time-out pass; the other rows are refused for
    // what their bytes say.
    QTest::newRow("body stops short")
        << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd");
    QTest::newRow("length not a number") << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: ten\r\n\r\nabc");
    QTest::newRow("two different lengths")
        << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd");
    QTest::newRow("a body without its length") << QByteArray("POST /echo HTTP/1.1\r\nHost: a\r\n\r\nabcd");
    QTest::newRow("broken chunk")
        << QByteArray("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n");
}

void TestHttpServer::lengthMismatch()
{
    QFETCH(QByteArray, request);
    // The bare error reply: it has no length, so the closing of the connection marks its end.
    QCOMPARE(exchange(request), QByteArray("HTTP/1.1 400 Bad Request\r\n\r\nBad Request"));
    QCOMPARE(m_echo->handled, 0);
}

void TestHttpServer::continueBeforeFinalReply_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("interim");
    QTest::newRow("length before expect")
        << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n") << true;
    QTest::newRow("expect before length")
        << QByteArray("POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n") << true;
    QTest::newRow("no expectation")
        << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\n") << false;
}

void TestHttpServer::continueBeforeFinalReply()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, interim);

    RawClient client(m_server->serverPort());
    client.send(head);
    if (interim) {
        // The client holds its body back until it hears "100 Continue".
        QVERIFY(client.waitForBytes(25));
        // 25 bytes are the whole interim reply: 21 of status line and two line ends.
        QCOMPARE(client.received(), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    }
    client.send("hello");
    const QByteArray reply = client.readReply();
    const QByteArray final = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\nServer: Quillbox\r\n\r\nhello";
    // received() left the interim bytes in place, so readReply() returns them ahead of the final
    // reply.
    QCOMPARE(reply, interim ? "HTTP/1.1 100 Continue\r\n\r\n" + final : final);
}

void TestHttpServer::silentClientClosedWithoutReply()
{
    RawClient client(m_server->serverPort());
    QVERIFY(client.isConnected());
    // No byte of a request came, so there is nothing to answer: the read time-out of 300 ms closes
    // the connection without a 408.
    QCOMPARE(client.readUntilClosed(5000), QByteArray());
    QVERIFY(client.isClosed());
    QCOMPARE(m_echo->asked, 0);
}

void TestHttpServer::tooManyConnections()
{
    // Two requests whose handler keeps them: every place is taken by a
    // client that is being served, so the next one is refused.
    m_server->setMaxConnections(2);
    // Longer than the steps below take, so that no client is dropped for silence while the places
    // are counted.
    m_server->setReadWriteTimeout(3000);
    auto *holding = new HoldingHandler(m_server);
    m_server->addHandler(holding);
    RawClient first(m_server->serverPort());
    RawClient second(m_server->serverPort());
    first.send("GET /hold HTTP/1.1\r\n\r\n");
    // A first request through to its reply shows that this client has its place before it asks for
    // the holding handler.
    second.send("GET /echo HTTP/1.1\r\n\r\n");
    QVERIFY(second.readReply().startsWith("HTTP/1.1 200 OK\r\n"));
    QTRY_COMPARE(holding->held, 1);
    second.send("GET /hold HTTP/1.1\r\n\r\n");
    QTRY_COMPARE(holding->held, 2);

    RawClient third(m_server->serverPort());
    // The table of reason phrases has no 429, so this phrase has to be supplied with the code, as
    // errorReply() takes it as an argument.
    QCOMPARE(third.readUntilClosed(), QByteArray("HTTP/1.1 429 Too Many Requests\r\n\r\nToo Many Requests"));
    QCOMPARE(m_server->openConnections(), 2);
    // Their handler gives no answer, so the places come free because the clients leave.
    first.socket().abort();
    second.socket().abort();
    QTRY_COMPARE(m_server->openConnections(), 0);

    // A connection that only waits for its next request gives its place to
    // a new client, and so does one that has not finished its head.
    RawClient held(m_server->serverPort());
    // Fills one of the two places with a request in service, which must not be given up; the
    // clients below compete for the other.
    held.send("GET /hold HTTP/1.1\r\n\r\n");
    QTRY_COMPARE(holding->held, 3);
    RawClient idle(m_server->serverPort());
    idle.send("GET /echo HTTP/1.1\r\n\r\n");
    QVERIFY(idle.readReply().startsWith("HTTP/1.1 200 OK\r\n"));
    RawClient fourth(m_server->serverPort());
    QTRY_VERIFY(idle.isClosed());
    fourth.send("GET /echo HTTP/1.1\r\nX-A: ");
    QTRY_COMPARE(m_server->openConnections(), 2);
    // Without this wait the fifth client might come while the fourth still counts as one without a
    // request, and the 408 checked below would not be due.
    QTRY_COMPARE(m_server->connectionsReadingHead(), 1); // in the middle of a head
    RawClient fifth(m_server->serverPort());
    QTRY_VERIFY(fourth.isClosed());
    QVERIFY2(fourth.received().startsWith("HTTP/1.1 408 "), fourth.received().constData());
    fifth.send("GET /echo HTTP/1.1\r\n\r\n");
    QVERIFY(fifth.readReply().startsWith("HTTP/1.1 200 OK\r\n"));
    held.socket().abort();
}

void TestHttpServer::slowHeadsDoNotLockTheTillOut()
{
    // More clients than places, each trickling a head a byte every 250 ms
    // (each byte restarts the read time-out); the till's own requests still
    // get through.
    m_server->setMaxConnections(10);
    // Twice the 250 ms between bytes, so silence does not end a trickling head; the 2000 ms
    // deadline or a newcomer does.
    m_server->setReadWriteTimeout(500);
    m_server->setHeadTimeout(2000);
    // 27 bytes of text and 200 of padding, with no blank line: at four bytes a second it lasts
    // nearly a minute, and would still not be a whole head.
    const QByteArray head = "GET /echo HTTP/1.1\r\nX-Pad: " + QByteArray(200, 'a');
    std::vector<std::unique_ptr<RawClient>> tricklers;
    QTimer trickle;
    int sent = 0;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        // Those the server closed come back, as an attacker's would.
        for (auto &client : tricklers) {
            if (client->isClosed())
                client = std::make_unique<RawClient>(m_server->serverPort());
            client->send(head.mid(sent % head.size(), 1));
        }
        ++sent;
    });
    for (int i = 0; i < 12; ++i)
        tricklers.push_back(std::make_unique<RawClient>(m_server->serverPort()));
    trickle.start(250);
    // The tricklers at work in the places, then the till asks ten times
    // among them, 300 ms apart.
    QTRY_VERIFY(m_server->connectionsReadingHead() >= 5);
    int asked = 0;
    int answered = 0;
    QTimer till;
    QObject::connect(&till, &QTimer::timeout, [&] {
        // "Connection: close" gives the place back at once, so the till does not hold one between
        // its requests.
        if (exchange("GET /echo HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n").startsWith("HTTP/1.1 200 "))
            ++answered;
        if (++asked == 10)
            till.stop();
    });
    till.start(300);
    QTRY_COMPARE_WITH_TIMEOUT(asked, 10, 60000);
    // Two of the ten may fail in the crowd; what is claimed is that the till mostly gets through.
    QVERIFY2(answered >= 8, qPrintable(QString::number(answered)));

    // And one alone, given no place-taker: its head has a deadline, however
    // often it sends a byte.
    trickle.stop();
    tricklers.clear();
    RawClient alone(m_server->serverPort());
    QTimer byte;
    // A byte every 100 ms stays well inside the 500 ms read time-out, so what closes the
    // connection is the 2000 ms head deadline.
    QObject::connect(&byte, &QTimer::timeout, [&alone] { alone.send("a"); });
    byte.start(100);
    QTRY_VERIFY_WITH_TIMEOUT(alone.isClosed(), 4000);
    byte.stop();
    QVERIFY(alone.received().startsWith("HTTP/1.1 408 "));
}

void TestHttpServer::slowBodyIsCutOff()
{
    m_server->setReadWriteTimeout(500);
    m_server->setHeadTimeout(500);
    // At 40 bytes a second the 100000 bytes would take over 40 minutes. Each piece arrives within
    // the 500 ms read time-out and the head came whole, so the minimum rate is what ends it.
    m_server->setMinBodyRate(1000);
    RawClient client(m_server->serverPort());
    client.send("POST /echo HTTP/1.1\r\nContent-Length: 100000\r\n\r\n");
    QTimer bytes;
    QObject::connect(&bytes, &QTimer::timeout, [&client] { client.send(QByteArray(10, 'b')); }); // 40 bytes a second
    bytes.start(250);
    QTRY_VERIFY_WITH_TIMEOUT(client.isClosed(), 10000);
    bytes.stop();
    QVERIFY(client.received().startsWith("HTTP/1.1 408 "));
}

void TestHttpServer::middlewareShortCircuit()
{
    auto *passing = new RecordingMiddleware(false, m_server);
    auto *answering = new RecordingMiddleware(true, m_server);
    auto *after = new RecordingMiddleware(false, m_server);
    m_server->addMiddleware(passing);
    m_server->addMiddleware(answering);
    m_server->addMiddleware(after);

    // Order of adding is order of asking: the second answers, the third and the handlers are not
    // reached.
    const QByteArray reply = exchange("GET /echo HTTP/1.1\r\n\r\n");
    QVERIFY(reply.startsWith("HTTP/1.1 302 Moved Temporarily\r\n"));
    QVERIFY(reply.contains("\r\nLocation: /elsewhere\r\n"));
    // An answer given by a middleware skips processResponse everywhere, even in the one that had
    // let the request pass.
    QVERIFY(!reply.contains("X-Seen"));
    QCOMPARE(passing->requests, 1);
    QCOMPARE(answering->requests, 1);
    QCOMPARE(after->requests, 0);
    QCOMPARE(m_echo->asked, 0);
    QCOMPARE(passing->responses + answering->responses + after->responses, 0);
}

void TestHttpServer::slowHandlerDoesNotBlockOthers()
{
    // The fast client stays silent until the slow handler runs; the 300 ms of init() could close
    // it first.
    m_server->setReadWriteTimeout(5000);
    auto *blocking = new SlowHandler(m_server);
    m_server->addHandler(blocking);
    auto *mw = new RecordingMiddleware(false, m_server);
    m_server->addMiddleware(mw);

    RawClient fast(m_server->serverPort());
    QTRY_COMPARE(m_server->openConnections(), 1);
    int openWhileWaiting = 0;
    blocking->onEntered = [&] {
        openWhileWaiting = m_server->openConnections();
        // Closing this connection after its reply raises connectionClosed, which is what releases
        // the slow handler.
        fast.send("POST /echo HTTP/1.1\r\nConnection: close\r\nContent-Length: 4\r\n\r\nfast");
    };

    // While the slow handler waits, the other request is read, dispatched
    // and answered; both count as open until then.
    RawClient slow(m_server->serverPort());
    slow.send("GET /slow HTTP/1.1\r\n\r\n");
    const QByteArray reply = slow.readReply();
    QCOMPARE(openWhileWaiting, 2);
    // False would mean that the 5 second timer had to give the answer, the fast request having
    // been blocked.
    QVERIFY(blocking->releasedByOtherConnection);
    QVERIFY(fast.readUntilClosed().endsWith("\r\n\r\nfast"));
    QVERIFY(reply.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(reply.contains("X-Seen: yes"));
    // The deferred answer passes the middlewares on its way out just as the direct one does.
    QCOMPARE(mw->responses, 2);
}

void TestHttpServer::deferredAnswerReadyBeforeHandleReturns()
{
    m_server->addHandler(new AtOnceHandler(m_server));
    auto *mw = new RecordingMiddleware(false, m_server);
    m_server->addMiddleware(mw);
    // A completion that comes before handle() returns must not be lost; if it were, no reply would
    // come.
    const QByteArray reply = rawExchange(m_server->serverPort(), "GET /at-once HTTP/1.1\r\n\r\n", 5000);
    QVERIFY2(reply.startsWith("HTTP/1.1 200 OK\r\n"), reply.constData());
    QVERIFY(reply.contains("X-Seen: yes"));
    QVERIFY(reply.endsWith("\r\n\r\nat once"));
    const QByteArray streamed = rawExchange(m_server->serverPort(), "GET /at-once/stream HTTP/1.1\r\n\r\n", 5000);
    QVERIFY2(streamed.startsWith("HTTP/1.1 200 OK\r\n"), streamed.constData());
    // One for the completed reply and one for the stream.
    QCOMPARE(mw->responses, 2);
}

void TestHttpServer::clientGoneWhileHandlerWaits()
{
    m_server->setReadWriteTimeout(5000);
    auto *blocking = new SlowHandler(m_server);
    m_server->addHandler(blocking);

    RawClient other(m_server->serverPort());
    QTRY_COMPARE(m_server->openConnections(), 1);
    RawClient gone(m_server->serverPort());
    // The client vanishes while its response is deferred. The closing of its own connection can
    // raise the signal that sets off the answer, so SlowHandler has to look at its QPointer first.
    blocking->onEntered = [&] {
        gone.socket().abort();
        other.send("GET /echo HTTP/1.1\r\n\r\n");
    };
    gone.send("GET /slow HTTP/1.1\r\n\r\n");
    QVERIFY(other.readReply().startsWith("HTTP/1.1 200 OK\r\n"));
    // The answer to the vanished client goes nowhere, and its connection is
    // counted out like any other (checked in cleanup()).
    QTRY_VERIFY(blocking->releasedByOtherConnection);
}

void TestHttpServer::waitingOnTheMainThreadIsCaught()
{
    QStringList faults;
    MainThreadGuard::setHandler([&faults](const QString &what) { faults << what; });
    auto *nesting = new NestingHandler(m_server);
    m_server->addHandler(nesting);

    // The blocking backend call refuses to wait on the serving thread...
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1").arg(freeLoopbackPort()));
    const BackendReply refused = BackendClient(nowhere, QSslConfiguration::defaultConfiguration())
                                     .send(BackendRequest::get(QStringLiteral("/x"), 5000));
    // Nothing listens on that port, so a call that went out would come back as
    // ConnectionRefusedError. OperationCanceledError shows that none did.
    QCOMPARE(refused.error, QNetworkReply::OperationCanceledError);
    QCOMPARE(faults, QStringList{"BackendClient::send"});

    // ...and a request dispatched from inside a handler's local loop shows
    // the nesting at the dispatch.
    RawClient second(m_server->serverPort());
    // Connected beforehand, so that within the nested loop it just has to send.
    QTRY_COMPARE(m_server->openConnections(), 1);
    nesting->onEntered = [&] { second.send("GET /echo HTTP/1.1\r\n\r\n"); };
    RawClient first(m_server->serverPort());
    first.send("GET /nest HTTP/1.1\r\n\r\n");
    QVERIFY(second.readReply().startsWith("HTTP/1.1 200 "));
    QVERIFY(first.readReply().startsWith("HTTP/1.1 200 "));
    MainThreadGuard::resetHandler();
    // The first is from send(), the second from the dispatch of "/echo" inside "/nest".
    QCOMPARE(faults.size(), 2);
    QVERIFY2(faults.last().startsWith("HttpServer::dispatch: nested event loop"), qPrintable(faults.last()));

    // Once the server has stopped listening, a wait is nobody's business.
    faults.clear();
    MainThreadGuard::setHandler([&faults](const QString &what) { faults << what; });
    m_server->close();
    const BackendReply answered = BackendClient(nowhere, QSslConfiguration::defaultConfiguration())
                                      .send(BackendRequest::get(QStringLiteral("/x"), 5000));
    MainThreadGuard::resetHandler();
    // Now the call really goes out and meets the closed port.
    QCOMPARE(answered.error, QNetworkReply::ConnectionRefusedError);
    QVERIFY(faults.isEmpty());
}

void TestHttpServer::badInputIsAnswered_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("replyStart");

    QTest::newRow("binary garbage") << QByteArray("\x00\x01\xff\xfe garbage \x80\r\n\r\n", 18)
                                    << QByteArray("HTTP/1.1 400 Bad Request\r\n");
    QTest::newRow("no request line") << QByteArray("\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    QTest::newRow("an HTTP/0.9 line") << QByteArray("GET /x\r\n") << QByteArray("HTTP/1.1 400 ");
    // The silence after the head ends it as it stands, so an unfinished GET is still served.
    QTest::newRow("head without end") << QByteArray("GET /echo HTTP/1.1\r\nHost: localhost")
                                      << QByteArray("HTTP/1.1 200 ");
    QTest::newRow("length not a number, no body")
        << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: x\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    QTest::newRow("only line ends") << QByteArray(4096, '\n') << QByteArray("HTTP/1.1 400 ");
    // Refused on the number alone, which is past 32 bits; no body is awaited.
    QTest::newRow("huge announced length")
        << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n")
        << QByteArray("HTTP/1.1 413 Request Entity Too Large\r\n\r\n");
    QTest::newRow("head of 200 KB without end") << QByteArray("GET /echo HTTP/1.1\r\nX: ") + QByteArray(200 * 1024, 'a')
                                                << QByteArray("HTTP/1.1 431 Request Header Fields Too Large\r\n");
    QByteArray manyLines = "GET /echo HTTP/1.1\r\n";
    // A literal 101, unlike headLimit(), which takes HttpRequestReader::MaxHeaderLines: if that
    // limit is raised, this row has to follow.
    for (int i = 0; i < 101; ++i)
        manyLines += "X-" + QByteArray::number(i) + ": a\r\n";
    QTest::newRow("101 header lines") << manyLines + "\r\n" << QByteArray("HTTP/1.1 431 ");
}

void TestHttpServer::badInputIsAnswered()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, replyStart);

    const QByteArray reply = exchange(request);
    QVERIFY2(reply.startsWith(replyStart), reply.left(80).constData());
    // And the server goes on serving.
    QVERIFY(exchange("GET /echo HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK\r\n"));
}

void TestHttpServer::largeBody()
{
    const QByteArray body(10 * 1024 * 1024, 'b');
    const QByteArray reply =
        exchange("POST /echo HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QVERIFY(reply.startsWith("HTTP/1.1 200 OK\r\n"));
    QCOMPARE(m_echo->lastBodySize, body.size());
    // The body is one repeated letter, so its tail and its exact size are enough to compare.
    QVERIFY(reply.endsWith(body.right(100)));
    QCOMPARE(reply.size() - reply.indexOf("\r\n\r\n") - 4, body.size());
}

void TestHttpServer::clientLeavesMidRequest()
{
    {
        RawClient client(m_server->serverPort());
        client.send("POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc");
        // Without waiting for the connection to be counted, the later check for 0 could pass
        // before the server had seen it.
        QTRY_COMPARE(m_server->openConnections(), 1);
        client.socket().abort();
    }
    QTRY_COMPARE(m_server->openConnections(), 0);
    QCOMPARE(m_echo->handled, 0);
}

QB_REGISTER_TEST(TestHttpServer)
#include "tst_httpserver.moc"
