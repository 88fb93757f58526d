// Where a URL is answered, on the agent as it starts: the route list it logs
// is every handler's routes in dispatch order, and a table of requests shows
// which handler claims each, whether the origin guard stands in front of it
// and which shop its path names. A mistyped pattern or a wrong guard shows
// here.
#include "app/quillbox.h"
#include "http/abstracthttphandler.h"
#include "http/httprequest.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "rawclient.h"
#include "roadagent.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

// Starts one agent inside the test process and checks the routes of its HTTP server in two ways:
// as lines captured from the start-up log, and by putting hand-built requests to the handlers. No
// request travels over a socket; claims() repeats the server's question to each handler in turn.
// initTestCase() has to succeed first, because both tests read the server of the agent it started.
// The handlers are shared by all rows, so each row sets their online or offline state anew.
class TestRouteTable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void listedAtStartInDispatchOrder();
    void claims_data();
    void claims();

private:
    // Valid between the creation of m_agent in initTestCase() and its reset in cleanupTestCase();
    // outside that span it would dereference null.
    HttpServer *server() { return m_agent->server(); }

    // Holds the messages of the whole start, so a test that runs later can still read the route
    // lines logged by initialize().
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<Quillbox> m_agent;
};

// A failed check here makes Qt Test skip the test functions, so neither of them meets a
// half-started agent.
void TestRouteTable::initTestCase()
{
    testEnv().clearSettings();
    // No backend: a closed loopback port answers at once.
    testEnv().setSetting("app_server/scheme", "http");
    // freeLoopbackPort() is asked once for the backend, where nothing listens, and once more below
    // for the agent's own server.
    testEnv().setSetting("app_server/host", QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
    // The shop and the point of sale are both needed: with one of them missing the agent ends
    // before it opens its port.
    testEnv().setSetting("quillbox/client_id", "id12");
    testEnv().setSetting("quillbox/pos_id", "3");
    testEnv().setSetting("http_server/address", "127.0.0.1");
    testEnv().setSetting("http_server/port", freeLoopbackPort());
    // The register's emulator: its command table is routes too.
    testEnv().setSetting("cash_register_machine/crm_enabled", true);
    testEnv().setSetting("cash_register_machine/driver", 1);
    // Has to come before Settings is built, so that the object starts from the values written
    // above.
    QSettings().sync();
    m_settings = std::make_unique<Settings>();

    // Capturing begins before the agent exists; the route lines are logged during its start and
    // would be lost to a later capture.
    m_log = std::make_unique<LogCapture>();
    m_agent = std::make_unique<Quillbox>();
    // quit() in cleanupTestCase() ends in this callback. An empty one keeps the agent from
    // stopping the event loop of the test program.
    m_agent->setEventLoopExit([](int) {});
    // Both spies are attached before initialize(), which can emit before it returns.
    QSignalSpy started(m_agent.get(), &Quillbox::started);
    QSignalSpy errors(m_agent.get(), &Quillbox::startErrorRaised);
    m_agent->initialize();
    // Waits for either outcome. A failed start ends the wait at once and shows as an error count
    // of 1 on the next line, not as a timeout after 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(started.count() + errors.count() > 0, 30000);
    QCOMPARE(errors.count(), 0);
    QVERIFY(server()->isListening());
}

// Qt Test calls this even when initTestCase() failed, hence the null check. The agent goes before
// the log capture and the settings it ran with.
void TestRouteTable::cleanupTestCase()
{
    if (m_agent)
        m_agent->quit();
    m_agent.reset();
    m_log.reset();
    m_settings.reset();
    // The agent created its databases here; removing the folder keeps them from later tests that
    // use the same point of sale.
    QDir(agentDataDirectory()).removeRecursively();
}

// Compares the log with the server's own list, then with a list rebuilt from the handlers, and
// last with names written out here, so a change in any one of them shows.
void TestRouteTable::listedAtStartInDispatchOrder()
{
    const QString prefix = QStringLiteral("HTTP маршрут: ");
    QStringList logged;
    // The capture holds every start-up message; the prefix picks out the route lines and keeps
    // their order.
    for (const QString &message : m_log->messages()) {
        if (message.startsWith(prefix))
            logged << message;
    }
    // The comparison is exact in order and number, so a route logged twice or left out fails as
    // surely as a changed one.
    QCOMPARE(logged, server()->routeList());

    // Each handler's routes in their own order, the handlers in the order
    // they are asked; none of them without a route.
    QStringList expected;
    QStringList handlers;
    // className() gives the handler's own name only if its class carries Q_OBJECT; without the
    // macro the name of the nearest base that has it would appear.
    for (const AbstractHttpHandler *handler : server()->handlers()) {
        const QString name = QString::fromLatin1(handler->metaObject()->className());
        QVERIFY2(!handler->routes().isEmpty(), qPrintable(name));
        handlers << name;
        for (const Route &route : handler->routes())
            expected << route.describe(name);
    }
    QCOMPARE(logged, expected);
    // A new, renamed or moved handler has to be entered here. Position matters because the first
    // handler to claim a request answers it: anything placed after ProxyHandler, whose pattern
    // matches every path, would not be reached. The extra parentheses keep the commas of the
    // braced list from being read as macro arguments.
    QCOMPARE(handlers, (QStringList{"CRMHandler",
                                    "ScaleHandler",
                                    "PaycardHandler",
                                    "CustomerDisplayHandler",
                                    "StatusHandler",
                                    "OutcomeHandler",
                                    "EditnullCreateHandler",
                                    "ShiftCloseHandler",
                                    "OrdersGetHandler",
                                    "OutcomePayHandler",
                                    "CommentHandler",
                                    "LoginHandler",
                                    "EnterHandler",
                                    "LogoutHandler",
                                    "ReturnineditnullHandler",
                                    "EditnullHandler",
                                    "GoodsHandler",
                                    "ReturnineditHandler",
                                    "ShiftStatusHandler",
                                    "ClientHandler",
                                    "ClientCreateHandler",
                                    "SettingsApiHandler",
                                    "CacheHandler",
                                    "FavouriteGoodsHandler",
                                    "ProxyHandler"}));

    // A line as a newcomer reads it, and the catch-all last.
    QVERIFY(logged.contains(prefix + "POST /id(?<shop>[0-9]+)/store/outcomeeditnull.php -> OutcomeHandler, защищён"));
    // A line reads method, pattern, handler and guard; a route that works without the backend
    // alone carries one more remark at the end. A star in place of the method stands for any
    // method.
    QVERIFY(logged.contains(prefix + "GET /id(?<shop>[0-9]+)/data/clients.php -> ClientHandler, открыт, только офлайн"));
    QVERIFY(logged.contains(prefix + "* /api/printer/sale -> CRMHandler, защищён"));
    // The (?s) lets the dot match line breaks too, so no path slips past the catch-all.
    QCOMPARE(logged.last(), prefix + "* (?s).* -> ProxyHandler, открыт");
}

// A row gives the request, the connection state set before it is asked, and the expected handler,
// guard and shop. The shop is the digits after "id" as captured by the claiming route:
// /id7/store/outcomeeditnull.php gives "7". It stays empty when that route captures none, even if
// the path begins with /id12.
void TestRouteTable::claims_data()
{
    // Types have to match the columns exactly. A bare literal streamed into a row becomes a
    // QString, so the method and path are wrapped in QByteArray.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<QString>("handler");
    QTest::addColumn<bool>("guarded");
    QTest::addColumn<QString>("shop");

    // The register: a row's path is guarded as the row whatever the method;
    // a path the table does not know is guarded.
    QTest::newRow("register status") << QByteArray("GET") << QByteArray("/api/printer/status") << false << "CRMHandler" << false << "";
    QTest::newRow("register status, other method") << QByteArray("PUT") << QByteArray("/api/printer/status") << false << "CRMHandler" << false << "";
    QTest::newRow("register sale") << QByteArray("POST") << QByteArray("/api/printer/sale") << false << "CRMHandler" << true << "";
    QTest::newRow("register unknown command") << QByteArray("GET") << QByteArray("/api/printer/teleport") << false << "CRMHandler" << true << "";
    // Without a command after it the prefix is not a register path, so the request falls through
    // to the catch-all.
    QTest::newRow("register prefix alone") << QByteArray("GET") << QByteArray("/api/printer") << false << "ProxyHandler" << false << "";

    // The card endpoint: the information is open, what moves money is
    // guarded, and so is whatever it does not know.
    QTest::newRow("card information") << QByteArray("GET") << QByteArray("/api/paycard") << false << "PaycardHandler" << false << "";
    QTest::newRow("card payment") << QByteArray("POST") << QByteArray("/api/paycard/pay") << false << "PaycardHandler" << true << "";
    QTest::newRow("card cancellation, prefix") << QByteArray("POST") << QByteArray("/api/paycard/cancel/7") << false << "PaycardHandler" << true << "";
    QTest::newRow("card unknown command") << QByteArray("POST") << QByteArray("/api/paycard/pay/now") << false << "PaycardHandler" << true << "";
    // Shares its first letters with /api/paycard but is another path segment; plain prefix
    // matching would take it by mistake.
    QTest::newRow("card prefix's neighbour") << QByteArray("GET") << QByteArray("/api/paycards") << false << "ProxyHandler" << false << "";

    QTest::newRow("scale reading") << QByteArray("POST") << QByteArray("/api/scale/get") << false << "ScaleHandler" << false << "";
    QTest::newRow("display information") << QByteArray("PUT") << QByteArray("/api/display/customer") << false << "CustomerDisplayHandler" << false << "";
    // A GET that is guarded: here the path decides, since printing acts on the device.
    QTest::newRow("display print") << QByteArray("GET") << QByteArray("/api/display/customer/print") << false << "CustomerDisplayHandler" << true << "";

    QTest::newRow("status") << QByteArray("POST") << QByteArray("/quillbox_common/dedovo/off/status") << false << "StatusHandler" << false << "";
    QTest::newRow("sale read") << QByteArray("GET") << QByteArray("/id12/store/outcomeedit5.php") << false << "OutcomeHandler" << false << "12";
    // The same path as the row above. The method alone turns the guard on.
    QTest::newRow("sale change") << QByteArray("POST") << QByteArray("/id12/store/outcomeedit5.php") << false << "OutcomeHandler" << true << "12";
    QTest::newRow("sale create") << QByteArray("POST") << QByteArray("/id7/store/outcomeeditnull.php") << false << "OutcomeHandler" << true << "7";
    // "null" is not taken for a sale number, and creation is claimed for POST, so reading this
    // path goes to the backend.
    QTest::newRow("sale create read") << QByteArray("GET") << QByteArray("/id12/store/outcomeeditnull.php") << false << "ProxyHandler" << false << "";
    QTest::newRow("shop not a number") << QByteArray("GET") << QByteArray("/idx/store/outcomeedit5.php") << false << "ProxyHandler" << false << "";
    QTest::newRow("expense create") << QByteArray("POST") << QByteArray("/id12/fin/editnull.php") << false << "EditnullCreateHandler" << true << "12";
    QTest::newRow("expense form") << QByteArray("GET") << QByteArray("/id12/fin/editnull.php") << false << "EditnullHandler" << false << "12";
    QTest::newRow("shift close") << QByteArray("POST") << QByteArray("/id12/addons/rorero_varori/close.php") << false << "ShiftCloseHandler" << true << "12";
    QTest::newRow("stored sale offline") << QByteArray("GET") << QByteArray("/id12/webapi/stock/outcomes/9") << true << "OrdersGetHandler" << false << "12";
    // The same request as the row above with the backend reachable: the offline handler steps
    // aside and the shop is no longer captured.
    QTest::newRow("stored sale online") << QByteArray("GET") << QByteArray("/id12/webapi/stock/outcomes/9") << false << "ProxyHandler" << false << "";
    QTest::newRow("payment") << QByteArray("POST") << QByteArray("/id12/store/outcomepay9.php") << false << "OutcomePayHandler" << true << "12";
    QTest::newRow("comment") << QByteArray("POST") << QByteArray("/id12/store/outcomecomment9.php") << false << "CommentHandler" << true << "12";
    QTest::newRow("login") << QByteArray("POST") << QByteArray("/webapi/login.php") << false << "LoginHandler" << true << "";
    QTest::newRow("login, any method") << QByteArray("GET") << QByteArray("/webapi/login.php") << true << "LoginHandler" << true << "";
    // An unescaped dot in the pattern would also match the underscore and claim this path.
    QTest::newRow("login's dot is a dot") << QByteArray("POST") << QByteArray("/webapi/login_php") << false << "ProxyHandler" << false << "";
    QTest::newRow("enter offline") << QByteArray("GET") << QByteArray("/id12/addons/rorero_varori/enter.php") << true << "EnterHandler" << false << "12";
    QTest::newRow("enter online") << QByteArray("GET") << QByteArray("/id12/addons/rorero_varori/enter.php") << false << "ProxyHandler" << false << "";
    QTest::newRow("logout offline") << QByteArray("GET") << QByteArray("/id12/addons/rorero_varori/logout.php") << true << "LogoutHandler" << false << "12";
    QTest::newRow("return") << QByteArray("POST") << QByteArray("/id12/store/returnineditnull.php") << false << "ReturnineditnullHandler" << true << "12";
    QTest::newRow("goods") << QByteArray("GET") << QByteArray("/id12/data/store_goods.php?search=milk") << false << "GoodsHandler" << false << "12";
    // Same path as the row above, but the query sends it elsewhere, so the path pattern alone does
    // not settle this claim.
    QTest::newRow("alcohol goods") << QByteArray("GET") << QByteArray("/id12/data/store_goods.php?is_alcohol=true") << false << "ProxyHandler" << false << "";
    QTest::newRow("stored return, any method") << QByteArray("GET") << QByteArray("/id12/store/returnineditoff_4_off.php") << false << "ReturnineditHandler" << true << "12";
    QTest::newRow("shift status offline") << QByteArray("GET") << QByteArray("/id12/retail/shift_status.php") << true << "ShiftStatusHandler" << false << "12";
    QTest::newRow("buyers offline") << QByteArray("GET") << QByteArray("/id12/data/clients.php?name=a") << true << "ClientHandler" << false << "12";
    QTest::newRow("buyers online") << QByteArray("GET") << QByteArray("/id12/data/clients.php") << false << "ProxyHandler" << false << "";
    QTest::newRow("buyer create") << QByteArray("POST") << QByteArray("/id12/partner/editnull.php") << false << "ClientCreateHandler" << true << "12";
    QTest::newRow("settings read") << QByteArray("GET") << QByteArray("/api/settings") << false << "SettingsApiHandler" << false << "";
    QTest::newRow("settings write") << QByteArray("POST") << QByteArray("/api/settings") << false << "SettingsApiHandler" << true << "";
    QTest::newRow("settings, other method") << QByteArray("DELETE") << QByteArray("/api/settings") << false << "SettingsApiHandler" << true << "";
    // The path holds id12, yet the shop is expected empty: this route matches the number without
    // naming it as the shop.
    QTest::newRow("environment offline") << QByteArray("GET") << QByteArray("/id12/addons/rorero_varori/3/env") << true << "CacheHandler" << false << "";
    QTest::newRow("environment online") << QByteArray("GET") << QByteArray("/id12/addons/rorero_varori/3/env") << false << "ProxyHandler" << false << "";
    QTest::newRow("favourite") << QByteArray("POST") << QByteArray("/id12/good5_set_favourite.php") << false << "FavouriteGoodsHandler" << true << "12";
    QTest::newRow("anything else") << QByteArray("DELETE") << QByteArray("/elsewhere") << true << "ProxyHandler" << false << "";
}

// Works on the handlers directly, which leaves the origin guard as a question asked through
// isGuarded() and not as a refused request.
void TestRouteTable::claims()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(bool, offline);
    QFETCH(QString, handler);
    QFETCH(bool, guarded);
    QFETCH(QString, shop);

    // Every handler is told the state for every row, online included; otherwise a row would
    // inherit what the previous one set.
    const QList<AbstractHttpHandler *> &handlers = server()->handlers();
    for (AbstractHttpHandler *each : handlers) {
        if (offline)
            each->inetDisconnected();
        else
            each->inetConnected();
    }
    // The smallest complete request: request line, Host header and blank line. The path column may
    // carry a query, and POST rows have no body.
    HttpRequest request(method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // As the server asks them: the first that claims answers.
    AbstractHttpHandler *claimed = nullptr;
    for (AbstractHttpHandler *each : handlers) {
        if (each->canHandle(&request)) {
            claimed = each;
            break;
        }
    }
    // ProxyHandler takes whatever is left, so a null here would mean the catch-all is gone. The
    // check also protects the dereferences below.
    QVERIFY(claimed);
    QCOMPARE(QString::fromLatin1(claimed->metaObject()->className()), handler);
    QCOMPARE(claimed->isGuarded(request), guarded);
    // Read after the claim, because the shop depends on which route matched.
    QCOMPARE(request.shop(), shop);
}

QB_REGISTER_TEST(TestRouteTable)
#include "tst_routetable.moc"
