// Framing of one request out of the bytes a connection receives, in any
// chunking: where the head ends, how many body bytes are awaited, when the
// interim "100 Continue" is due and when the length does not match.
#include "http/httprequestreader.h"
#include "testmain.h"

#include <QtTest>

using Step = HttpRequestReader::Step;
Q_DECLARE_METATYPE(HttpRequestReader::Step)

class TestHttpRequestReader : public QObject
{
    Q_OBJECT
private slots:
    void framing_data();
    void framing();
    void everySplitGivesTheSameRequest();
    void continueOnlyAfterLength_data();
    void continueOnlyAfterLength();
    void timeouts_data();
    void timeouts();
    void bodyLimit();
    void headLimit();
};

void TestHttpRequestReader::framing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Step>("step");
    QTest::addColumn<qint64>("bodySize");

    QTest::newRow("get, no length") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\n")
                                    << Step::Complete << qint64(0);
    QTest::newRow("post, exact body") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd")
                                      << Step::Complete << qint64(4);
    QTest::newRow("post, short body") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd")
                                      << Step::NeedMore << qint64(4);
    QTest::newRow("post, long body")
        << QByteArray("POST / HTTP/1.1\r\ncontent-length: 2\r\n\r\nabcd") << Step::LengthMismatch
        << qint64(4);
    QTest::newRow("length not a number counts as zero")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n") << Step::Complete << qint64(0);
    QTest::newRow("length not a number with a body")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\nxyz") << Step::LengthMismatch
        << qint64(3);
    QTest::newRow("negative length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n")
                                     << Step::LengthMismatch << qint64(0);
    QTest::newRow("later length wins")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 9\r\nContent-Length: 1\r\n\r\nx")
        << Step::Complete << qint64(1);
    QTest::newRow("no length: second request is body")
        << QByteArray("GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n") << Step::Complete
        << qint64(19);
    QTest::newRow("bare line feeds") << QByteArray("POST / HTTP/1.1\nContent-Length: 2\n\nab")
                                     << Step::Complete << qint64(2);
    QTest::newRow("blank line of spaces ends the head")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 2\r\n  \t\r\nab") << Step::Complete
        << qint64(2);
    QTest::newRow("head not ended") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n") << Step::NeedMore
                                    << qint64(0);
    QTest::newRow("garbage without line ends") << QByteArray("\x01\x02\x03\xff", 4) << Step::NeedMore
                                               << qint64(0);
}

void TestHttpRequestReader::framing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Step, step);
    QFETCH(qint64, bodySize);

    HttpRequestReader reader;
    QCOMPARE(reader.feed(bytes), step);
    QCOMPARE(qint64(reader.bodySize()), bodySize);
    QCOMPARE(reader.buffer(), bytes);
}

void TestHttpRequestReader::everySplitGivesTheSameRequest()
{
    // TCP may cut a request anywhere, "\r" and "\n" of one line ending included.
    const QList<QByteArray> requests = {
        "POST /x HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\nhello",
        "GET /y HTTP/1.1\r\nHost: h\r\n\r\n",
        "POST /z HTTP/1.1\nContent-Length: 3\n\n\r\n\r",
    };
    for (const QByteArray &request : requests) {
        HttpRequestReader whole;
        const Step wholeStep = whole.feed(request);
        QCOMPARE(wholeStep, Step::Complete);
        for (int cut = 1; cut < request.size(); ++cut) {
            HttpRequestReader reader;
            const Step first = reader.feed(request.left(cut));
            QVERIFY2(first == Step::NeedMore || first == Step::Complete, request.left(cut));
            const Step second = reader.feed(request.mid(cut));
            QCOMPARE(second, Step::Complete);
            QCOMPARE(reader.bodySize(), whole.bodySize());
            QCOMPARE(reader.contentLength(), whole.contentLength());
        }
    }
}

void TestHttpRequestReader::continueOnlyAfterLength_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("continueDue");

    QTest::newRow("length then expect")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n") << true;
    QTest::newRow("expect then length")
        << QByteArray("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n") << false;
    QTest::newRow("zero length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 0\r\nExpect: 100-continue\r\n\r\n")
                                 << false;
    QTest::newRow("case and blanks do not matter")
        << QByteArray("POST / HTTP/1.1\r\ncontent-LENGTH:5\r\nEXPECT:  100-Continue \r\n\r\n") << true;
    QTest::newRow("other expectation")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\nExpect: something\r\n\r\n") << false;
}

void TestHttpRequestReader::continueOnlyAfterLength()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, continueDue);

    HttpRequestReader reader;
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
    QTest::newRow("unfinished head announcing a body")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\n") << Step::NeedMore;
}

void TestHttpRequestReader::timeouts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Step, afterTimeout);

    HttpRequestReader reader;
    QCOMPARE(reader.feed(bytes), Step::NeedMore);
    QCOMPARE(reader.timedOut(), afterTimeout);
    if (afterTimeout == Step::NeedMore) {
        // The body then gets a wait of its own, and a second silence ends it.
        QCOMPARE(reader.timedOut(), Step::LengthMismatch);
    }
}

void TestHttpRequestReader::bodyLimit()
{
    HttpRequestReader reader(1024, 100);
    QCOMPARE(reader.feed("POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n"), Step::TooLarge);

    HttpRequestReader atLimit(1024, 100);
    QCOMPARE(atLimit.feed("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + QByteArray(100, 'x')),
             Step::Complete);
}

void TestHttpRequestReader::headLimit()
{
    HttpRequestReader reader(64, 1000);
    QCOMPARE(reader.feed("GET / HTTP/1.1\r\nX: " + QByteArray(100, 'a')), Step::Complete);
    QVERIFY(reader.headScanned());
}

QB_REGISTER_TEST(TestHttpRequestReader)
#include "tst_httprequestreader.moc"
