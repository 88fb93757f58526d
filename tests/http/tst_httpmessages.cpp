// Request parsing, header and cookie rules, the reply bytes and the stored
// form of a response: everything about HTTP messages that needs no socket.
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httprequestreader.h"
#include "http/httpresponse.h"
#include "http/httpresponsewriter.h"
#include "http/requestmatcher.h"
#include "testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>
#include <memory>

// Feeds hand-written bytes and filled-in responses through the HTTP message classes and compares
// the results exactly. Raw requests are parsed by HttpRequest and read back as path, URL, headers,
// cookies and body; the matcher is held against a plain regular expression. Responses get their
// default headers first and are then serialized, or go through their stored form and back. The
// tests share no fields, so their order does not matter. What can outlast a test is the store of
// URLs each thread keeps, which repeatedUrlsReadTheSame() deals with.
class TestHttpMessages : public QObject
{
    Q_OBJECT
private slots:
    void matcherQuickRejectKeepsTheExpression_data();
    void matcherQuickRejectKeepsTheExpression();
    void requestLine_data();
    void requestLine();
    void headersAndBody();
    void hostHeader_data();
    void hostHeader();
    void repeatedUrlsReadTheSame();
    void cookies();
    void headerNamesAndOrder();
    void reasonPhrases_data();
    void reasonPhrases();
    void writerDefaults();
    void writerKeepsHandlerHeaders();
    void errorReply();
    void storedFormRoundTrip();
    void jsonReply();
};

void TestHttpMessages::matcherQuickRejectKeepsTheExpression_data()
{
    // The literal start of a pattern turns requests away before the
    // expression runs; it must never turn away one the expression takes.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("matches");
    QTest::newRow("captures after the start") << "/id([0-9]+)/store/x\\.php" << QByteArray("/id5/store/x.php") << true;
    QTest::newRow("other start") << "/id([0-9]+)/store/x\\.php" << QByteArray("/files/a.js") << false;
    // The b may be absent, so the literal start has to stop at "/a". A start of "/ab" would turn
    // "/ac" away although the expression takes it.
    QTest::newRow("optional character") << "/ab?c" << QByteArray("/ac") << true;
    QTest::newRow("repeated character") << "/ab*c" << QByteArray("/ac") << true;
    QTest::newRow("counted character") << "/ab{0,2}c" << QByteArray("/ac") << true;
    // "/a" opens one alternative only, so it must not be used as the start of the whole pattern.
    QTest::newRow("alternative at the start") << "/a|/b" << QByteArray("/b") << true;
    // The pattern has to cover the path to its end; a trailing slash is already too much.
    QTest::newRow("whole path only") << "/status" << QByteArray("/status/") << false;
    QTest::newRow("literal path") << "/quillbox_common/dedovo/off/status" << QByteArray("/quillbox_common/dedovo/off/status")
                                  << true;
    QTest::newRow("literal path, other case") << "/status" << QByteArray("/Status") << false;
    // Here the path is a start of the pattern, not the other way round, and must not count as a
    // match.
    QTest::newRow("literal path, shorter") << "/status" << QByteArray("/stat") << false;
}

void TestHttpMessages::matcherQuickRejectKeepsTheExpression()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, path);
    QFETCH(bool, matches);
    const HttpRequest request("GET " + path + " HTTP/1.1\r\n\r\n");
    // With -1 as the first argument the matcher takes these GET requests, so the pattern alone
    // decides the outcome.
    const std::optional<QRegularExpressionMatch> match = RequestMatcher(-1, pattern).match(request);
    QCOMPARE(match.has_value(), matches);
    // What a handler reads of the match is what the expression itself gives.
    const QRegularExpressionMatch plain =
        QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(request.path());
    // Checks the row itself against the expression, so a wrong expectation in the table shows up
    // too.
    QCOMPARE(plain.hasMatch(), matches);
    if (match) {
        QCOMPARE(match->capturedTexts(), plain.capturedTexts());
        QCOMPARE(match->capturedStart(0), plain.capturedStart(0));
    }
}

void TestHttpMessages::requestLine_data()
{
    QTest::addColumn<QByteArray>("raw");
    // An int rather than the enum, because an unknown method reads as -1.
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("version");

    QTest::newRow("get with query")
        << QByteArray("GET /id5/store/outcomelist.php?from=1 HTTP/1.1\r\n\r\n")
        << int(HttpMethods::HTTP_GET) << "/id5/store/outcomelist.php" << "from=1" << "1.1";
    QTest::newRow("lower-case method and version")
        << QByteArray("get / http/1.1\r\n\r\n") << int(HttpMethods::HTTP_GET) << "/" << "" << "1.1";
    QTest::newRow("unknown method") << QByteArray("BREW /pot HTTP/1.1\r\n\r\n") << -1 << "/pot" << ""
                                    << "1.1";
    // Line feeds without carriage returns end the lines as well.
    QTest::newRow("http/1.0") << QByteArray("POST /a HTTP/1.0\n\n") << int(HttpMethods::HTTP_POST)
                              << "/a" << "" << "1.0";
    // The path keeps its escapes, so patterns and handlers see "%20" and not a blank.
    QTest::newRow("percent escapes kept") << QByteArray("GET /a%20b HTTP/1.1\r\n\r\n")
                                          << int(HttpMethods::HTTP_GET) << "/a%20b" << "" << "1.1";
    QTest::newRow("empty query ignored") << QByteArray("GET /a? HTTP/1.1\r\n\r\n")
                                         << int(HttpMethods::HTTP_GET) << "/a" << "" << "1.1";
    // A question mark splits off a query only after at least one character of path. At the very
    // start it stays in the path, and the query is empty.
    QTest::newRow("question mark first is part of the path")
        << QByteArray("GET ?x=1 HTTP/1.1\r\n\r\n") << int(HttpMethods::HTTP_GET) << "?x=1" << ""
        << "1.1";
    QTest::newRow("several blanks between parts")
        << QByteArray("PUT   /b   HTTP/1.1\r\n\r\n") << int(HttpMethods::HTTP_PUT) << "/b" << ""
        << "1.1";
    // The request line counts only with exactly three parts. With two, nothing of it is used: not
    // even DELETE is kept, and the method stays GET, the path "/" and the version 1.0.
    QTest::newRow("two parts keep the defaults")
        << QByteArray("DELETE /x\r\n\r\n") << int(HttpMethods::HTTP_GET) << "/" << "" << "1.0";
    QTest::newRow("four parts keep the defaults")
        << QByteArray("POST /x HTTP/1.1 extra\r\n\r\n") << int(HttpMethods::HTTP_GET) << "/" << ""
        << "1.0";
    QTest::newRow("empty request") << QByteArray() << int(HttpMethods::HTTP_GET) << "/" << ""
                                   << "1.0";
    // The length is given because the first byte is zero, and the array would otherwise come out
    // empty. Blanks still cut the bytes into three parts, so the method is unknown, the path is
    // decoded like the expected text, and the version keeps its default.
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe\x01 /\x80\x81 \x02", 10)
                                    << -1 << QString::fromUtf8("/\x80\x81") << "" << "1.0";
    QTest::newRow("method table end") << QByteArray("PURGE /c HTTP/1.1\r\n\r\n")
                                      << int(HttpMethods::HTTP_PURGE) << "/c" << "" << "1.1";
    QTest::newRow("msearch") << QByteArray("MSEARCH * HTTP/1.1\r\n\r\n")
                             << int(HttpMethods::HTTP_MSEARCH) << "*" << "" << "1.1";
}

void TestHttpMessages::requestLine()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, method);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QString, version);

    HttpRequest request(raw);
    QCOMPARE(request.method(), method);
    QCOMPARE(request.path(), path);
    QCOMPARE(request.url().query(), query);
    QCOMPARE(request.version(), version);
}

void TestHttpMessages::headersAndBody()
{
    // One head with the odd cases together: blanks around a value, a header without a value, a
    // line without a colon, and a name repeated in another case.
    const QByteArray raw("POST /x HTTP/1.1\r\n"
                         "Content-Type:  application/json \r\n"
                         "X-Empty:\r\n"
                         "NoColonLine\r\n"
                         "X-Twice: one\r\n"
                         "x-twice: two\r\n"
                         "   \r\n"
                         "{\"a\":1}\r\n\r\nrest");
    HttpRequest request(raw);
    QCOMPARE(request.header("content-type"), QStringLiteral("application/json"));
    // The value is empty, so hasHeader() is what shows that the line was kept.
    QVERIFY(request.hasHeader("X-EMPTY"));
    QCOMPARE(request.header("x-empty"), QString());
    QVERIFY(request.hasHeader("NoColonLine"));
    // Names are compared without regard to case, and the later of two equal names is the one
    // found.
    QCOMPARE(request.header("X-Twice"), QStringLiteral("two"));
    // A line of blanks ends the head; the body is every byte after it, raw.
    QCOMPARE(request.body(), QByteArray("{\"a\":1}\r\n\r\nrest"));

    // The input ends inside the head. The last header is read even without its line break, and
    // there is no body.
    HttpRequest noBlankLine("GET / HTTP/1.1\r\nHost: a");
    QCOMPARE(noBlankLine.body(), QByteArray());
    QCOMPARE(noBlankLine.header("host"), QStringLiteral("a"));
}

void TestHttpMessages::hostHeader_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QString>("expectedHost");
    QTest::addColumn<int>("expectedPort");

    // A Host header without a port yields 80 explicitly, not the -1 with which QUrl says that no
    // port is set.
    QTest::newRow("no port means 80") << QByteArray("127.0.0.1") << "127.0.0.1" << 80;
    QTest::newRow("explicit port") << QByteArray("localhost:8051") << "localhost" << 8051;
    // The colons inside the brackets do not start the port, and the host comes back without the
    // brackets.
    QTest::newRow("ipv6 literal") << QByteArray("[::1]:8051") << "::1" << 8051;
    QTest::newRow("port not a number") << QByteArray("localhost:abc") << "localhost" << -1;
}

void TestHttpMessages::hostHeader()
{
    QFETCH(QByteArray, host);
    QFETCH(QString, expectedHost);
    QFETCH(int, expectedPort);

    HttpRequest request("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    QCOMPARE(request.url().host(), expectedHost);
    QCOMPARE(request.url().port(), expectedPort);

    // Without a Host header no port is filled in either: the 80 of the first row depends on there
    // being a host.
    HttpRequest without("GET / HTTP/1.1\r\n\r\n");
    QVERIFY(without.url().host().isEmpty());
    QCOMPARE(without.url().port(), -1);
}

void TestHttpMessages::repeatedUrlsReadTheSame()
{
    // A thread keeps the URLs it has worked out: a request read again, in
    // any order and after many others, reads as it does on a thread that
    // never saw it.
    const QList<QByteArray> raws = {
        "GET /a?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8051\r\n\r\n",
        "GET /a?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "GET /a?x=1 HTTP/1.1\r\n\r\n",
        "GET /a?x=1 HTTP/1.1\r\nHost: \r\n\r\n",
        "GET /a?x=1 HTTP/1.1\r\nHost: localhost\r\nHost: other:81\r\n\r\n",
        "GET /a%20b?q=%D0%B9 HTTP/1.1\r\nHost: [::1]:8051\r\n\r\n",
        "GET /a extra HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "GET /" + QByteArray(3000, 'x') + " HTTP/1.1\r\nHost: a\r\n\r\n",
    };
    // Holds copies of what was read, so the results outlive both the request and the thread that
    // parsed it.
    struct Read
    {
        QUrl url;
        QString path;
        QString text;
    };
    const auto read = [](const QByteArray &raw) {
        const HttpRequest request(raw);
        return Read{request.url(), request.path(), request.urlText()};
    };
    QList<Read> fresh;
    for (const QByteArray &raw : raws) {
        // A new thread for each request starts with nothing kept. Waiting for it before the next
        // one begins means that the list is touched by one thread at a time and stays in the order
        // of raws; it also keeps the captured references valid.
        std::unique_ptr<QThread> thread(QThread::create([&] { fresh.append(read(raw)); }));
        thread->start();
        thread->wait();
    }
    // The first round reads the requests close together, the second after 600 others. Going
    // backwards makes the order differ from the one in which the expected values were read.
    for (int round = 0; round < 2; ++round) {
        for (qsizetype i = raws.size() - 1; i >= 0; --i) {
            const Read again = read(raws.at(i));
            QCOMPARE(again.url, fresh.at(i).url);
            QCOMPARE(again.path, fresh.at(i).path);
            QCOMPARE(again.text, fresh.at(i).text);
            // urlText() has to agree with the URL it stands for, not just with its own earlier
            // result.
            QCOMPARE(again.text, again.url.toString());
        }
        // Enough others to push the first ones out of what the thread keeps.
        for (int n = 0; n < 600; ++n)
            read("GET /other" + QByteArray::number(n) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    }
    // The comparisons above would also hold if both readings were wrong in the same way, so a few
    // values are checked outright. Entry 4 has two Host headers, and the last one, with port 81,
    // counts.
    QCOMPARE(fresh.at(1).url.host(), QStringLiteral("localhost"));
    QCOMPARE(fresh.at(4).url.port(), 81);
    QVERIFY(fresh.at(2).url.host().isEmpty());
}

// One header with the odd forms together: the empty part between two semicolons is skipped, "flag"
// is a cookie without a value, blanks are trimmed, and a part is cut at its first "=", so "x=y"
// stays whole as the value of session2.
void TestHttpMessages::cookies()
{
    HttpRequest request("GET / HTTP/1.1\r\n"
                        "Cookie: session=abc123; Lang=ru;;flag; session2 = x=y \r\n\r\n");
    QCOMPARE(request.cookie("session"), QStringLiteral("abc123"));
    QCOMPARE(request.cookie("SESSION"), QStringLiteral("abc123"));
    QCOMPARE(request.cookie("lang"), QStringLiteral("ru"));
    QVERIFY(request.hasCookie("flag"));
    QCOMPARE(request.cookie("session2"), QStringLiteral("x=y"));
    QVERIFY(!request.hasCookie("missing"));

    // Names that differ in case alone are the same cookie, and the later value wins.
    HttpRequest repeated("GET / HTTP/1.1\r\nCookie: a=1; A=2\r\n\r\n");
    QCOMPARE(repeated.cookie("a"), QStringLiteral("2"));
}

// setHeader() replaces an entry whatever the case of its name, while addHeader() keeps the earlier
// ones, which Set-Cookie needs.
void TestHttpMessages::headerNamesAndOrder()
{
    HttpResponse response;
    response.setHeader("Content-Type", "text/html");
    response.setHeader("content-type", "application/json");
    response.addHeader("Set-Cookie", "a=1");
    response.addHeader("Set-Cookie", "b=2");
    response.setHeader("Server", "x");

    const QList<AbstractHttp::Header> headers = response.headers();
    // One content type, written under the spelling of the last setHeader;
    // names sort case-sensitively, so lower case comes after upper case.
    const QList<AbstractHttp::Header> expected = {
        {"Server", "x"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"},
        {"content-type", "application/json"}};
    QCOMPARE(headers, expected);
    QCOMPARE(response.header("set-cookie"), QStringLiteral("b=2"));

    // setHeader on a repeated name replaces the entry header() finds.
    response.setHeader("SET-COOKIE", "c=3");
    QCOMPARE(response.header("Set-Cookie"), QStringLiteral("c=3"));
    // Just one of the two cookies was replaced: "b=2" became "c=3" under the new spelling, and
    // "a=1" is still there.
    QCOMPARE(response.headers().count({"Set-Cookie", "a=1"}), 1);
    QCOMPARE(response.headers().count({"SET-COOKIE", "c=3"}), 1);
}

// The phrases are compared as the table has them, since they go out in the status line. A code the
// table lacks gives an empty phrase, not an error.
void TestHttpMessages::reasonPhrases_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("phrase");
    QTest::newRow("200") << 200 << "OK";
    QTest::newRow("302") << 302 << "Moved Temporarily";
    QTest::newRow("408") << 408 << "Request Time-out";
    QTest::newRow("418") << 418 << "I\"m a teapot";
    QTest::newRow("429 is not in the table") << 429 << "";
    QTest::newRow("299") << 299 << "";
    QTest::newRow("510") << 510 << "Not Extended";
}

void TestHttpMessages::reasonPhrases()
{
    QFETCH(int, code);
    QFETCH(QString, phrase);
    HttpResponse response;
    // A response that nobody has given a status stands at 500.
    QCOMPARE(response.status(), 500);
    response.setStatus(code);
    QCOMPARE(response.statusText(), phrase);
}

// Status 299 has no phrase, yet the blank after the code is still written. The body has five
// characters but é takes two bytes in UTF-8, so the length is 6.
void TestHttpMessages::writerDefaults()
{
    HttpResponse response;
    response.setStatus(299);
    response.setBody("héllo");
    HttpResponseWriter::addDefaultHeaders(&response);
    QCOMPARE(HttpResponseWriter::serialize(response),
             QByteArray("HTTP/1.1 299 \r\n"
                        "Connection: close\r\n"
                        "Content-Length: 6\r\n"
                        "Server: Quillbox\r\n"
                        "\r\n"
                        "h\xc3\xa9llo"));
}

void TestHttpMessages::writerKeepsHandlerHeaders()
{
    HttpResponse response;
    response.setStatus(200);
    // The names are in lower case to show that a default is held back whatever the spelling; a
    // case-sensitive check would write each of the three headers twice.
    response.setHeader("connection", "keep-alive");
    response.setHeader("server", "other");
    // A length set by the handler is not worked out again: 0 stays although the body has one byte.
    response.setHeader("content-length", "0");
    response.setBody("x");
    HttpResponseWriter::addDefaultHeaders(&response);
    QCOMPARE(HttpResponseWriter::serialize(response),
             QByteArray("HTTP/1.1 200 OK\r\nconnection: keep-alive\r\ncontent-length: 0\r\nserver: other\r\n\r\nx"));
}

void TestHttpMessages::errorReply()
{
    // The phrase serves as the body too, and the reply carries no headers at all, not even the
    // defaults.
    QCOMPARE(HttpResponseWriter::errorReply(400, "Bad Request"),
             QByteArray("HTTP/1.1 400 Bad Request\r\n\r\nBad Request"));
}

void TestHttpMessages::storedFormRoundTrip()
{
    HttpResponse original;
    original.setStatus(203);
    original.setHeader("Content-Type", "text/html; charset=UTF-8");
    original.setHeader("X-Note", "Mixed Case");
    original.addHeader("Set-Cookie", "session=AbC123xYz; Path=/");
    original.addHeader("Content-Disposition", "attachment; filename=\"Otchet_Z.PDF\"");
    // The length is given because of the zero byte in the middle; 17 also takes in the literal's
    // closing zero. The line breaks at the front and inside must not be mistaken for the end of
    // the stored head or trimmed away.
    const QByteArray body("\n\nbinary\0\r\n tail", 17);
    original.setBody(body);

    const QByteArray stored = original.toByteArray();
    // The stored form opens with the bare status number on a line of its own.
    QCOMPARE(stored.left(4), QByteArray("203\n"));

    HttpResponse restored;
    // Reading a stored response replaces the headers already set instead of adding to them, so
    // this one has to be gone afterwards.
    restored.setHeader("Old", "gone");
    restored.fromByteArray(stored);
    QCOMPARE(restored.status(), 203);
    QCOMPARE(restored.body(), body);
    QVERIFY(!restored.hasHeader("Old"));
    // Names come back in lower case, values exactly as they were: a session
    // cookie or a file name with its case changed would be another one.
    const QList<AbstractHttp::Header> expected = {{"content-disposition", "attachment; filename=\"Otchet_Z.PDF\""},
                                                  {"content-type", "text/html; charset=UTF-8"},
                                                  {"set-cookie", "session=AbC123xYz; Path=/"},
                                                  {"x-note", "Mixed Case"}};
    QCOMPARE(restored.headers(), expected);
}

void TestHttpMessages::jsonReply()
{
    HttpResponse response;
    response.setJson(200, QJsonDocument(QJsonObject{{"a", 1}}));
    QCOMPARE(response.status(), 200);
    QCOMPARE(response.header("Content-Type"), QStringLiteral("application/json; charset=UTF-8"));
    // The document is written in compact form, without blanks or line breaks.
    QCOMPARE(response.body(), QByteArray("{\"a\":1}"));
}

QB_REGISTER_TEST(TestHttpMessages)
#include "tst_httpmessages.moc"
