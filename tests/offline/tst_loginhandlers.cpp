// Logging in at the agent: online through the backend (the session taken
// from its cookie, the cashier remembered with a slow salted hash), offline
// against what was remembered (the 21-day rule and its purge, exact logins,
// hashes of earlier versions, failures that make a login wait), and the
// offline enter and logout redirects.
#include "backend/proxyhandler.h"
#include "fakebackend.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "offline/loginhandlers.h"
#include "offline/passwordhash.h"
#include "rawclient.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

namespace {
const QDateTime Today(QDate(2026, 12, 14), QTime(10, 0));

QByteArray loginBody(const QString &login, const QString &password)
{
    return QJsonDocument(QJsonObject{{"login", login}, {"password", password}}).toJson(QJsonDocument::Compact);
}
} // namespace

class TestLoginHandlers : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void hashForms_data();
    void hashForms();
    void onlineLoginKeepsSessionAndCashier();
    void refusedOnlineLoginRemembersNobody();
    void offlineLoginWithinTwentyOneDays_data();
    void offlineLoginWithinTwentyOneDays();
    void offlineLoginIsExact();
    void earlierHashAcceptedThenReplaced();
    void failuresMakeTheLoginWait();
    void enterAndLogoutOnlyOffline();

private:
    RawReply login(const QString &name, const QString &password)
    {
        return parseReply(rawExchange(m_server->serverPort(),
                                      jsonRequest("POST", "/webapi/login.php", loginBody(name, password)), 20000));
    }
    void remember(const QString &name, const QString &hash, const QDate &seen)
    {
        m_settings->pos()->setUserPasswdHash(name, hash);
        m_settings->pos()->setUserLastSeen(name, seen.toString("dd_MM_yyyy"));
    }

    Settings *m_settings = nullptr;
    FakeBackend *m_fake = nullptr;
    HttpServer *m_server = nullptr;
    LoginHandler *m_login = nullptr;
    EnterHandler *m_enter = nullptr;
    LogoutHandler *m_logout = nullptr;
    QDateTime m_now = Today;
};

void TestLoginHandlers::init()
{
    testEnv().clearSettings();
    m_settings = new Settings;
    m_settings->quillbox()->setClientId("id5");
    m_settings->quillbox()->setPosId("7");
    m_fake = new FakeBackend;
    QVERIFY(m_fake->start());
    m_server = new HttpServer;
    auto *proxy = new ProxyHandler(nullptr, m_server);
    proxy->setBackendUrl(QUrl("http://" + m_fake->hostAndPort()));
    proxy->setTimeout(5000);
    m_login = new LoginHandler(proxy, nullptr, m_server);
    m_login->setClock([this] { return m_now; });
    m_login->setHashIterations(1000);
    m_enter = new EnterHandler(m_server);
    m_logout = new LogoutHandler(m_server);
    m_server->addHandler(m_login);
    m_server->addHandler(m_enter);
    m_server->addHandler(m_logout);
    m_server->addHandler(proxy);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    m_now = Today;
}

void TestLoginHandlers::cleanup()
{
    delete m_server;
    delete m_fake;
    delete m_settings;
}

void TestLoginHandlers::hashForms_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<bool>("outdated");
    // PBKDF2-HMAC-SHA-256 of "passwd" with salt "salt", one iteration (the
    // first 32 bytes of the RFC 7914 vector).
    const QString rfc = "pbkdf2-sha256$1$" + QString::fromLatin1(QByteArray("salt").toBase64()) + "$"
                        + QString::fromLatin1(QByteArray::fromHex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc").toBase64());
    QTest::newRow("known vector") << rfc << "passwd" << true << true;
    QTest::newRow("known vector, wrong password") << rfc << "passwd2" << false << true;
    const QString made = PasswordHash::make(QStringLiteral("Пароль 1"));
    QTest::newRow("made here") << made << QStringLiteral("Пароль 1") << true << false;
    QTest::newRow("made here, wrong") << made << QStringLiteral("пароль 1") << false << false;
    // Keccak-512 as submitted, not SHA3-512: the empty password.
    const QString keccakEmpty = "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
                                "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e";
    QTest::newRow("earlier form") << keccakEmpty << "" << true << true;
    QTest::newRow("earlier form, wrong") << keccakEmpty << "x" << false << true;
    QTest::newRow("nothing remembered") << "" << "" << false << false;
    QTest::newRow("work factor beyond reason") << "pbkdf2-sha256$2000000000$c2FsdA==$" + QString(44, 'A') << "x"
                                               << false << false;
}

void TestLoginHandlers::hashForms()
{
    QFETCH(QString, stored);
    QFETCH(QString, password);
    QFETCH(bool, matches);
    QFETCH(bool, outdated);
    bool old = false;
    QCOMPARE(PasswordHash::verify(password, stored, &old), matches);
    QCOMPARE(old, outdated);
}

void TestLoginHandlers::onlineLoginKeepsSessionAndCashier()
{
    m_fake->route("POST", "/webapi/login.php",
                  {200, {{"Set-Cookie", "session=c2Vzc2lvbg==; path=/; HttpOnly"}}, R"({"status":"ok"})"});
    QSignalSpy logins(m_login, &LoginHandler::afterOnlineLogin);
    QSignalSpy remembered(m_login, &LoginHandler::cashierRemembered);
    LogCapture log;
    const RawReply reply = login("kassir@shop.ru", "secret-1");
    // The front end gets the backend's own answer.
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"status":"ok"})"));
    QCOMPARE(m_fake->requestsTo("/webapi/login.php").first().body, loginBody("kassir@shop.ru", "secret-1"));
    QCOMPARE(m_settings->pos()->lastSession(), QStringLiteral("c2Vzc2lvbg=="));
    QCOMPARE(logins.count(), 1);
    QVERIFY(remembered.count() > 0 || remembered.wait(5000));
    QCOMPARE(m_settings->pos()->lastUser(), QStringLiteral("kassir@shop.ru"));
    QCOMPARE(m_settings->pos()->userLastSeen("kassir@shop.ru"), QStringLiteral("14_12_2026"));
    const QString hash = m_settings->pos()->userPasswdHash("kassir@shop.ru");
    QVERIFY2(hash.startsWith("pbkdf2-sha256$"), qPrintable(hash));
    QVERIFY(PasswordHash::verify("secret-1", hash));
    QVERIFY(log.contains("Session cookie found: 12"));
    // Neither the session nor the password reaches the log.
    for (const QString &line : log.messages())
        QVERIFY2(!line.contains("c2Vzc2lvbg") && !line.contains("secret-1"), qPrintable(line));
}

void TestLoginHandlers::refusedOnlineLoginRemembersNobody()
{
    m_fake->route("POST", "/webapi/login.php", {401, {{"Set-Cookie", "session=anon; path=/"}}, R"({"error":1})"});
    QSignalSpy logins(m_login, &LoginHandler::afterOnlineLogin);
    QCOMPARE(login("kassir@shop.ru", "wrong").status, 401);
    // The cookie is still looked at; the cashier is not remembered.
    QCOMPARE(m_settings->pos()->lastSession(), QStringLiteral("anon"));
    QCOMPARE(logins.count(), 1);
    // Whatever was handed to the pool (a password hash) is done, and its
    // result delivered here.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::sendPostedEvents();
    QVERIFY(m_settings->pos()->userLogins().isEmpty());
    QVERIFY(m_settings->pos()->lastUser().isEmpty());
}

void TestLoginHandlers::offlineLoginWithinTwentyOneDays_data()
{
    QTest::addColumn<int>("daysAgo");
    QTest::addColumn<int>("status");
    QTest::newRow("20 days: in") << 20 << 200;
    QTest::newRow("21 days: out and forgotten") << 21 << 401;
}

void TestLoginHandlers::offlineLoginWithinTwentyOneDays()
{
    QFETCH(int, daysAgo);
    QFETCH(int, status);
    remember("kassir@shop.ru", PasswordHash::make("secret-1", 1000), Today.date().addDays(-daysAgo));
    remember("other@shop.ru", PasswordHash::make("x", 1000), Today.date());
    m_login->inetDisconnected();
    const RawReply reply = login("kassir@shop.ru", "secret-1");
    QCOMPARE(reply.status, status);
    const QJsonObject answer = reply.json();
    QCOMPARE(answer.value("is_offline").toBool(), true);
    QCOMPARE(answer.value("status").toInt(), status);
    QCOMPARE(answer.value("last_owner").toString(), status == 200 ? QStringLiteral("id5") : QString(""));
    QCOMPARE(m_settings->pos()->userLogins().contains("kassir@shop.ru"), status == 200);
    QCOMPARE(m_settings->pos()->lastUser(), status == 200 ? QStringLiteral("kassir@shop.ru") : QString());
    // An offline login does not renew the 21 days.
    if (status == 200)
        QCOMPARE(m_settings->pos()->userLastSeen("kassir@shop.ru"), Today.date().addDays(-daysAgo).toString("dd_MM_yyyy"));
    QVERIFY(m_settings->pos()->userLogins().contains("other@shop.ru"));
}

void TestLoginHandlers::offlineLoginIsExact()
{
    remember("Kassir", PasswordHash::make("secret-1", 1000), Today.date());
    m_login->inetDisconnected();
    QCOMPARE(login("kassir", "secret-1").status, 401);
    QCOMPARE(login("Kassir", "Secret-1").status, 401);
    QCOMPARE(login("nobody", "").status, 401);
    QCOMPARE(login("Kassir", "secret-1").status, 200);
}

void TestLoginHandlers::earlierHashAcceptedThenReplaced()
{
    remember("kassir", PasswordHash::legacy("secret-1"), Today.date().addDays(-3));
    m_login->inetDisconnected();
    QCOMPARE(login("kassir", "secret-1").status, 200);
    QCOMPARE(m_settings->pos()->userPasswdHash("kassir"), PasswordHash::legacy("secret-1"));

    m_login->inetConnected();
    m_fake->route("POST", "/webapi/login.php", {200, {{"Set-Cookie", "session=s1"}}, "{}"});
    QSignalSpy remembered(m_login, &LoginHandler::cashierRemembered);
    QCOMPARE(login("kassir", "secret-1").status, 200);
    QVERIFY(remembered.count() > 0 || remembered.wait(5000));
    const QString hash = m_settings->pos()->userPasswdHash("kassir");
    QVERIFY(hash.startsWith("pbkdf2-sha256$"));
    QVERIFY(PasswordHash::verify("secret-1", hash));
}

void TestLoginHandlers::failuresMakeTheLoginWait()
{
    remember("kassir", PasswordHash::make("secret-1", 1000), Today.date());
    m_login->inetDisconnected();
    for (int i = 0; i < LoginThrottle::FreeFailures; ++i)
        QCOMPARE(login("kassir", QStringLiteral("guess-%1").arg(i)).status, 401);
    // Now even the right password waits: the answer says how long.
    RawReply reply = login("kassir", "secret-1");
    QCOMPARE(reply.status, 401);
    QCOMPARE(reply.values("Retry-After"), QList<QByteArray>{"30"});
    // Another login is not held up by this one's failures.
    remember("second", PasswordHash::make("pw", 1000), Today.date());
    QCOMPARE(login("second", "pw").status, 200);

    m_now = Today.addSecs(31);
    QCOMPARE(login("kassir", "secret-1").status, 200);
    // A success starts the count again.
    QCOMPARE(login("kassir", "wrong").status, 401);
    QCOMPARE(login("kassir", "secret-1").status, 200);

    // Each failure past the free ones doubles the wait.
    LoginThrottle throttle;
    for (int i = 0; i < LoginThrottle::FreeFailures + 2; ++i)
        throttle.failed("x", 0);
    QCOMPARE(throttle.waitFor("x", 0), 4 * LoginThrottle::FirstWaitMs);
    for (int i = 0; i < 20; ++i)
        throttle.failed("x", 0);
    QCOMPARE(throttle.waitFor("x", 0), LoginThrottle::LongestWaitMs);
}

void TestLoginHandlers::enterAndLogoutOnlyOffline()
{
    m_fake->route("GET", "/id9/addons/rorero_varori/enter.php", {200, {}, "backend home"});
    RawReply enter = parseReply(rawExchange(m_server->serverPort(), "GET /id9/addons/rorero_varori/enter.php HTTP/1.1\r\n\r\n"));
    QCOMPARE(enter.body, QByteArray("backend home"));

    m_enter->inetDisconnected();
    m_logout->inetDisconnected();
    enter = parseReply(rawExchange(m_server->serverPort(), "GET /id9/addons/rorero_varori/enter.php HTTP/1.1\r\n\r\n"));
    QCOMPARE(enter.status, 302);
    // The configured shop and point of sale, whatever the path said.
    QCOMPARE(enter.values("Location"), QList<QByteArray>{"/id5/addons/rorero_varori/7/home.php"});
    const RawReply logout =
        parseReply(rawExchange(m_server->serverPort(), "GET /id9/addons/rorero_varori/logout.php HTTP/1.1\r\n\r\n"));
    QCOMPARE(logout.status, 302);
    QCOMPARE(logout.values("Location"), QList<QByteArray>{"/addons/rorero_varori/login.php"});
    QCOMPARE(logout.body, QByteArray());
}

QB_REGISTER_TEST(TestLoginHandlers)
#include "tst_loginhandlers.moc"
