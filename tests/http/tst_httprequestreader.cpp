// Framing of one request out of the bytes a connection receives, in any
// chunking: where the head ends, how many body bytes are awaited (by length
// or by chunks), what is refused, when the interim "100 Continue" is due,
// and the limits of the head.
#include "http/httprequestreader.h"
#include "testmain.h"

#include <QtTest>

using Step = HttpRequestReader::Step;
// Lets a Step be held in a QVariant, which is how QtTest carries table values to QFETCH.
Q_DECLARE_METATYPE(HttpRequestReader::Step)

class TestHttpRequestReader : public QObject
{
    Q_OBJECT
private slots:
    void framing_data();
    void framing();
    void everySplitGivesTheSameRequest();
    void continueWhenABodyIsToCome_data();
    void continueWhenABodyIsToCome();
    void timeouts_data();
    void timeouts();
    void bodyLimit();
    void headLimit();
};

namespace {
// The body of the request as the server will parse it.
// (after the first line that is blank once trimmed).
QByteArray bodyOf(const QByteArray &request)
{
    // indexOf gives -1 when there is no line feed, which makes start 0: the loop is skipped and
    // the body is empty.
    qsizetype start = request.indexOf('\n') + 1;
    while (start > 0 && start < request.size()) {
        const qsizetype end = request.indexOf('\n', start);
        if (end < 0)
            break;
        // Trimming takes off the carriage return and any blanks, so an empty line and one of
        // spaces and tabs both end the head.
        if (request.mid(start, end - start).trimmed().isEmpty())
            return request.mid(end + 1);
        start = end + 1;
    }
    return QByteArray();
}
} // namespace

void TestHttpRequestReader::framing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Step>("step");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("get, no length") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\n") << Step::Complete
                                    << QByteArray();
    QTest::newRow("post, exact body") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd")
                                      << Step::Complete << QByteArray("abcd");
    QTest::newRow("post, short body") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd")
                                      << Step::NeedMore << QByteArray();
    QTest::newRow("bytes after the body are not part of it")
        << QByteArray("POST / HTTP/1.1\r\ncontent-length: 2\r\n\r\nabcd") << Step::Complete << QByteArray("ab");
    // The first request ends at its blank line. request() must leave out the second one, or its
    // bytes would show up as a body here.
    QTest::newRow("a second request in the same packet")
        << QByteArray("GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n") << Step::Complete << QByteArray();
    // Equal lengths leave one way to read the request, so they pass; different ones are refused
    // below.
    QTest::newRow("the same length twice")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx") << Step::Complete
        << QByteArray("x");
    QTest::newRow("bare line feeds") << QByteArray("POST / HTTP/1.1\nContent-Length: 2\n\nab") << Step::Complete
                                     << QByteArray("ab");
    QTest::newRow("blank line of spaces ends the head")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 2\r\n  \t\r\nab") << Step::Complete << QByteArray("ab");
    QTest::newRow("head not ended") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n") << Step::NeedMore << QByteArray();
    QTest::newRow("garbage without line ends") << QByteArray("\x01\x02\x03\xff", 4) << Step::NeedMore
                                               << QByteArray();
    // request() hands back the body joined from its chunks: 4 bytes of "Wiki" and 5 of "pedia"
    // give "Wikipedia". The extension after ";", the trailer field and the start of the next
    // request must not get into it.
    QTest::newRow("chunked body")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;ext=1\r\npedia\r\n"
                      "0\r\nX-Trailer: a\r\n\r\nGET / HTTP/1.1\r\n\r\n")
        << Step::Complete << QByteArray("Wikipedia");
    QTest::newRow("chunked body not over") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi")
                                           << Step::NeedMore << QByteArray();
    // Refused: what could be read two ways, or not at all.
    const QList<std::pair<const char *, QByteArray>> refused = {
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n"},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n"},
        {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 9\r\nContent-Length: 1\r\n\r\nx"},
        {"a body without its length", "POST / HTTP/1.1\r\nHost: a\r\n\r\nxyz"},
        {"chunked and a length", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"},
        {"another transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"},
        {"chunk size not hexadecimal", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n"},
        {"chunk longer than its size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"},
        {"an HTTP/0.9 line", "GET /x\r\n"},
        {"another version", "GET / HTTP/2.0\r\n\r\n"},
        {"no request line", "\r\n\r\n"},
        {"garbage line", QByteArray("\x01\x02 x y\r\n\r\n", 10)},
        // Shapes one parser reads one way and the next another.
        {"a lone CR inside a field", "POST / HTTP/1.1\r\nX-A: a\rContent-Length: 2\r\n\r\nab"},
        {"a lone CR ending a field", "GET / HTTP/1.1\r\nHost: a\rX-B: b\r\n\r\n"},
        {"space before the colon", "POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n"},
        {"a folded line", "GET / HTTP/1.1\r\nX-A: a\r\n  folded\r\n\r\n"},
        {"a field without a colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n"},
        {"chunk size 0x2", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0x2\r\nab\r\n0\r\n\r\n"},
        {"chunk size +2", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n+2\r\nab\r\n0\r\n\r\n"},
    };
    // Some of these rows hold no blank line, "GET /x\r\n" for one: a bad line is refused as it is
    // read, without waiting for the end of the head.
    for (const auto &[name, bytes] : refused)
        QTest::newRow(name) << bytes << Step::BadRequest << QByteArray();
}

void TestHttpRequestReader::framing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Step, step);
    QFETCH(QByteArray, body);

    HttpRequestReader reader;
    QCOMPARE(reader.feed(bytes), step);
    // buffer() keeps the raw input untouched, with bytes past the end of the request and refused
    // bytes included; request() is the cut-out form.
    QCOMPARE(reader.buffer(), bytes);
    if (step == Step::Complete)
        QCOMPARE(bodyOf(reader.request()), body);
}

void TestHttpRequestReader::everySplitGivesTheSameRequest()
{
    // TCP may cut a request anywhere, "\r" and "\n" of one line ending included.
    const QList<QByteArray> requests = {
        "POST /x HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\nhello",
        "GET /y HTTP/1.1\r\nHost: h\r\n\r\n",
        "POST /z HTTP/1.1\nContent-Length: 3\n\n\r\n\r",
        "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n",
    };
    // The third request has a body of "\r\n\r", which must be counted by its length of 3 and not
    // taken for line ends of the head.
    for (const QByteArray &request : requests) {
        HttpRequestReader whole;
        const Step wholeStep = whole.feed(request);
        QCOMPARE(wholeStep, Step::Complete);
        for (int cut = 1; cut < request.size(); ++cut) {
            HttpRequestReader reader;
            const Step first = reader.feed(request.left(cut));
            // A cut inside a token or line ending must not be judged as an error; the fed part is
            // printed if it is.
            QVERIFY2(first == Step::NeedMore || first == Step::Complete, request.left(cut));
            const Step second = reader.feed(request.mid(cut));
            QCOMPARE(second, Step::Complete);
            // Comparing request() covers the joined chunks as well: the outcome may depend on the
            // bytes alone, not on where they were cut.
            QCOMPARE(reader.request(), whole.request());
        }
    }
}

void TestHttpRequestReader::continueWhenABodyIsToCome_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("continueDue");

    QTest::newRow("length then expect")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n") << true;
    // Swaps the fields of the row above: whether a body is due is known after the whole head, so
    // the order must not matter.
    QTest::newRow("expect then length")
        << QByteArray("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n") << true;
    QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << true;
    // The client did not wait, so an invitation to send the body would come too late to be of use.
    QTest::newRow("body came with the head")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\nhello") << false;
    QTest::newRow("zero length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 0\r\nExpect: 100-continue\r\n\r\n")
                                 << false;
    QTest::newRow("case and blanks do not matter")
        << QByteArray("POST / HTTP/1.1\r\ncontent-LENGTH:5\r\nEXPECT:  100-Continue \r\n\r\n") << true;
    QTest::newRow("other expectation")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\nExpect: something\r\n\r\n") << false;
}

void TestHttpRequestReader::continueWhenABodyIsToCome()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, continueDue);

    HttpRequestReader reader;
    // The step is left unchecked because it may differ between rows: NeedMore while a body is
    // awaited, Complete when the body was sent along.
    reader.feed(head);
    QCOMPARE(reader.takeContinueRequest(), continueDue);
    QVERIFY(!reader.takeContinueRequest()); // asked for at most once
}

void TestHttpRequestReader::timeouts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Step>("afterTimeout");

    QTest::newRow("body shorter than announced")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd") << Step::LengthMismatch;
    // An unfinished head is taken as it is once the wait runs out: without a
    // length there is nothing more to wait for.
    QTest::newRow("head without end") << QByteArray("GET / HTTP/1.1\r\nHost: a") << Step::Complete;
    // The length is already known, so the time-out closes the head as it stands and the reader
    // turns to waiting for 3 body bytes.
    QTest::newRow("unfinished head announcing a body")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\n") << Step::NeedMore;
    // Chunks announce no total, so there is no length to miss: an unfinished one counts as a bad
    // request.
    QTest::newRow("chunked body that stops")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nab") << Step::BadRequest;
}

void TestHttpRequestReader::timeouts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Step, afterTimeout);

    HttpRequestReader reader;
    // A time-out has meaning just while the reader still waits, so every row must leave it in
    // NeedMore.
    QCOMPARE(reader.feed(bytes), Step::NeedMore);
    QCOMPARE(reader.timedOut(), afterTimeout);
    if (afterTimeout == Step::NeedMore) {
        // The body then gets a wait of its own, and a second silence ends it.
        QCOMPARE(reader.timedOut(), Step::LengthMismatch);
    }
}

void TestHttpRequestReader::bodyLimit()
{
    // The first argument limits the head, the second the body, both in bytes.
    HttpRequestReader reader(1024, 100);
    // Refused on the announced length, before any body byte is here.
    QCOMPARE(reader.feed("POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n"), Step::TooLarge);

    // The limit itself is allowed: 100 passes, 101 does not.
    HttpRequestReader atLimit(1024, 100);
    QCOMPARE(atLimit.feed("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + QByteArray(100, 'x')),
             Step::Complete);
}

void TestHttpRequestReader::headLimit()
{
    // 16 bytes of request line, 3 of "X: " and 100 of value make 119, past the limit of 64. The
    // check cannot wait for the line to end, since a line without an end would go on filling the
    // buffer.
    HttpRequestReader endless(64, 1000);
    QCOMPARE(endless.feed("GET / HTTP/1.1\r\nX: " + QByteArray(100, 'a')), Step::HeadTooLarge);
    // The same for a first line: 5 + 100 bytes with no line end.
    HttpRequestReader longLine(64, 1000);
    QCOMPARE(longLine.feed("GET /" + QByteArray(100, 'a')), Step::HeadTooLarge);

    auto head = [](int lines) {
        QByteArray bytes = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < lines; ++i)
            bytes += "X-" + QByteArray::number(i) + ": a\r\n";
        return bytes + "\r\n";
    };
    // The count takes in the fields alone, neither the request line nor the blank line: exactly
    // MaxHeaderLines passes, one more is refused.
    QCOMPARE(HttpRequestReader().feed(head(HttpRequestReader::MaxHeaderLines)), Step::Complete);
    QCOMPARE(HttpRequestReader().feed(head(HttpRequestReader::MaxHeaderLines + 1)), Step::HeadTooLarge);
}

QB_REGISTER_TEST(TestHttpRequestReader)
#include "tst_httprequestreader.moc"
