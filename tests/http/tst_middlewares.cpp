// The two middlewares and the settings API over a real server: cookies kept
// for the agent's address, the front end kept on the bound shop, and the
// settings read and written with their refusals.
#include "settings/settings.h"
#include "http/clientposidupdatemiddleware.h"
#include "http/cookiedomainmiddleware.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "http/httpserver.h"
#include "http/settingsapihandler.h"
#include "rawclient.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonObject>
#include <QtTest>

namespace {
// Answers every request with the Set-Cookie headers it is given.
class CookieSetter : public AbstractHttpHandler
{
public:
    using AbstractHttpHandler::AbstractHttpHandler;
    // Accepts whatever comes, so init() adds it after SettingsApiHandler; the settings tests need
    // their requests to reach that handler instead.
    bool canHandle(HttpRequest *) override { return true; }
    void handle(HttpRequest *, HttpResponse *response) override
    {
        // std::as_const keeps the range-for from detaching the shared Qt list.
        for (const auto &[name, value] : std::as_const(cookies))
            response->addHeader(name, value);
        response->setStatus(200);
        ++handled;
    }
    // Filled by a test before it sends its request. A list of pairs, not a map, because one reply
    // may carry several headers of the same name.
    QList<QPair<QString, QString>> cookies;
    // Tells a request that got through the middlewares from one answered before any handler. It
    // starts at 0 for each data row, since init() builds a new object.
    int handled = 0;
};
} // namespace

// Each test function, and each data row of it, gets its own settings and its own server from
// init(), talks to that server in raw HTTP through ask(), and has both removed by cleanup().
// Nothing a row changes may reach the next one, because the rows expect default settings and a
// zero counter.
class TestMiddlewares : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void cookieRewrite_data();
    void cookieRewrite();
    void everyCookieOfTheReply();
    void foreignHomePageRedirected_data();
    void foreignHomePageRedirected();

    void settingsRead();
    void settingsWrite_data();
    void settingsWrite();

private:
    // The caller writes the whole request, including the blank line that ends the headers. The
    // port is read at each call because the system picks it when init() starts listening.
    RawReply ask(const QByteArray &raw) { return parseReply(rawExchange(m_server->serverPort(), raw)); }

    Settings *m_settings = nullptr;
    HttpServer *m_server = nullptr;
    // Not deleted by cleanup() itself: it is constructed with m_server. Use it only between init()
    // and cleanup().
    CookieSetter *m_setter = nullptr;
};

// The store is cleared before Settings is created, so that what a settingsWrite() row saved does
// not show up in a later test.
void TestMiddlewares::init()
{
    testEnv().clearSettings();
    m_settings = new Settings;
    // This id and the point of sale below make up the bound home page,
    // /id12/addons/rorero_varori/3/home.php, which the redirect rows compare against.
    m_settings->quillbox()->setClientId("id12");
    m_settings->quillbox()->setPosId("3");
    m_server = new HttpServer;
    m_server->addMiddleware(new CookieDomainMiddleware(m_server));
    m_server->addMiddleware(new ClientPosIdUpdateMiddleware(m_server));
    m_server->addHandler(new SettingsApiHandler(m_server));
    m_setter = new CookieSetter(m_server);
    m_server->addHandler(m_setter);
    // Port 0 asks the system for any free port, so parallel runs do not collide. If listening
    // fails, QtTest does not run the test function.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestMiddlewares::cleanup()
{
    // The server goes first, so it is gone before the settings object created ahead of it is
    // destroyed.
    delete m_server;
    delete m_settings;
}

void TestMiddlewares::cookieRewrite_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    // The double space is expected. Taking out "domain=.quillbox.local; " with its space and then
    // "secure;" without one leaves the space before "secure" and the one after it side by side.
    // The comparison is exact, so tidying the blanks would break this row.
    QTest::newRow("domain and secure removed")
        << "Set-Cookie" << "session=abc; path=/; domain=.quillbox.local; secure; HttpOnly" << "session=abc; path=/;  HttpOnly";
    QTest::newRow("lower-case name untouched")
        << "set-cookie" << "session=abc; domain=.quillbox.local; secure; HttpOnly"
        << "session=abc; domain=.quillbox.local; secure; HttpOnly";
    // No semicolon follows the domain here, and the value comes through as it was.
    QTest::newRow("domain at the end stays") << "Set-Cookie" << "session=abc; path=/; domain=.quillbox.local"
                                             << "session=abc; path=/; domain=.quillbox.local";
    QTest::newRow("Secure with a capital stays") << "Set-Cookie" << "session=abc; Secure; HttpOnly"
                                                 << "session=abc; Secure; HttpOnly";
    // The cut ends at the first semicolon after the domain, so path and max-age survive. The
    // domain need not be the backend's: a.example is removed as well.
    QTest::newRow("only the domain's own attribute goes")
        << "Set-Cookie" << "lang=ru; domain=a.example; path=/; max-age=60" << "lang=ru; path=/; max-age=60";
}

void TestMiddlewares::cookieRewrite()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    m_setter->cookies = {{name, value}};
    // The path is neither a home page nor the settings API, so the reply comes from CookieSetter.
    // Its cookies must be set before this call.
    const RawReply reply = ask("GET /anything HTTP/1.1\r\n\r\n");
    // Comparing the full list also proves that the header was replaced, not sent a second time
    // beside the old one.
    QCOMPARE(reply.values(name.toUtf8()), QList<QByteArray>{expected.toUtf8()});
}

void TestMiddlewares::everyCookieOfTheReply()
{
    // The session cookie among others: none keeps the backend's domain.
    m_setter->cookies = {{"Set-Cookie", "lang=ru; domain=.quillbox.local; path=/"},
                         {"Set-Cookie", "session=s1; domain=.quillbox.local; secure; HttpOnly"}};
    const RawReply reply = ask("GET /anything HTTP/1.1\r\n\r\n");
    // The parentheses are needed: the preprocessor would otherwise split the macro's arguments at
    // the comma inside the braces.
    QCOMPARE(reply.values("Set-Cookie"), (QList<QByteArray>{"lang=ru; path=/", "session=s1;  HttpOnly"}));
}

void TestMiddlewares::foreignHomePageRedirected_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("redirected");
    // Client id and point of sale both match what init() set. One differing part is enough for a
    // redirect, as the next two rows show.
    QTest::newRow("the bound one") << QByteArray("/id12/addons/rorero_varori/3/home.php") << false;
    QTest::newRow("another point of sale") << QByteArray("/id12/addons/rorero_varori/4/home.php") << true;
    QTest::newRow("another shop") << QByteArray("/id7/addons/rorero_varori/3/home.php") << true;
    QTest::newRow("query ignored") << QByteArray("/id7/addons/rorero_varori/3/home.php?x=1") << true;
    // The shop is foreign here too, but only home.php is checked, so the request goes on to the
    // handler.
    QTest::newRow("not a home page") << QByteArray("/id7/addons/rorero_varori/3/other.php") << false;
}

void TestMiddlewares::foreignHomePageRedirected()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, redirected);
    const RawReply reply = ask("GET " + target + " HTTP/1.1\r\n\r\n");
    if (!redirected) {
        QCOMPARE(reply.status, 200);
        // Status 200 alone would not show who answered; the counter proves that the request
        // reached CookieSetter exactly once.
        QCOMPARE(m_setter->handled, 1);
        return;
    }
    QCOMPARE(reply.status, 302);
    // The target is the same for every redirected row: it is built from the bound ids, and the
    // query ?x=1 of the request is not carried over.
    QCOMPARE(reply.values("Location"), QList<QByteArray>{"/id12/addons/rorero_varori/3/home.php"});
    QCOMPARE(reply.values("Content-Type"), QList<QByteArray>{"text/html; charset=UTF-8"});
    QVERIFY(reply.body.isEmpty());
    QCOMPARE(m_setter->handled, 0); // no handler ran
}

void TestMiddlewares::settingsRead()
{
    const RawReply reply = ask("GET /api/settings HTTP/1.1\r\n\r\n");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.values("Content-Type"), QList<QByteArray>{"application/json; charset=UTF-8"});
    const QJsonObject all = reply.json();
    // The exact count makes this test fail when a key is added to or dropped from the reply, so
    // change it together with the API.
    QCOMPARE(all.size(), 11);
    // init() sets only the client id and point of sale, so this and the host below are defaults.
    QCOMPARE(all.value("scale/port_name").toString(), QStringLiteral("COM1"));
    QCOMPARE(all.value("backend/host").toString(), QStringLiteral(QUILLBOX_DEFAULT_BACKEND_HOST));
    // These check the JSON types, not the values: a flag sent as the text "true" would fail
    // isBool(). JSON has one number type, which Qt reports as double.
    QVERIFY(all.value("ccm/enabled").isBool());
    QVERIFY(all.value("scale/type").isDouble());
    QVERIFY(all.value("egais/fsrar").isString());
}

void TestMiddlewares::settingsWrite_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");

    // The unknown scale/volume is left out of the reply and does not stop scale/type from being
    // saved.
    QTest::newRow("scale type, unknown key ignored")
        << QByteArray("POST") << QByteArray(R"({"action":"set_value","values":{"scale/type":2,"scale/volume":11}})") << 200
        << QByteArray(R"({"action":"set_value","scale/type":{"new_value":2,"success":true}})");
    // A refusal does not undo what came before it: ccm/enabled is already stored when type 5 is
    // turned down, which settingsWrite() checks afterwards. The error is plain text, not JSON.
    QTest::newRow("register type refused after the enabled flag")
        << QByteArray("POST") << QByteArray(R"({"action":"set_value","values":{"ccm/enabled":true,"ccm/type":5}})") << 400
        << QByteArray("Неправильно составлен запрос: тип ККТ должен быть равен одному из [6, 7]");
    QTest::newRow("values as an array") << QByteArray("POST") << QByteArray(R"({"action":"set_value","values":[]})") << 400
                                        << QByteArray("Неправильно составлен запрос: поле values должно быть массивом");
    // An action other than set_value is no error: it gets 200 and an empty object.
    QTest::newRow("another action") << QByteArray("POST") << QByteArray(R"({"action":"get"})") << 200 << QByteArray("{}");
    QTest::newRow("no action") << QByteArray("POST") << QByteArray(R"({"values":{}})") << 500
                               << QByteArray("Некорректный формат запроса: Нет валидного поля 'action'.");
    // A body that cannot be parsed gets the same answer as JSON without an action.
    QTest::newRow("not JSON") << QByteArray("POST") << QByteArray("action=set_value") << 500
                              << QByteArray("Некорректный формат запроса: Нет валидного поля 'action'.");
    QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("{}") << 400 << QByteArray("Недопустимый HTTP метод.");
    QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray() << 400 << QByteArray("Недопустимый HTTP метод.");
    // The reply shows the value after conversion: the text "yes" for a flag comes back as false,
    // still with success true. Keys stand in alphabetical order, as QJsonObject writes them.
    QTest::newRow("types converted, strings kept")
        << QByteArray("POST")
        << QByteArray(R"({"action":"set_value","values":{"backend/host":"b.example:8443","ccm/type":7,"egais/enabled":"yes"}})")
        << 200
        << QByteArray(R"({"action":"set_value","backend/host":{"new_value":"b.example:8443","success":true},)"
                      R"("ccm/type":{"new_value":7,"success":true},"egais/enabled":{"new_value":false,"success":true}})");
}

void TestMiddlewares::settingsWrite()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    // Content-Length is taken from the byte array, so it counts bytes and stays right for
    // non-ASCII bodies. An empty body, as in the DELETE row, sends 0.
    const RawReply r = ask(method + " /api/settings HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size())
                           + "\r\n\r\n" + body);
    QCOMPARE(r.status, status);
    QCOMPARE(r.body, reply);
    // What the replies promise is what the store holds.
    Settings stored;
    // The extra checks are chosen by the start of the row's name, so renaming a row in
    // settingsWrite_data() would silently switch its check off.
    if (QByteArray(QTest::currentDataTag()).startsWith("scale type"))
        QCOMPARE(stored.scale()->scaleType(), 2u);
    if (QByteArray(QTest::currentDataTag()).startsWith("register type refused")) {
        QCOMPARE(stored.crm()->crmEnabled(), true);
        // The refused type left the driver at None, although the flag sent in the same request was
        // kept.
        QCOMPARE(stored.crm()->driver(), uint(CRMSettings::None));
    }
    if (QByteArray(QTest::currentDataTag()).startsWith("types converted")) {
        QCOMPARE(stored.appServer()->host(), QStringLiteral("b.example:8443"));
        // The number 7 sent as ccm/type reads back as Atol10.
        QCOMPARE(stored.crm()->driver(), uint(CRMSettings::Atol10));
    }
}

QB_REGISTER_TEST(TestMiddlewares)
#include "tst_middlewares.moc"
