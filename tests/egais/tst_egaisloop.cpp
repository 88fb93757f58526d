// The EGAIS command loop against a fake backend and a fake UTM: what it asks
// of whom, what it carries back, how it recovers, and that it ends with its
// thread whatever it is waiting for.
#include "egais/egais.h"
#include "fakebackend.h"
#include "fakeegaisbackend.h"
#include "inthread.h"
#include "logcapture.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QtTest>
#include <memory>

namespace {
// Long enough that a pause the loop should not take never ends in a test.
constexpr int Never = 10 * 60 * 1000;
// Not plain ASCII on purpose of the checks: the answer posted to the backend is compared with this
// body decoded as UTF-8, so a loop that read the UTM's bytes as Latin-1 would fail.
const QByteArray UtmOk = QByteArrayLiteral("<A><url>ответ УТМ</url></A>");

// Builds the inner "command" object of a poll reply. pos_id goes in as a JSON number, and the type
// matters: a row below shows that the text "7" is not taken for pos 7. The url is stored as given,
// so a bare path has to be completed before it is queued.
QJsonObject command(int posId, const QString &method, const QString &url)
{
    return QJsonObject{{"pos_id", posId}, {"method", method}, {"url", url}};
}

// Spells out the upload body byte for byte. The boundary is a constant, and each delimiter here
// has two dashes more than the boundary named in the Content-Type header, as the multipart format
// asks. The last delimiter ends in two further dashes with no line break after them.
QByteArray multipart(const QByteArray &xml)
{
    return "--------------------------9b4cade204ba50fa\r\n"
           "Content-Disposition: form-data; name=\"xml_file\"; filename=\"egais.xml\"\r\n"
           "Content-Type: application/xml\r\n\r\n"
           + xml + "\r\n--------------------------9b4cade204ba50fa--";
}

// The loop in its own thread, with what it tells the application recorded
// on the test's thread.
struct Loop
{
    // Connects everything before start() is queued, so that no early signal is missed. The
    // receiver lives on the thread that builds the Loop, so the lambdas run there, from its event
    // loop: the lists need no lock, but they grow only while the test processes events, as the
    // QTRY macros do.
    explicit Loop(const EgaisConfig &config)
        : egais(config)
    {
        QObject::connect(egais.object, &Egais::cycleFinished, &receiver, [this](int code) { codes << code; });
        QObject::connect(egais.object, &Egais::loginFinished, &receiver, [this](bool ok) { logins << ok; });
        QObject::connect(egais.object, &Egais::authError, &receiver, [this] { events << "authError"; });
        QObject::connect(egais.object, &Egais::utmError, &receiver, [this] { events << "utmError"; });
        QObject::connect(egais.object, &Egais::utmConnectionError, &receiver,
                         [this] { events << "utmConnectionError"; });
        QObject::connect(egais.object, &Egais::utmConnectionSuccess, &receiver,
                         [this] { events << "utmConnectionSuccess"; });
        // Queued, so the loop runs on the thread of the Egais object and this constructor returns
        // at once. A direct call would run it on the test's thread.
        QMetaObject::invokeMethod(egais.object, &Egais::start, Qt::QueuedConnection);
    }
    // Declared first and so destroyed last: the receiver goes before it, and with the receiver the
    // connections and any calls still queued for it.
    InThread<Egais> egais;
    QObject receiver;
    // One entry for each cycleFinished. In the rows below 0 is a cycle that went through, 1 a long
    // poll that ended empty, 2 a failure, 3 a session not authorised and 4 a failed UTM.
    QList<int> codes;
    QList<bool> logins;
    QStringList events;
};
} // namespace

// Runs each case against its own pair of fakes. A test first queues what the backend will hand out
// and sets how the UTM replies, then builds a Loop, which starts working at once; replies set
// later could miss the first poll. It then waits for a visible result, such as a code or a posted
// answer, and compares what the fakes recorded.
class TestEgaisLoop : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void urlsCarryClientAndPos_data();
    void urlsCarryClientAndPos();
    void commandsReachTheUtm_data();
    void commandsReachTheUtm();
    void cycleOutcomeDecidesTheNextStep_data();
    void cycleOutcomeDecidesTheNextStep();
    void rejectedLogin_data();
    void rejectedLogin();
    void hungUtmIsBounded();
    void hungPollIsBounded();
    void boundsComeFromTheSettings_data();
    void boundsComeFromTheSettings();
    void secretsNeverReachTheLog();
    void endsWithItsThread_data();
    void endsWithItsThread();

private:
    // A configuration whose pauses do not end within a test, so a loop that pauses stays where it
    // is and its counts hold still. A test that needs the step after a pause sets that one to 0.
    // Call it after init(), as the URL comes from the running fake.
    EgaisConfig config(const QString &clientId = QStringLiteral("id123"), qint32 posId = 7) const
    {
        EgaisConfig c;
        c.backendUrl = m_backend->url();
        c.login = QStringLiteral("cashier@shop");
        c.password = QStringLiteral("pa55-word");
        c.clientId = clientId;
        c.posId = posId;
        c.loginRetryMs = Never;
        c.errorPauseMs = Never;
        // A gap taken where none is due would hold the cycle up until the waiting test fails.
        c.commandGapMs = Never;
        return c;
    }
    QString utm(const QString &path) const { return QStringLiteral("http://") + m_utm->hostAndPort() + path; }
    // Gives the UTM's requests as "METHOD path", so one comparison covers their number, order,
    // method and path.
    QStringList utmCalls() const
    {
        QStringList out;
        for (const FakeBackend::Request &r : m_utm->requests())
            out << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
        return out;
    }

    // Both fakes are owned by the fixture from init() to cleanup(). A Loop is a local of its test
    // and ends before cleanup() deletes them.
    FakeEgaisBackend *m_backend = nullptr;
    FakeBackend *m_utm = nullptr;
};

void TestEgaisLoop::init()
{
    // Qt Test calls init() before each data row too, so request lists and login counts start
    // afresh for each row.
    m_backend = new FakeEgaisBackend;
    QVERIFY(m_backend->start());
    m_utm = new FakeBackend;
    QVERIFY(m_utm->start());
    // The reply for requests with nothing special set up. Tests that need a failing or silent UTM
    // replace it before they start the loop.
    m_utm->setFallback(FakeBackend::Reply(200, {{"Content-Type", "application/xml"}}, UtmOk));
}

void TestEgaisLoop::cleanup()
{
    delete m_utm;
    m_utm = nullptr;
    delete m_backend;
    m_backend = nullptr;
}

// The two addresses treat the client id differently. The events path takes it with each "id"
// removed, the answers path takes it unchanged.
void TestEgaisLoop::urlsCarryClientAndPos_data()
{
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<int>("posId");
    QTest::addColumn<QString>("eventsPath");
    QTest::addColumn<QString>("answersPath");

    QTest::newRow("id prefix") << "id123" << 7 << FakeEgaisBackend::eventsPath("123", "7")
                               << FakeEgaisBackend::answersPath("id123");
    // Shows that more than a prefix is removed: "idid5id" is polled as "5" but answered as
    // "idid5id".
    QTest::newRow("id everywhere") << "idid5id" << 12 << FakeEgaisBackend::eventsPath("5", "12")
                                   << FakeEgaisBackend::answersPath("idid5id");
    // With no "id" in the name both paths carry it whole, and a pos of 0 is sent as "0", not left
    // out.
    QTest::newRow("no id") << "shop9" << 0 << FakeEgaisBackend::eventsPath("shop9", "0")
                           << FakeEgaisBackend::answersPath("shop9");
}

// Takes one command through the whole round of login, poll, UTM call and answer. The posted answer
// is the last step, so once it has arrived the requests checked below have all been made.
void TestEgaisLoop::urlsCarryClientAndPos()
{
    QFETCH(QString, clientId);
    QFETCH(int, posId);
    QFETCH(QString, eventsPath);
    QFETCH(QString, answersPath);

    m_backend->queueCommands(QJsonObject{{"data", QJsonArray{QJsonObject{{"command", command(posId, "GET", utm("/api/rests"))}}}}});
    Loop loop(config(clientId, posId));
    QTRY_COMPARE(m_backend->answers().size(), 1);

    const QList<FakeBackend::Request> login = m_backend->http().requestsTo(FakeEgaisBackend::LoginPath);
    QCOMPARE(login.size(), 1);
    QCOMPARE(login.first().method, QByteArray("POST"));
    // An absent header reads as empty: the login itself must go out without a session cookie.
    QCOMPARE(login.first().header("Cookie"), QByteArray());
    // Compared as JSON objects, so the order of the keys in the body does not matter.
    QCOMPARE(QJsonDocument::fromJson(login.first().body).object(),
             (QJsonObject{{"login", "cashier@shop"}, {"password", "pa55-word"}}));

    const QByteArray cookie = QByteArray("session=") + FakeEgaisBackend::Session;
    const QList<FakeBackend::Request> polls = m_backend->http().requestsTo(eventsPath);
    // The loop may already be polling again by now, so the number of polls is left open and the
    // first one is checked.
    QVERIFY(!polls.isEmpty());
    QCOMPARE(polls.first().header("Cookie"), cookie);
    const QList<FakeBackend::Request> answers = m_backend->http().requestsTo(answersPath);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().header("Cookie"), cookie);
    QCOMPARE(answers.first().header("Content-Type"), QByteArray("application/json;charset=UTF-8"));
}

// Each row gives the poll's "data", the UTM's reply and what must follow from them. URLs are bare
// paths here, because the fakes' addresses are not known to the rows. An empty utmBody means that
// the upload is not checked.
void TestEgaisLoop::commandsReachTheUtm_data()
{
    QTest::addColumn<QJsonArray>("data");
    QTest::addColumn<FakeBackend::Reply>("utmReply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("utmCalls");
    QTest::addColumn<QByteArray>("utmBody");
    QTest::addColumn<QList<QJsonObject>>("answered"); // the commands posted back, in order

    const FakeBackend::Reply ok(200, {}, UtmOk);
    // Filled in with the UTM's address at run time.
    const QJsonObject own = command(7, "GET", "/api/rests");
    // config() uses pos 7 unless told otherwise, so a command for pos 8 must be passed over
    // without a UTM call or an answer.
    const QJsonObject other = command(8, "GET", "/api/other");

    // The gap between commands is set to Never, so code 0 can arrive in time only if the loop does
    // not pause after its last command.
    QTest::newRow("another pos skipped, no gap after the last") << QJsonArray{QJsonObject{{"command", other}}, QJsonObject{{"command", own}}}
        << ok << 0 << QStringList{"GET /api/rests"} << QByteArray() << QList<QJsonObject>{own};
    QTest::newRow("only other pos") << QJsonArray{QJsonObject{{"command", other}}} << ok << 0 << QStringList{}
                                    << QByteArray() << QList<QJsonObject>{};
    QTest::newRow("pos id as text is another pos") << QJsonArray{QJsonObject{{"command", QJsonObject{{"pos_id", "7"}, {"method", "GET"}, {"url", "/api/rests"}}}}}
        << ok << 0 << QStringList{} << QByteArray() << QList<QJsonObject>{};
    // The method is matched whatever its case, but the command is posted back as it came, still
    // "delete".
    QTest::newRow("delete in lower case") << QJsonArray{QJsonObject{{"command", command(7, "delete", "/opt/out/1")}}} << ok << 0
                                          << QStringList{"DELETE /opt/out/1"} << QByteArray()
                                          << QList<QJsonObject>{command(7, "delete", "/opt/out/1")};
    QTest::newRow("post in mixed case") << QJsonArray{QJsonObject{{"command", command(7, "PoSt", "/opt/in/x")}}} << ok << 0
                                        << QStringList{"POST /opt/in/x"} << QByteArray()
                                        << QList<QJsonObject>{command(7, "PoSt", "/opt/in/x")};
    // An unknown method falls back to GET at the UTM, while the answer still says "PUT".
    QTest::newRow("other methods are get") << QJsonArray{QJsonObject{{"command", command(7, "PUT", "/api/info")}}} << ok << 0
                                           << QStringList{"GET /api/info"} << QByteArray()
                                           << QList<QJsonObject>{command(7, "PUT", "/api/info")};
    // An xml url that is not text counts as no document: the command goes out as a plain POST.
    QTest::newRow("xml url not a string") << QJsonArray{QJsonObject{{"command", command(7, "POST", "/opt/in/x")}, {"xml", QJsonObject{{"url", 42}}}}}
        << ok << 0 << QStringList{"POST /opt/in/x"} << QByteArray() << QList<QJsonObject>{command(7, "POST", "/opt/in/x")};
    // A document to upload overrides the method: the command says GET, yet the UTM gets a POST
    // with the multipart body.
    QTest::newRow("xml uploaded") << QJsonArray{QJsonObject{{"command", command(7, "GET", "/opt/in/WayBill")}, {"xml", QJsonObject{{"url", "@/xml/doc1"}}}}}
        << ok << 0 << QStringList{"POST /opt/in/WayBill"} << multipart("<Documents>накладная</Documents>\n")
        << QList<QJsonObject>{command(7, "GET", "/opt/in/WayBill")};
    // No document is stored under this path, so the cycle fails before the UTM is called.
    QTest::newRow("xml missing at the backend") << QJsonArray{QJsonObject{{"command", command(7, "GET", "/opt/in/WayBill")}, {"xml", QJsonObject{{"url", "@/xml/none"}}}}}
        << ok << 2 << QStringList{} << QByteArray() << QList<QJsonObject>{};
    // A 500 counts as an answer: its body goes back to the backend and the cycle ends with 0. The
    // 404 in the next row posts nothing and ends with 4.
    QTest::newRow("utm 500 forwarded") << QJsonArray{QJsonObject{{"command", own}}}
        << FakeBackend::Reply(500, {}, "<error>Документ не прошёл проверку</error>") << 0 << QStringList{"GET /api/rests"}
        << QByteArray() << QList<QJsonObject>{own};
    QTest::newRow("utm 404 is a failed utm") << QJsonArray{QJsonObject{{"command", own}}} << FakeBackend::Reply(404, {}, "no")
                                             << 4 << QStringList{"GET /api/rests"} << QByteArray() << QList<QJsonObject>{};
    QTest::newRow("command without url") << QJsonArray{QJsonObject{{"command", QJsonObject{{"pos_id", 7}, {"method", "GET"}}}}}
                                         << ok << 2 << QStringList{} << QByteArray() << QList<QJsonObject>{};
    QTest::newRow("method not a string") << QJsonArray{QJsonObject{{"command", QJsonObject{{"pos_id", 7}, {"method", 1}, {"url", "/api/rests"}}}}}
                                         << ok << 2 << QStringList{} << QByteArray() << QList<QJsonObject>{};
    // The own command stands after the bad element and is never reached; the cycle stops at the 5
    // with code 2.
    QTest::newRow("element not an object ends the cycle") << QJsonArray{QJsonObject{{"command", other}}, 5, QJsonObject{{"command", own}}}
        << ok << 2 << QStringList{} << QByteArray() << QList<QJsonObject>{};
    // An empty list is a cycle that went through. Compare the reply with no "data" at all in
    // cycleOutcomeDecidesTheNextStep_data(), which gives 2.
    QTest::newRow("no commands") << QJsonArray{} << ok << 0 << QStringList{} << QByteArray() << QList<QJsonObject>{};
}

void TestEgaisLoop::commandsReachTheUtm()
{
    QFETCH(QJsonArray, data);
    QFETCH(FakeBackend::Reply, utmReply);
    QFETCH(int, code);
    QFETCH(QStringList, utmCalls);
    QFETCH(QByteArray, utmBody);
    QFETCH(QList<QJsonObject>, answered);

    // Paths become URLs of the fake UTM, "@" paths URLs of the fake backend.
    const auto place = [this](QJsonObject element) {
        QJsonObject c = element.value("command").toObject();
        // Assigning to a missing key would create it, so without this check the row for a command
        // without url would get one.
        if (c.value("url").isString())
            c["url"] = utm(c.value("url").toString());
        element["command"] = c;
        QJsonObject xml = element.value("xml").toObject();
        if (xml.value("url").toString().startsWith('@')) {
            // Drops the "@" and puts the backend's address in front, so "@/xml/doc1" points at the
            // document stored by setXml().
            xml["url"] = m_backend->url().toString() + xml.value("url").toString().mid(1);
            element["xml"] = xml;
        }
        return element;
    };
    for (auto it = data.begin(); it != data.end(); ++it) {
        // The bare 5 of one row has to stay in its place, as its position is what that row tests.
        if (it->isObject())
            *it = place(it->toObject());
    }
    m_backend->setXml("/xml/doc1", "<Documents>накладная</Documents>\n");
    m_utm->setFallback(utmReply);
    m_backend->queueCommands(QJsonObject{{"data", data}});

    Loop loop(config());
    QTRY_VERIFY(!loop.codes.isEmpty());
    QCOMPARE(loop.codes.first(), code);
    // The fetched column hides the member function of the same name, hence this->.
    QCOMPARE(this->utmCalls(), utmCalls);
    // The session cookie belongs to the backend and must not be passed on to the UTM.
    for (const FakeBackend::Request &r : m_utm->requests())
        QCOMPARE(r.header("Cookie"), QByteArray());
    if (!utmBody.isEmpty()) {
        const FakeBackend::Request upload = m_utm->requests().first();
        QCOMPARE(upload.body, utmBody);
        QCOMPARE(upload.header("Content-Type"), QByteArray("multipart/form-data; boundary=------------------------9b4cade204ba50fa"));
        // The length counts bytes, not characters: a Cyrillic letter of the document takes two in
        // UTF-8.
        QCOMPARE(upload.header("Content-Length"), QByteArray::number(utmBody.size()));
    }

    const QList<QJsonObject> answers = m_backend->answers();
    QCOMPARE(answers.size(), answered.size());
    for (int i = 0; i < answers.size(); ++i) {
        // The backend gets the command back with the URL it sent, so the expected one goes through
        // place() as well.
        QCOMPARE(answers.at(i).value("command").toObject(), place(QJsonObject{{"command", answered.at(i)}}).value("command").toObject());
        QCOMPARE(answers.at(i).value("answer").toObject(),
                 (QJsonObject{{"data", QString::fromUtf8(utmReply.body)}}));
    }
}

void TestEgaisLoop::cycleOutcomeDecidesTheNextStep_data()
{
    QTest::addColumn<FakeBackend::Reply>("poll");
    QTest::addColumn<int>("code");
    // Tells whether the session was kept: 1 means the next poll used the first login, 2 that the
    // loop logged in again.
    QTest::addColumn<int>("logins"); // by the time of the next poll
    QTest::addColumn<QStringList>("events");

    const auto json = [](const QJsonObject &o) {
        return FakeBackend::Reply(200, {}, QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    QTest::newRow("session not authorised") << json({{"error", QJsonObject{{"code", 10}}}}) << 3 << 2 << QStringList{};
    QTest::newRow("other error code, no data") << json({{"error", QJsonObject{{"code", 11}}}}) << 2 << 2 << QStringList{};
    QTest::newRow("not json") << FakeBackend::Reply(200, {}, "<html>") << 2 << 2 << QStringList{};
    // A 504 is how a long poll with nothing to report ends, so the session stays. The 502 below is
    // a failure and costs a new login.
    QTest::newRow("long poll ended empty") << FakeBackend::Reply(504, {}, "") << 1 << 1 << QStringList{};
    QTest::newRow("backend error") << FakeBackend::Reply(502, {}, "") << 2 << 2 << QStringList{};
    // Port 1 on the local host stands for a UTM that cannot be reached. The fault is not the
    // backend's, so the login count stays at 1. The URL is complete, as this test does not fill in
    // addresses.
    QTest::newRow("utm unreachable keeps the session")
        << json({{"data", QJsonArray{QJsonObject{{"command", command(7, "GET", "http://127.0.0.1:1/api/rests")}}}}}) << 4 << 1
        << QStringList{"utmConnectionError", "utmError"};
}

void TestEgaisLoop::cycleOutcomeDecidesTheNextStep()
{
    QFETCH(FakeBackend::Reply, poll);
    QFETCH(int, code);
    QFETCH(int, logins);
    QFETCH(QStringList, events);

    m_backend->queueReply(poll);
    EgaisConfig c = config();
    c.errorPauseMs = 0;
    Loop loop(c);
    // The second poll shows that the step after the first cycle has been taken. It finds the queue
    // empty and is held open, so no second code can follow and the counts below stand still.
    QTRY_COMPARE(m_backend->polls(), 2);
    QCOMPARE(loop.codes, QList<int>{code});
    QCOMPARE(m_backend->logins(), logins);
    QCOMPARE(loop.events, events);
}

void TestEgaisLoop::rejectedLogin_data()
{
    QTest::addColumn<FakeBackend::Reply>("reply");
    QTest::addColumn<bool>("authError");

    // Of these replies 401 alone is reported as authError; the others are failures that say
    // nothing about the credentials.
    QTest::newRow("401") << FakeBackend::Reply(401, {}, "{}") << true;
    QTest::newRow("403") << FakeBackend::Reply(403, {}, "{}") << false;
    QTest::newRow("500") << FakeBackend::Reply(500, {}, "") << false;
    QTest::newRow("dropped") << FakeBackend::Reply(200, {}, {}, 0, true) << false;
}

void TestEgaisLoop::rejectedLogin()
{
    QFETCH(FakeBackend::Reply, reply);
    QFETCH(bool, authError);

    m_backend->setLoginReply(reply);
    EgaisConfig c = config();
    c.loginRetryMs = 0;
    // With no pause between tries the loop may have logged in more than twice by the time of the
    // check, so the test asks for at least two.
    Loop loop(c);
    // Tried again after the pause, and never polling without a session.
    QTRY_VERIFY(loop.logins.size() >= 2);
    QVERIFY(!loop.logins.contains(true));
    QCOMPARE(loop.events.contains("authError"), authError);
    QCOMPARE(m_backend->polls(), 0);
}

void TestEgaisLoop::hungUtmIsBounded()
{
    m_utm->setFallback(FakeBackend::Reply(200, {}, {}, 0, false, true));
    m_backend->queueCommands(QJsonObject{{"data", QJsonArray{QJsonObject{{"command", command(7, "GET", utm("/api/rests"))}}}}});
    EgaisConfig c = config();
    // Short enough to end the silent request within the test. The error pause stays at Never, so
    // exactly one code is recorded.
    c.utmTimeoutMs = 200;
    Loop loop(c);
    QTRY_VERIFY(!loop.codes.isEmpty());
    QCOMPARE(loop.codes, QList<int>{Egais::UtmDown});
    QCOMPARE(loop.events, (QStringList{"utmConnectionError", "utmError"}));
    QVERIFY(m_backend->answers().isEmpty());
    // The request given up on is closed, not left to the UTM.
    QTRY_COMPARE(m_utm->openConnections(), 0);
}

void TestEgaisLoop::hungPollIsBounded()
{
    // The queue is empty: the fake holds the poll open and never answers.
    EgaisConfig c = config();
    c.backendPollTimeoutMs = 200;
    Loop loop(c);
    QTRY_VERIFY(!loop.codes.isEmpty());
    // A poll that runs out of time is a failure, unlike one the backend ends with 504. The UTM has
    // no part in it, so no event may be recorded.
    QCOMPARE(loop.codes, QList<int>{Egais::Failed});
    QVERIFY(loop.events.isEmpty());
    QTRY_COMPARE(m_backend->http().openConnections(), 0);
}

void TestEgaisLoop::boundsComeFromTheSettings_data()
{
    QTest::addColumn<QVariant>("utmTimeout");
    QTest::addColumn<QVariant>("pollTimeout");
    QTest::addColumn<int>("utmMs");
    QTest::addColumn<int>("pollMs");

    // An invalid QVariant leaves the setting unwritten, so this row reads the defaults.
    QTest::newRow("defaults") << QVariant() << QVariant() << 30000 << 120000;
    QTest::newRow("set") << QVariant(250) << QVariant(9000) << 250 << 9000;
    // Values below 1 are raised to 1 ms: both 0 and -5 give 1, so neither can mean waiting without
    // end.
    QTest::newRow("zero is still a bound") << QVariant(0) << QVariant(-5) << 1 << 1;
}

void TestEgaisLoop::boundsComeFromTheSettings()
{
    QFETCH(QVariant, utmTimeout);
    QFETCH(QVariant, pollTimeout);
    QFETCH(int, utmMs);
    QFETCH(int, pollMs);

    // Without this the row for the defaults could read values stored by an earlier run or row.
    testEnv().clearSettings();
    Settings settings;
    if (utmTimeout.isValid())
        settings.egais()->setUtmTimeout(utmTimeout.toInt());
    if (pollTimeout.isValid())
        settings.egais()->setBackendPollTimeout(pollTimeout.toInt());
    const EgaisConfig config = EgaisConfig::fromSettings(settings);
    QCOMPARE(config.utmTimeoutMs, utmMs);
    QCOMPARE(config.backendPollTimeoutMs, pollMs);
    QCOMPARE(config.backendUrl, settings.appServer()->backendUrl());
}

void TestEgaisLoop::secretsNeverReachTheLog()
{
    // Has to exist before the loop does, or the messages of the login would be missed.
    LogCapture log;
    m_backend->queueCommands(QJsonObject{{"data", QJsonArray{QJsonObject{{"command", command(7, "GET", utm("/api/rests"))}}}}});
    Loop loop(config());
    // Runs on the loop's own thread, as the object is passed as the context. The pointer is
    // captured by value, since the call may run after this statement.
    QMetaObject::invokeMethod(loop.egais.object, [e = loop.egais.object] { e->setPassword("pa55-word"); });
    QTRY_COMPARE(m_backend->answers().size(), 1);
    QVERIFY(loop.egais.settle());
    // These two come first because an empty log would pass the search below without proving
    // anything.
    QVERIFY(log.contains(QtDebugMsg, "Set egais password:"));
    QVERIFY(log.contains(QtDebugMsg, "Ответ от УТМ успешно отправлен"));
    for (const QString &message : log.messages()) {
        QVERIFY2(!message.contains("pa55-word"), qPrintable(message));
        QVERIFY2(!message.contains(FakeEgaisBackend::Session), qPrintable(message));
    }
}

void TestEgaisLoop::endsWithItsThread_data()
{
    QTest::addColumn<bool>("inUtm");
    QTest::newRow("mid-poll") << false;
    QTest::newRow("mid-utm request") << true;
}

// Ends the thread while a request is open, once in the poll and once at the UTM, and expects the
// object deleted and the connection closed.
void TestEgaisLoop::endsWithItsThread()
{
    QFETCH(bool, inUtm);

    m_utm->setFallback(FakeBackend::Reply(200, {}, {}, 0, false, true));
    if (inUtm)
        m_backend->queueCommands(QJsonObject{{"data", QJsonArray{QJsonObject{{"command", command(7, "GET", utm("/api/rests"))}}}}});
    Loop loop(config());
    FakeBackend &waiting = inUtm ? *m_utm : m_backend->http();
    QTRY_COMPARE(waiting.openConnections(), 1);
    // The backend has two requests by then, the login and the poll; the UTM has one, the command.
    QTRY_COMPARE(waiting.requests().size(), inUtm ? 1 : 2);

    // Turns null when the object is deleted, which a plain pointer would not show.
    QPointer<Egais> egais(loop.egais.object);
    loop.egais.thread().quit();
    // isFinished() is already true while the ending thread still deletes
    // its objects; wait() returns once it has.
    QVERIFY(loop.egais.thread().wait(10000));
    QVERIFY(egais.isNull());
    // The fake learns of the closed connection through its own socket, perhaps a little later, so
    // this is waited for.
    QTRY_COMPARE(waiting.openConnections(), 0);
}

QB_REGISTER_TEST(TestEgaisLoop)
#include "tst_egaisloop.moc"
