// Start-up decisions of the agent, watched on the real binary: unbound,
// bound and listening, and a second start against a port already taken.
#include "agentprocess.h"
#include "app/quillbox.h"
#include "backend/appstatus.h"
#include "settings/settings.h"
#include "fakebackend.h"
#include "http/abstracthttphandler.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "http/httpserver.h"
#include "inprocessagent.h"
#include "logcapture.h"
#include "rawclient.h"
#include "testenv.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Stands in for whatever holds the port: answers every request with a fixed
// status and body, and remembers what it was asked.
class FixedReplyHandler : public AbstractHttpHandler
{
public:
    // The body is taken by value and moved in. The parent owns the handler through the QObject
    // tree, so in secondStart it lives exactly as long as the HttpServer on that test's stack.
    FixedReplyHandler(int status, QByteArray body, QObject *parent)
        : AbstractHttpHandler(parent), m_status(status), m_body(std::move(body)) {}
    // Claims every request, whatever its path, so a starting agent gets the fixed reply no matter
    // which address it asks for.
    bool canHandle(HttpRequest *) override { return true; }
    void handle(HttpRequest *request, HttpResponse *response) override
    {
        // Noted before the reply is filled in, so once the asking side has its answer the address
        // is there to compare. It stays an empty QUrl until the first request.
        lastUrl = request->url();
        response->setStatus(m_status);
        response->setBody(m_body);
    }
    QUrl lastUrl;

private:
    int m_status;
    QByteArray m_body;
};

// Writes the settings of an agent that is bound to a shop and a point of sale and listens on the
// given loopback port. Call it after init() has emptied the settings and before a test's own
// setSetting calls: tests with a FakeBackend overwrite app_server/host afterwards, and the later
// value has to win.
void bindAgent(quint16 port)
{
    // No backend unless a test brings one: a closed loopback port answers at
    // once, and nothing leaves the machine.
    testEnv().setSetting("app_server/scheme", "http");
    testEnv().setSetting("app_server/host", QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
    // Both ids are needed for a bound start; unboundStartOpensNoPort sets the first alone and the
    // agent refuses. They come back later: the status reply carries "id12" as owner_id and "3" as
    // pos_id, and the data directory path contains the 3.
    testEnv().setSetting("quillbox/client_id", "id12");
    testEnv().setSetting("quillbox/pos_id", "3");
    testEnv().setSetting("http_server/address", "127.0.0.1");
    // The same number the tests then wait on or connect to, so the caller picks it and keeps it.
    testEnv().setSetting("http_server/port", port);
}

} // namespace

// Two kinds of test share this class. Those with an AgentProcess run the agent as a separate
// process and judge it by output, port and exit code; those with a local Quillbox run it inside
// the test, where signals can be spied on and the exits and launchers replaced. Each slot ending
// in _data fills the rows for the slot of the same name without that ending.
class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function, and again for each data row of one, so a row
    // never sees the settings of the row before it.
    void init();

    void unboundStartOpensNoPort();
    void boundStartListens();
    void startsWithoutDisplay();
    void secondStart_data();
    void secondStart();
    void restartArguments_data();
    void restartArguments();
    void quitOnlyOnce();
    void salesListUpdaterSwitchedOff();
    void cashierExchangeStartsWithItsFolder_data();
    void cashierExchangeStartsWithItsFolder();
    void cashierFileSurvivesAKilledAgent();
    void updateStartsTheInstallerThenQuits_data();
    void updateStartsTheInstallerThenQuits();
    void unreadableDatabase();
    void secondCopyFindsTheFirst();
    void emulatedRegisterSelected();
    void registerDriverSelected_data();
    void registerDriverSelected();
    void checkerFollowsTheBackend();
    void versionChange_data();
    void versionChange();
    void referencesStatusWithoutWindow();
    void damagedSettingsFileIsKept();
    void damagedDatabaseIsReported();
    void simulatedRegisterInTrouble_data();
    void simulatedRegisterInTrouble();
};

void TestStartup::init()
{
    // Clears settings only. Files in the data directory stay, which is why the database tests
    // delete what they have planted there.
    testEnv().clearSettings();
}

void TestStartup::unboundStartOpensNoPort()
{
    const quint16 port = freeLoopbackPort();
    // Address and port are valid on purpose: the missing point of sale is then the one thing that
    // can keep the port closed.
    testEnv().setSetting("http_server/address", "127.0.0.1");
    testEnv().setSetting("http_server/port", port);
    testEnv().setSetting("quillbox/client_id", "id12"); // point of sale missing

    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY(agent.waitForExit());
    // Read after the process has ended, so the checks for lines that must be absent look at the
    // complete output.
    const QString out = agent.output();
    QVERIFY2(out.contains("Нет привязки магазина и точки продаж!"), qPrintable(out));
    QVERIFY(out.contains("Необходимо привязать приложение к точке продаж."));
    QVERIFY(!out.contains("Запущен HTTP сервер"));
    // Exit code 2 marks a start that was refused; an orderly end gives 0, as boundStartListens
    // shows.
    QCOMPARE(agent.exitCode(), 2);

    QTcpSocket probe;
    // A second look from outside, independent of the log: nobody may accept on the configured
    // port. The wait is limited to 500 ms, since success here means that no connection comes.
    probe.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!probe.waitForConnected(500));
}

void TestStartup::boundStartListens()
{
    const quint16 port = freeLoopbackPort();
    bindAgent(port);

    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output()));
    // The last of the server's start lines: once it is read, so are the others.
    QVERIFY(agent.waitForOutput("Максимальное время работы обработчика: 80000 msec"));
    // A snapshot taken after the last awaited line, so the plain contains() checks below do not
    // race with output still on its way.
    const QString out = agent.output();
    QVERIFY(out.contains(QStringLiteral("Запущен HTTP сервер по адресу: 127.0.0.1:%1").arg(port)));
    QVERIFY(out.contains("Запуск приложения."));
    QVERIFY(out.contains("Версия: 4.25.3"));
    QVERIFY(out.contains("Максимальное время обмена данными по TCP: 500 msec"));
    QVERIFY(out.contains("Максимальное количество одновременных соединений: 100"));
    QVERIFY(out.contains("Максимальное время работы обработчика: 80000 msec"));
    // The updaters start once the server listens.
    QVERIFY(agent.waitForOutput("Запущен модуль обновления продаж за последние 2 месяца"));

    // Unclaimed requests go to the backend; with none reachable the front
    // end gets the page that retries by itself.
    const QByteArray reply = rawExchange(port, "GET /anything HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // rawExchange hands back the reply as it came over the wire, so the status line can be
    // compared byte for byte. The 502 comes from the closed backend port that bindAgent
    // configured.
    QVERIFY2(reply.startsWith("HTTP/1.1 502 Bad Gateway\r\n"), reply.constData());
    // The line breaks on both sides make this match one whole header line, not the same words
    // inside the body or a longer header value.
    QVERIFY(reply.contains("\r\nServer: Quillbox\r\n"));
    QVERIFY(reply.contains("Gateway Timeout"));

    // Requests carrying the cashier's session: its value must reach no log.
    const QByteArray secret = "f0a8e495b56602a05410";
    // The two requests differ in how they carry the session: here a GET with a lower-case cookie
    // name and another cookie after it, next a POST with a capital S and the cookie alone. Masking
    // that knew one spelling or one position would let the other through.
    rawExchange(port, "GET /id12/store/outcomelist.php HTTP/1.1\r\nHost: localhost\r\nCookie: session=" + secret
                          + "; lang=ru\r\n\r\n");
    rawExchange(port, "POST /api/printer/sale HTTP/1.1\r\nHost: localhost\r\nCookie: Session=" + secret
                          + "\r\nContent-Length: 2\r\n\r\n{}");
    // Ended before the files are looked at, so the log and output checks below also cover the
    // lines written on the way out.
    agent.terminate();

    // The four databases with their tables.
    const QString dataDir = testEnv().home() + "/.cache/QUILLBOX/Quillbox/3/4.25.3";
    // The directory checked here ends in the point of sale and the version, "3/4.25.3", so another
    // shop or build would have its databases elsewhere.
    for (const char *file : {"goods.db", "queue.db", "reference.db", "sys.db"})
        QVERIFY2(QFile::exists(dataDir + "/" + file), file);
    // The literals are UTF-8 bytes in a const char array, hence the explicit fromUtf8 before
    // comparing with QString output.
    for (const char *line : {"Создана таблица для товаров", "Создана таблица для идентификаторов",
                             "Создается таблица для лога запусков"})
        QVERIFY2(agent.output().contains(QString::fromUtf8(line)), line);

    // Today's file holds the start-up story.
    const QDir logs(testEnv().home() + "/.local/share/QUILLBOX/Quillbox/Logs");
    // One log file per day, named by day, month and two-digit year: 5 March 2031 would be
    // "05_03_31.log".
    const QString today = logs.filePath(QDate::currentDate().toString("dd_MM_yy") + ".log");
    QFile todayFile(today);
    QVERIFY2(todayFile.open(QIODevice::ReadOnly), qPrintable(today));
    const QString todayText = QString::fromUtf8(todayFile.readAll());
    for (const char *line : {"Запуск приложения.", "Версия: 4.25.3", "Запущен HTTP сервер по адресу:",
                             "Processing HttpRequest: http://localhost:"})
        QVERIFY2(todayText.contains(QString::fromUtf8(line)), line);
    // The file was opened without QIODevice::Text, so no line ending was translated and the
    // carriage returns can be seen as stored.
    QVERIFY(todayText.contains("\r\n"));
    // Every log file in the folder is searched, not just today's, and as raw bytes, so no decoding
    // can hide the session value.
    for (const QFileInfo &file : logs.entryInfoList({"*.log"}, QDir::Files)) {
        QFile f(file.absoluteFilePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(!f.readAll().contains(secret), qPrintable(file.fileName()));
    }
    // The console output is a separate way out for the same lines and needs its own check.
    QVERIFY(!agent.output().contains(QString::fromLatin1(secret)));
    // A SIGTERM ended it the orderly way.
    QVERIFY(agent.output().contains("Выход из приложения"));
    // On Unix a process that dies from an unhandled signal is reported as CrashExit. NormalExit
    // together with code 0 therefore means the agent caught the SIGTERM and returned by itself.
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
}

void TestStartup::startsWithoutDisplay()
{
    // Started by a service or over a remote shell: no display, no platform
    // asked for. Qt alone would abort; the agent serves headless.
    const quint16 port = freeLoopbackPort();
    // Properly bound, so the missing display is the one unusual thing about this start.
    bindAgent(port);
    QProcessEnvironment env = testEnv().processEnvironment();
    // Each of the three can hand Qt a platform or a display to connect to, so leaving one in place
    // could make the test pass on a desktop without trying the headless path. The loop works on a
    // copy of the environment, so other tests keep theirs.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    AgentProcess agent(env);
    agent.start();
    // On failure the tail of the output is shown, since that is where a start that broke off tells
    // its reason.
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(3000)));
    QVERIFY(agent.waitForOutput("Дисплея нет: приложение работает без окна"));
    agent.terminate();
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
}

// Each row is a different holder of the port and what the new agent must conclude from it. Code 0
// is reserved for a holder that answers with success and an app_version that is a string; an
// answer without one, with a number in its place, with an error status, or no answer at all ends
// in code 2.
void TestStartup::secondStart_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("verdict");

    QTest::newRow("this agent") << "agent" << 0 << "Приложение уже запущено";
    QTest::newRow("foreign server") << "foreign" << 2 << "Порт занят другим HTTP сервером";
    QTest::newRow("version not a string") << "numeric-version" << 2 << "Порт занят другим HTTP сервером";
    QTest::newRow("error status") << "error-status" << 2 << "Порт занят";
    QTest::newRow("not speaking HTTP") << "closer" << 2 << "Порт занят";
    QTest::newRow("never answering") << "silent" << 2 << "Порт занят";
}

void TestStartup::secondStart()
{
    QFETCH(QString, holder);
    QFETCH(int, exitCode);
    QFETCH(QString, verdict);

    // Both servers are declared, but a row lets just one of them listen. The handler pointer stays
    // null for the raw socket rows.
    HttpServer httpHolder;
    QTcpServer rawHolder;
    FixedReplyHandler *handler = nullptr;
    QList<QTcpSocket *> held;
    quint16 port = 0;
    if (holder == "closer" || holder == "silent") {
        // Port 0 lets the system choose a free port, which is read back right after; the agent is
        // then pointed at a port that is certainly taken.
        QVERIFY(rawHolder.listen(QHostAddress::LocalHost, 0));
        port = rawHolder.serverPort();
        // The lambda captures locals by reference. That holds because rawHolder is itself a local
        // of this function and the connection ends with it.
        connect(&rawHolder, &QTcpServer::newConnection, &rawHolder, [&] {
            // One newConnection signal may stand for several waiting clients, so the queue is
            // emptied until it returns null.
            while (QTcpSocket *s = rawHolder.nextPendingConnection()) {
                // abort() drops the connection at once without a byte sent. The silent holder
                // keeps the socket open and never writes, so the agent has to give up by its own
                // time limit. The sockets are children of rawHolder and are deleted with it; the
                // list does not own them.
                if (holder == "closer")
                    s->abort();
                else
                    held.append(s);
            }
        });
    } else {
        // The three replies with status 200 differ in their app_version: a string, none, and the
        // number 4. The last shows that the key alone is not enough to be taken for an agent.
        const QHash<QString, QPair<int, QByteArray>> replies = {
            {"agent", {200, R"({"app_version":"4.25.3","count":0})"}},
            {"foreign", {200, R"({"name":"something else"})"}},
            {"numeric-version", {200, R"({"app_version":4})"}},
            {"error-status", {404, "not here"}},
        };
        // Owned by httpHolder through the parent argument, so there is no delete here.
        handler = new FixedReplyHandler(replies[holder].first, replies[holder].second, &httpHolder);
        httpHolder.addHandler(handler);
        QVERIFY(httpHolder.listen(QHostAddress::LocalHost, 0));
        port = httpHolder.serverPort();
    }
    // Done once the holder is listening, with the holder's own port, so the agent's attempt to
    // listen is bound to fail.
    bindAgent(port);

    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY(agent.waitForExit());
    const QString out = agent.output();
    // Expected in every row, also the one that ends with 0: the agent tries to listen first and
    // looks at the holder after that has failed.
    QVERIFY2(out.contains(QStringLiteral("Не удаётся запустить HTTP сервер по адресу: 127.0.0.1:%1").arg(port)),
             qPrintable(out));
    QVERIFY2(out.contains(verdict), qPrintable(out));
    QCOMPARE(agent.exitCode(), exitCode);
    QVERIFY(out.contains("Выход из приложения"));
    // The one row with code 0 is "this agent", which went through the HTTP branch, so handler is
    // not null where it is used below.
    if (exitCode == 0) {
        QVERIFY(!out.contains("Ошибка запуска HTTP сервера"));
        // Shows how the holder was recognised: the new agent asked it for its status, with
        // "startup" as the query. The fixed handler would have answered any path, so the path has
        // to be checked by itself.
        QCOMPARE(handler->lastUrl.path(), QStringLiteral("/quillbox_common/dedovo/off/status"));
        QCOMPARE(handler->lastUrl.query(), QStringLiteral("startup"));
    } else {
        QVERIFY(out.contains("Ошибка запуска HTTP сервера"));
    }
}

// The process list begins with the program path, as Qt reports it; the expected list leaves it
// out, because a launcher takes program and arguments separately.
void TestStartup::restartArguments_data()
{
    QTest::addColumn<QStringList>("process");
    QTest::addColumn<QStringList>("next");

    QTest::newRow("no arguments") << QStringList{"/opt/quillbox"} << QStringList{};
    QTest::newRow("help dropped") << QStringList{"/opt/quillbox", "--show-help"} << QStringList{};
    // With -x, --show-help, --show-help after the path, the first --show-help goes and the second
    // stays, leaving -x, --show-help in their old order. Removing by value throughout would give
    // -x alone.
    QTest::newRow("only the first help dropped")
        << QStringList{"/opt/quillbox", "-x", "--show-help", "--show-help"}
        << QStringList{"-x", "--show-help"};
    QTest::newRow("other arguments kept") << QStringList{"/opt/quillbox", "-a", "b"}
                                          << QStringList{"-a", "b"};
}

void TestStartup::restartArguments()
{
    QFETCH(QStringList, process);
    QFETCH(QStringList, next);
    // A static function from list to list, so no Quillbox has to be built or started.
    QCOMPARE(Quillbox::restartArguments(process), next);
}

void TestStartup::quitOnlyOnce()
{
    LogCapture log;
    Settings settings;
    // A session is stored first so that its disappearance after quit() can be seen; an empty value
    // from the start would prove nothing.
    settings.pos()->setLastSession("session-of-the-day");
    Quillbox quillbox;
    int exits = 0;
    // Replaces the call that would end the event loop. Without it quit() would reach for the loop
    // of the test program itself; here it merely raises the counter.
    quillbox.setEventLoopExit([&exits](int) { ++exits; });
    quillbox.quit();
    quillbox.quit();
    QCOMPARE(exits, 1);
    // Quitting clears the stored session, so the next start does not find the old one.
    QCOMPARE(settings.pos()->lastSession(), QString());
    QVERIFY(quillbox.isQuitting());
    QCOMPARE(log.count("Выход из приложения"), 1);
    // The second call is noticed and logged but does nothing more: one exit, one farewell line,
    // one line saying that quitting is already under way.
    QCOMPARE(log.count("Выход уже выполняется"), 1);
}

void TestStartup::salesListUpdaterSwitchedOff()
{
    const quint16 port = freeLoopbackPort();
    bindAgent(port);
    // Overrides nothing from bindAgent. boundStartListens leaves this key unset and sees the
    // updater start, so without the setting it is on.
    testEnv().setSetting("references/outcomelist_updater_enabled", false);
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForOutput("Модуль обновления продаж за последние 2 месяца отключён"), qPrintable(agent.output()));
    // Checked after the "switched off" line has arrived. Earlier, the absence could just mean that
    // the start had not got that far.
    QVERIFY(!agent.output().contains("Запущен модуль обновления продаж за последние 2 месяца"));
    agent.terminate();
    QCOMPARE(agent.exitCode(), 0);
}

void TestStartup::cashierExchangeStartsWithItsFolder_data()
{
    QTest::addColumn<bool>("folderExists");
    QTest::newRow("folder there") << true;
    QTest::newRow("folder missing") << false;
}

void TestStartup::cashierExchangeStartsWithItsFolder()
{
    QFETCH(bool, folderExists);
    // Removed together with its contents when the test returns, on the early return for the
    // missing folder as well.
    QTemporaryDir folder;
    bindAgent(freeLoopbackPort());
    testEnv().setSetting("shtrihm/shtrihm_enabled", true);
    // The missing case is a name inside a fresh temporary directory, so the path looks valid and
    // still cannot exist.
    testEnv().setSetting("shtrihm/path", folderExists ? folder.path() : folder.path() + "/missing");
    testEnv().setSetting("shtrihm/pull_auto", true);
    // Brings QSettings and the file on disk in line before Settings is built, so the agent inside
    // this process starts from the values just set.
    QSettings().sync();
    Settings settings;

    // Created before the agent, as are the spies below before the start: lines and signals that
    // come during the start would otherwise be lost.
    LogCapture log;
    Quillbox quillbox;
    // An empty function is enough here, since the test just needs quit() not to end the test
    // program.
    quillbox.setEventLoopExit([](int) {});
    QSignalSpy errors(&quillbox, &Quillbox::startErrorRaised);
    QSignalSpy tray(&quillbox, &Quillbox::trayMessage);
    startAndSettle(quillbox, errors);
    // With the exchange switched on but its folder absent, the whole start is stopped: one error
    // with title and text, and no listening server. There is nothing more to check, so the row
    // ends here.
    if (!folderExists) {
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Ошибка инициализации Штрих-М"));
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Расположение файлов Штрих-М не найдено"));
        QVERIFY(!quillbox.server()->isListening());
        quillbox.quit();
        return;
    }
    QCOMPARE(errors.count(), 0);
    QVERIFY(log.contains("Запущен модуль Штрих-М"));
    QVERIFY(log.contains("Автоматическая загрузка настроек: включена"));
    // The exchange has a working folder of its own in the agent's data directory, apart from the
    // cashier's folder in the settings.
    QVERIFY(QFileInfo(settings.dataDirectory() + "/shtrihm").isDir());
    // Its failures reach the cashier through the tray.
    quillbox.shtrihmError(QString());
    quillbox.shtrihmError(QStringLiteral("Тариф не оплачен"));
    quillbox.shtrihmAuthError();
    QCOMPARE(tray.count(), 3);
    // Argument 0 of trayMessage is the title and argument 1 the text. The first call passed an
    // empty string and got the general text about the connection; the second passed a text and it
    // came through unchanged; the third has its own title.
    QCOMPARE(tray.at(0).at(1).toString(),
             QStringLiteral("При синхронизации продаж с QUILLBOX обнаружен сбой, проверьте соединение с интернет."));
    QCOMPARE(tray.at(1).at(1).toString(), QStringLiteral("Тариф не оплачен"));
    QCOMPARE(tray.at(2).at(0).toString(), QStringLiteral("Ошибка авторизации"));
    quillbox.quit();
}

void TestStartup::cashierFileSurvivesAKilledAgent()
{
    // SIGKILL after a transaction file has left the cashier's folder and
    // before the backend accepted it: the next agent sends it.
    FakeBackend backend;
    QVERIFY(backend.start());
    const QString data = "/id12/dedovo/shtrihm/3/data";
    // The login hands out a session cookie, so the agent can go on to send the file.
    backend.route("POST", "/webapi/login.php", {200, {{"Set-Cookie", "session=s-1"}}, "{}"});
    FakeBackend::Reply silent;
    // The request is received and recorded but gets no answer. This holds the agent in the state
    // under test: the file is sent, yet not accepted.
    silent.neverAnswer = true;
    backend.route("POST", data, silent);
    QTemporaryDir folder;
    {
        // The block closes the file before the agent starts, so its content is complete on disk
        // when the folder is first looked at.
        QFile sale(folder.path() + "/k.rep");
        QVERIFY(sale.open(QIODevice::WriteOnly));
        sale.write("the receipt");
    }
    const quint16 port = freeLoopbackPort();
    bindAgent(port);
    // Replaces the closed port from bindAgent with the address of the fake backend.
    testEnv().setSetting("app_server/host", backend.hostAndPort());
    testEnv().setSetting("shtrihm/shtrihm_enabled", true);
    testEnv().setSetting("shtrihm/path", folder.path());
    testEnv().setSetting("shtrihm/push_delay", 300);
    testEnv().setSetting("shtrihm/settle_time", 0);

    AgentProcess first(testEnv().processEnvironment());
    first.start();
    // The recorded request is the signal to strike: by then the agent has taken the file, and the
    // backend will not confirm it. Killing on a fixed delay could hit too early or too late.
    QTRY_VERIFY_WITH_TIMEOUT(backend.requestsTo(data).size() == 1, 20000);
    // SIGKILL cannot be caught, so the agent gets no chance to put the file back or tidy up. What
    // survives is what was already on disk.
    first.kill();
    QVERIFY(first.waitForExit());
    QVERIFY(!QFileInfo::exists(folder.path() + "/k.rep"));
    QStringList waiting;
    // QDir::Hidden is needed because the data directory lies under ".cache", and the iterator does
    // not descend into hidden directories without it.
    for (QDirIterator it(testEnv().home(), {"*.rep"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        waiting << it.next();
    // Exactly one copy: none would be a lost receipt, two could be sent twice.
    QCOMPARE(waiting.size(), 1);
    QVERIFY2(waiting.first().contains("/shtrihm/"), qPrintable(waiting.first()));

    // The same route now accepts. It is changed before the second agent starts, so that agent
    // never meets the silent reply.
    backend.route("POST", data, {200, {}, "{}"});
    AgentProcess second(testEnv().processEnvironment());
    second.start();
    // The stored copy is removed once the backend has taken it, so its disappearance is the sign
    // to wait for.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(waiting.first()), 20000);
    const QList<FakeBackend::Request> sent = backend.requestsTo(data);
    // One request from the killed agent and at least one from the second. The last one is
    // inspected, because that is the one that was answered.
    QVERIFY(sent.size() >= 2);
    // The file travels as one part of a multipart body: after the blank line that ends the part's
    // headers comes the content, then the next boundary beginning with two dashes. The match shows
    // that nothing was cut off or added.
    QVERIFY(sent.last().body.contains("\n\nthe receipt\n--"));
    second.terminate();
}

void TestStartup::checkerFollowsTheBackend()
{
    FakeBackend backend;
    QVERIFY(backend.start());
    // The address the connection checker asks; the log line checked below names the same path.
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, R"({"static_version":"s1"})"});
    const quint16 port = freeLoopbackPort();
    bindAgent(port);
    testEnv().setSetting("app_server/scheme", "http");
    // bindAgent has set a port where nobody listens; it is replaced here so that the first check
    // can succeed.
    testEnv().setSetting("app_server/host", backend.hostAndPort());
    // In milliseconds, as the two log lines below show. Short values let the loss and the return
    // of the connection be noticed within the waits of this test.
    testEnv().setSetting("cache/inet_check_time", 300);
    testEnv().setSetting("cache/inet_check_timeout", 200);

    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    const bool connected = agent.waitForOutput("Связь с сервером установлена");
    QVERIFY2(connected, qPrintable(QStringLiteral("exit %1, output: ").arg(agent.exitCode()) + agent.output().right(3000)));
    const QString out = agent.output();
    for (const QString &line : {QStringLiteral("Запускаю модуль проверки соединения с интернетом"),
                                QStringLiteral("Запущен модуль проверки соединения с интернетом"),
                                QStringLiteral("Адрес сервера: http://%1/quillbox_common/dedovo/off/config").arg(backend.hostAndPort()),
                                QStringLiteral("Timeout проверки: 200msec"),
                                QStringLiteral("Периодичность проверки: 300msec"),
                                QStringLiteral("Кол-во проверок: 1"),
                                QStringLiteral("Соединения с сервером есть")})
        QVERIFY2(out.contains(line), qPrintable(line));

    // From here on the backend does not answer, while the agent keeps running and has to notice by
    // its next checks.
    backend.down();
    QVERIFY2(agent.waitForOutput("Связь с сервером потеряна"), qPrintable(agent.output()));
    QVERIFY(agent.output().contains("Соединение с сервером отсутствует"));
    // up() can fail, so its result is verified here; otherwise the wait that follows would blame
    // the agent.
    QVERIFY(backend.up());
    // The line was already printed once at the first connection, so the last argument asks for its
    // second appearance. Waiting for the first would succeed at once and prove nothing.
    QVERIFY2(agent.waitForOutput("Связь с сервером установлена", 20000, 2), qPrintable(agent.output()));
    agent.terminate();
}

void TestStartup::secondCopyFindsTheFirst()
{
    const quint16 port = freeLoopbackPort();
    bindAgent(port);
    AgentProcess first(testEnv().processEnvironment());
    first.start();
    // The first agent must hold the port before the second starts, or the two would race for it
    // and either could turn out to be the "second".
    QVERIFY2(first.waitForPort(port), qPrintable(first.output().right(2000)));

    // Same environment and same settings, so the second copy goes for the very same port. Unlike
    // secondStart, the holder is a real agent here.
    AgentProcess second(testEnv().processEnvironment());
    second.start();
    QVERIFY(second.waitForExit());
    QVERIFY2(second.output().contains("Приложение уже запущено"), qPrintable(second.output().right(2000)));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.output().contains("Выход из приложения"));
    // The first agent learns of the attempt too and goes on running; the status request below is
    // answered by it.
    QVERIFY(first.waitForOutput("Запущен второй экземпляр приложения"));

    // The status reply the second copy saw.
    const QByteArray reply = rawExchange(port, "GET /quillbox_common/dedovo/off/status HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // The body begins four bytes after the start of the blank line. If no blank line came, indexOf
    // gives -1, the remaining text does not parse, and the empty object makes the comparisons
    // below fail rather than crash.
    const QJsonObject status = QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object();
    QCOMPARE(status.value("app_version").toString(), QStringLiteral("4.25.3"));
    // The values bindAgent wrote, so the reply tells which shop and point of sale the running
    // agent serves.
    QCOMPARE(status.value("owner_id").toString(), QStringLiteral("id12"));
    QCOMPARE(status.value("pos_id").toString(), QStringLiteral("3"));
    QCOMPARE(status.value("is_offline").toBool(), true); // no backend in this test
    first.terminate();
}

void TestStartup::emulatedRegisterSelected()
{
    const quint16 port = freeLoopbackPort();
    bindAgent(port);
    testEnv().setSetting("cash_register_machine/crm_enabled", true);
    // The settings file stores the driver as a number, hence the cast from the enum.
    testEnv().setSetting("cash_register_machine/driver", int(CRMSettings::Emulator));
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));
    QVERIFY(agent.waitForOutput("Подключён к ККМ через драйвер-заглушку."));
    QVERIFY(agent.waitForOutput("Используется драйвер-заглушка ККМ"));

    // The front end's everyday register commands, over HTTP to the real agent.
    auto command = [port](const QByteArray &path, const QByteArray &body) {
        // Content-Length is computed from the body, so empty and filled commands go through the
        // same code. The limit of 30000 leaves a register command time to finish.
        const QByteArray raw = rawExchange(port, "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
                                                     + QByteArray::number(body.size()) + "\r\n\r\n" + body, 30000);
        return QJsonDocument::fromJson(raw.mid(raw.indexOf("\r\n\r\n") + 4)).object();
    };
    // The default passed to toBool or toInt is always a value the check rejects. Here a missing
    // day_opened reads as true and does not equal false; a missing error reads as -1 and does not
    // equal 0. A reply without the field thus cannot pass.
    QCOMPARE(command("/api/printer/status", "").value("day_opened").toBool(true), false);
    QCOMPARE(command("/api/printer/cash-in", R"({"amount":150000})").value("error").toInt(-1), 0);
    QCOMPARE(command("/api/printer/x-report", "").value("error").toInt(-1), 0);
    const QJsonObject z = command("/api/printer/z-report", "");
    QCOMPARE(z.value("error").toInt(-1), 0);
    QCOMPARE(z.value("description").toString(), QStringLiteral("OK"));
    QCOMPARE(command("/api/printer/status", "").value("day_opened").toBool(false), true);
    agent.terminate();

    // Switched off: no register at all.
    testEnv().setSetting("cash_register_machine/crm_enabled", false);
    // A new process, because the changed setting is to be seen by a start. The port can be used
    // again since the first agent has been ended.
    AgentProcess without(testEnv().processEnvironment());
    without.start();
    QVERIFY(without.waitForPort(port));
    QVERIFY(without.waitForOutput("Модуль ККМ отключён"));
    // Looked for after the "switched off" line, so the decision about the register has been taken
    // and the emulator would have shown itself.
    QVERIFY(!without.output().contains("драйвер-заглушка"));
    without.terminate();
}

void TestStartup::registerDriverSelected_data()
{
    QTest::addColumn<int>("driver");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("libraryPath");
    QTest::addColumn<bool>("simulator");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("libraryLine");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("driverLine");

    // Every register family of the driver table, three ways: its library
    // installed (a stand-in under the vendor's name), a simulator asked for,
    // the library missing. Without the library the start stops with the
    // register's error; the simulator is never taken in its place.
    struct Family
    {
        const char *title;
        // A plain int, so the enum values in the table convert by themselves and the column type
        // stays simple.
        int driver;
        const char *section;
        const char *fakeDir;
        const char *library; // the loader's name for it in the log
        const char *opened;
        // Line expected in the log when the library cannot be loaded and the start is given up.
        const char *failed;
        // What the printer status reply must give as "driver" once the start has succeeded.
        const char *name;
        const char *driverFailed; // the driver's own line without its library ("": none)
    };
    const Family families[] = {
        {"ATOL", CRMSettings::Atol10, "crm_atol_10", QB_FAKE_FPTR_DIR, "Атол", "Подключён к ККМ через драйвер Атол 10 версии.",
         "Не удаётся подключиться к ККМ Атол(v10)", "Atol10", "Ошибка инициализации Атол: библиотека драйвера не загружена"},
        {"Pirit", CRMSettings::Pirit, "crm_pirit", QB_FAKE_PIRIT_DIR, "Pirit", "Подключён к ККМ через драйвер Pirit.",
         "Не удаётся подключиться к ККМ Viki Print", "Pirit-lib", ""},
        {"Shtrih-M", CRMSettings::ShtrihMClassic, "crm_shtrihm_classic", QB_FAKE_SHTRIHM_DIR, "Штрих-М",
         "Подключён к ККМ через драйвер Штрих-М Classic.", "Не удаётся подключиться к ККМ Штрих-М", "ShtrihMClassic", ""},
    };
    // Three rows per family, so the three entries make nine. A new family needs one more entry in
    // the table and no further code.
    for (const Family &f : families) {
        const QString library = QString::fromUtf8(f.library);
        QTest::newRow(qPrintable(QString::fromLatin1(f.title) + ", library installed"))
            << f.driver << f.section << QString::fromUtf8(f.fakeDir) << false << true << QString::fromUtf8(f.opened)
            << QStringLiteral("Библиотека %1: %2").arg(library, QString::fromUtf8(f.fakeDir)) << f.name << QString();
        // The path leads nowhere on purpose: the start succeeds all the same, which shows that the
        // simulator needs no library.
        QTest::newRow(qPrintable(QString::fromLatin1(f.title) + ", simulator asked for"))
            << f.driver << f.section << "/nonexistent" << true << true << QString::fromUtf8(f.opened)
            << library + ": вместо библиотеки используется симулятор ККТ" << f.name << QString();
        // The expected line stops after the colon because the loader's reason follows there and
        // depends on the system. The name is empty since the test ends before the printer status
        // is asked.
        QTest::newRow(qPrintable(QString::fromLatin1(f.title) + ", library missing"))
            << f.driver << f.section << "/nonexistent" << false << false << QString::fromUtf8(f.failed)
            << QStringLiteral("Библиотека %1 не загружена: ").arg(library) << "" << QString::fromUtf8(f.driverFailed);
    }
}

void TestStartup::registerDriverSelected()
{
    QFETCH(int, driver);
    QFETCH(QString, section);
    QFETCH(QString, libraryPath);
    QFETCH(bool, simulator);
    QFETCH(bool, starts);
    QFETCH(QString, line);
    QFETCH(QString, libraryLine);
    QFETCH(QString, name);
    QFETCH(QString, driverLine);

    bindAgent(freeLoopbackPort());
    testEnv().setSetting("cash_register_machine/crm_enabled", true);
    testEnv().setSetting("cash_register_machine/driver", driver);
    // Connection details for two of the families, written in every row; the driver setting decides
    // which block counts.
    testEnv().setSetting("crm_atol_10/device_settings", R"({"Port":"USB"})");
    testEnv().setSetting("crm_pirit/portname", "/dev/ttyS0");
    // The section is the family's block, so for Pirit this becomes "crm_pirit/library_path".
    testEnv().setSetting(section + "/library_path", libraryPath);
    // A wrong directory and a wrong name together, so the load cannot succeed through a library
    // that happens to be on this machine.
    if (!starts)
        testEnv().setSetting(section + "/library_name", "not-installed");
    testEnv().setSetting(section + "/simulator", simulator);
    QSettings().sync();
    Settings settings;

    LogCapture log;
    Quillbox quillbox;
    quillbox.setEventLoopExit([](int) {});
    QSignalSpy errors(&quillbox, &Quillbox::startErrorRaised);
    QSignalSpy simulators(&quillbox, &Quillbox::simulatorsInUse);
    startAndSettle(quillbox, errors);
    QVERIFY(log.contains(line));
    QVERIFY2(log.contains(libraryLine), qPrintable(libraryLine));
    // An empty expectation means this family has no line of its own to look for. Without the
    // condition the check would search for an empty string, which says nothing.
    if (!driverLine.isEmpty())
        QVERIFY2(log.contains(driverLine), qPrintable(driverLine));
    // A register that was configured but cannot be used stops the start altogether: one error, no
    // listening server. The agent does not carry on without it.
    if (!starts) {
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Ошибка инициализации ККМ"));
        QVERIFY(!quillbox.server()->isListening());
        quillbox.quit();
        return;
    }
    QCOMPARE(errors.count(), 0);
    // Asked from the server itself, since the port was chosen inside the bindAgent call and not
    // kept.
    const quint16 port = quillbox.server()->serverPort();
    // Sends an empty POST and returns the JSON body. It serves the printer status as well as the
    // agent's own status further down.
    auto status = [port](const QByteArray &path) {
        const QByteArray raw =
            rawExchange(port, "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", 30000);
        return QJsonDocument::fromJson(raw.mid(raw.indexOf("\r\n\r\n") + 4)).object();
    };
    const QJsonObject printer = status("/api/printer/status");
    QCOMPARE(printer.value("driver").toString(), name);
    QCOMPARE(printer.value("54fz").toBool(), true);
    // A simulator in a shop prints receipts with invented fiscal signs: the
    // start says so at critical level, the tray keeps a notice, the status
    // reply names it.
    const QJsonArray simulated = status("/quillbox_common/dedovo/off/status").value("simulated_devices").toArray();
    // Checked in both directions: with a simulator the list holds exactly the register, without
    // one it must be empty.
    QCOMPARE(simulated, simulator ? QJsonArray{"ККМ"} : QJsonArray{});
    QCOMPARE(simulators.count(), simulator ? 1 : 0);
    // contains() returns a bool that is compared with the flag, so the critical line is required
    // with a simulator and forbidden without.
    QCOMPARE(log.contains(QtCriticalMsg, "Вместо устройств работает симулятор (ККМ)"), simulator);
    quillbox.quit();
}

void TestStartup::unreadableDatabase()
{
    bindAgent(freeLoopbackPort());
    QSettings().sync();
    Settings settings;
    // No agent has to have run with these settings yet, so the directory is made here before a
    // file can be planted in it.
    QDir().mkpath(settings.dataDirectory());
    const QString queuePath = settings.dataDirectory() + "/queue.db";
    QFile garbage(queuePath);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // A SQLite file begins with a fixed text header. These 8192 equal bytes have none, so the file
    // cannot be taken for a database, unlike the one in damagedDatabaseIsReported, which opens and
    // is damaged further inside.
    garbage.write(QByteArray(8192, '\x7f'));
    // Closing writes the buffered bytes out; the agent opens the same path from within this
    // process right after.
    garbage.close();

    LogCapture log;
    Quillbox quillbox;
    quillbox.setEventLoopExit([](int) {});
    QSignalSpy errors(&quillbox, &Quillbox::startErrorRaised);
    quillbox.initialize();
    // Counted directly after initialize() returns, so the error has to be raised during the call
    // itself.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Ошибка БД"));
    // The message names the full path, so whoever reads it knows which of the databases to look
    // at.
    QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Не удаётся подключиться к БД \"%1\"").arg(queuePath));
    QVERIFY(log.contains("Не удаётся подключиться к БД "));
    // The goods database was being opened too, so the failure concerns queue.db and not the
    // databases as a whole.
    QVERIFY(log.contains("Подключаюсь к БД (Товары)"));
    QVERIFY(!quillbox.server()->isListening());
    quillbox.quit();
    // The directory depends on point of sale and version, which the other tests share, and init()
    // clears settings only. Left in place, the file would stop their starts as well.
    QFile::remove(queuePath);
}

void TestStartup::versionChange_data()
{
    QTest::addColumn<QString>("storedCurrent");
    QTest::addColumn<QString>("storedLast");
    QTest::addColumn<bool>("updatedNotice");
    QTest::addColumn<bool>("updateOffered");

    QTest::newRow("first start") << "" << "" << false << false;
    // Against the running 4.25.3 the versions must be compared number by number: 9 is less than
    // 25, so this is an update. Compared as text, "4.9.0" would come out as the greater one.
    QTest::newRow("newer build installed") << "4.9.0" << "4.9.0" << true << false;
    QTest::newRow("same build") << "4.25.3" << "4.25.3" << false << false;
    // The stored newest version, 4.26.0, is above the running 4.25.3, so an update is offered. The
    // current version is unchanged, hence no notice of a finished update.
    QTest::newRow("newer build announced") << "4.25.3" << "4.26.0" << false << true;
}

void TestStartup::versionChange()
{
    QFETCH(QString, storedCurrent);
    QFETCH(QString, storedLast);
    QFETCH(bool, updatedNotice);
    QFETCH(bool, updateOffered);

    bindAgent(freeLoopbackPort());
    // An empty column means that the key is not written at all, as on a machine where the agent
    // has never run.
    if (!storedCurrent.isEmpty())
        testEnv().setSetting("quillbox/current_app_version", storedCurrent);
    if (!storedLast.isEmpty())
        testEnv().setSetting("quillbox/last_app_version", storedLast);
    QSettings().sync();

    Settings settings;
    Quillbox quillbox;
    quillbox.setEventLoopExit([](int) {});
    // Both spies are connected before initialize(), because the notice and the offer come during
    // that call.
    QSignalSpy notices(&quillbox, &Quillbox::trayMessage);
    QSignalSpy offers(&quillbox, &Quillbox::appUpdateAvailable);
    quillbox.initialize();
    QVERIFY(quillbox.server()->isListening());

    QCOMPARE(notices.count(), updatedNotice ? 1 : 0);
    if (updatedNotice) {
        QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Приложение обновлено"));
        QCOMPARE(notices.first().at(1).toString(), QStringLiteral("Приложение успешно обновлено."));
        // The new build gets its own data directory.
        QVERIFY(settings.dataDirectory().endsWith("/3/4.25.3"));
        // The path kept in the settings has followed to the new directory, so it does not go on
        // pointing at the old build's data.
        QCOMPARE(QSettings().value("cache/path").toString(), settings.dataDirectory());
    }
    QCOMPARE(offers.count(), updateOffered ? 1 : 0);
    // A completed start records the running build as current and newest.
    QCOMPARE(settings.quillbox()->currentAppVersion(), QStringLiteral("4.25.3"));
    // Holds for the 4.26.0 row too: after the start the stored value is the running version again.
    QCOMPARE(settings.quillbox()->lastAppVersion(), QStringLiteral("4.25.3"));
    quillbox.quit();
}

void TestStartup::updateStartsTheInstallerThenQuits_data()
{
    QTest::addColumn<bool>("signedWell");
    QTest::newRow("signed installer") << true;
    QTest::newRow("foreign signature") << false;
}

// In both rows the backend offers the same installer and a well-formed signature made with the
// accepted key. They differ in the bytes that were signed, so the foreign row fails on the match
// between file and signature and not on a missing or broken one.
void TestStartup::updateStartsTheInstallerThenQuits()
{
    // The tray's update through the application: the installer of the
    // stored version record is started once with its argument and the agent
    // quits; a foreign signature starts nothing and the agent restarts.
    QFETCH(bool, signedWell);
    QTemporaryDir keys;
    const QString key = keys.path() + "/update.key";
    QProcess openssl;
    // A fresh key pair for each row, in a directory that disappears afterwards, so no private key
    // has to be kept with the tests.
    openssl.start("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key});
    QVERIFY2(openssl.waitForFinished() && openssl.exitCode() == 0, "openssl is missing");
    // Writes the public half in binary DER form to standard output, where it is picked up and
    // turned into base64 for the settings.
    openssl.start("openssl", {"pkey", "-in", key, "-pubout", "-outform", "DER"});
    QVERIFY(openssl.waitForFinished() && openssl.exitCode() == 0);
    const QString publicKey = QString::fromLatin1(openssl.readAllStandardOutput().toBase64());
    const QByteArray installer = "#!/bin/sh\nexit 0\n";
    {
        QFile file(keys.path() + "/setup.sh");
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The signed file holds the served installer in the good row and other content in the
        // foreign one.
        file.write(signedWell ? installer : QByteArray("#!/bin/sh\nsomething else\n"));
    }
    // Ed25519 signs the message itself and not a digest made beforehand, which is what -rawin
    // tells openssl.
    openssl.start("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", keys.path() + "/setup.sh"});
    QVERIFY(openssl.waitForFinished() && openssl.exitCode() == 0);
    const QByteArray signature = openssl.readAllStandardOutput();
    // An Ed25519 signature is always 64 bytes, so this catches a signing step that printed
    // something else before the agent is blamed for it.
    QCOMPARE(signature.size(), 64);

    FakeBackend backend;
    QVERIFY(backend.start());
    backend.route("GET", "/dl/setup.sh", {200, {}, installer});
    // The signature lies beside the installer under the same address with ".sig" added.
    backend.route("GET", "/dl/setup.sh.sig", {200, {}, signature});
    bindAgent(freeLoopbackPort());
    testEnv().setSetting("quillbox/last_app_installer_url", "http://" + backend.hostAndPort() + "/dl/setup.sh");
    // Makes the key just generated the one the agent accepts for updates.
    testEnv().setSetting("quillbox/update_public_keys", publicKey);
    QSettings().sync();
    Settings settings;

    Quillbox quillbox;
    int exits = 0;
    quillbox.setEventLoopExit([&exits](int) { ++exits; });
    QList<QStringList> started;
    // Records program and arguments as one list, program first, and reports success without
    // running anything.
    quillbox.setInstallerLauncher([&started](const QString &program, const QStringList &arguments) {
        started.append(QStringList{program} + arguments);
        return true;
    });
    int copies = 0;
    // Counts the call and returns true in one expression, since the count is above zero from the
    // first call on. It stands for starting a second copy of the agent.
    quillbox.setCopyLauncher([&copies](const QString &, const QStringList &) { return ++copies > 0; });
    QSignalSpy errors(&quillbox, &Quillbox::startErrorRaised);
    startAndSettle(quillbox, errors);
    QSignalSpy updating(&quillbox, &Quillbox::appUpdateStarted);
    quillbox.runAppUpdate();
    quillbox.runAppUpdate(); // a second click while the first runs
    // Checked at once, before the download can finish: the second call came while the first was at
    // work and started nothing of its own.
    QCOMPARE(updating.count(), 1);
    if (signedWell) {
        // Download, signature check and launch run after runAppUpdate() has returned, so the exit
        // is waited for with the event loop running.
        QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 15000);
        QCOMPARE(started.size(), 1);
        QVERIFY(started.first().first().endsWith("/setup.sh"));
        // The program is the first element, so the rest is the argument list: a single "silent="
        // followed by the directory the application runs from.
        QCOMPARE(started.first().mid(1), QStringList{"silent=" + QCoreApplication::applicationDirPath()});
        // A good update must not start a copy of the running agent as well. Its exit has already
        // been counted, so the row needs no quit() of its own.
        QCOMPARE(copies, 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 15000);
    // The agent exits in this row too, so the exit count cannot tell the rows apart. The launchers
    // can: no installer was started, and one copy of the agent was.
    QVERIFY(started.isEmpty());
    QCOMPARE(copies, 1);
}

void TestStartup::referencesStatusWithoutWindow()
{
    // No display, no window: the status reply still follows the goods update.
    const quint16 port = freeLoopbackPort();
    bindAgent(port);
    QSettings().sync();
    Settings settings;
    Quillbox quillbox;
    quillbox.setEventLoopExit([](int) {});
    quillbox.initialize();
    QVERIFY(quillbox.server()->isListening());
    // Asks anew on each call, so each comparison sees the state after the signal before it. A
    // missing code reads as -1, which none of the expected pairs has.
    auto status = [port] {
        const QByteArray reply =
            rawExchange(port, "GET /quillbox_common/dedovo/off/status HTTP/1.1\r\nHost: localhost\r\n\r\n");
        const QJsonObject o = QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object();
        return std::make_pair(o.value("references_update_status_code").toInt(-1),
                              o.value("references_update_status_description").toString());
    };

    // The test raises the agent's own signals in place of a real goods update, so neither a
    // backend nor goods data is needed.
    emit quillbox.goodsUpdateStarted();
    QCOMPARE(status(), std::make_pair(1, QStringLiteral("Справочники обновляются ...")));

    // Session and time are set before the signal, since the outcome is worked out from them: with
    // a session present the end of the update counts as success, code 2.
    settings.pos()->setLastSession("s1");
    // Stored as text in seconds since the epoch. The expected description turns the same number
    // into local time, so the test does not depend on the machine's time zone.
    settings.pos()->setLastUpdateGoods("1765000000");
    emit quillbox.goodsUpdated();
    QCOMPARE(status(), std::make_pair(2, QStringLiteral("Справочники успешно обновлены: ")
                                             + QDateTime::fromSecsSinceEpoch(1765000000).toString(Qt::TextDate)));

    settings.pos()->setLastSession(QString());
    // The same signal as before; the emptied session alone turns the result into code 3.
    emit quillbox.goodsUpdated();
    QCOMPARE(status(), std::make_pair(3, QStringLiteral("Ошибка при обновлении справочников")));
    quillbox.quit();
}

void TestStartup::damagedSettingsFileIsKept()
{
    // Something not a settings file where the settings were: kept beside it
    // under a dated name, and said so in the log and the start error.
    const QString path = testEnv().settingsFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray garbage;
    // A fixed pattern, so the kept copy can be compared later. 7919 leaves 239 when divided by
    // 256, which gives 0, 239, 222 and so on; as 239 is odd, each run of 256 bytes holds every
    // value once, zeros and control characters included.
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 7919) % 256));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    // bindAgent is not called here: it would write to the very file that has just been spoiled.
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY(agent.waitForExit());
    const QString out = agent.output();
    const QStringList copies =
        QDir(QFileInfo(path).absolutePath()).entryList({QFileInfo(path).fileName() + ".damaged-*"}, QDir::Files);
    // One copy and no more, found by the file's own name with ".damaged-" and a varying ending.
    QVERIFY2(copies.size() == 1, qPrintable(out.right(3000)));
    const QString copy = QFileInfo(path).absolutePath() + "/" + copies.first();
    QFile kept(copy);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Byte for byte the same, so whatever could be rescued by hand is still there.
    QCOMPARE(kept.readAll(), garbage);
    QVERIFY2(out.contains("Файл настроек повреждён, приложение запущено с настройками по умолчанию. "
                          "Копия повреждённого файла: " + copy),
             qPrintable(out));
    QVERIFY(out.contains("Файл настроек был повреждён, его копия сохранена: " + copy));
    // The defaults hold no shop and no point of sale, so the start ends like the unbound one, with
    // code 2.
    QVERIFY(out.contains("Необходимо привязать приложение к точке продаж."));
    QCOMPARE(agent.exitCode(), 2);
    // Removed so that the search at the end of the test finds a copy only if the sound start has
    // made one.
    QFile::remove(copy);

    // A sound file is left as it is.
    testEnv().clearSettings();
    bindAgent(freeLoopbackPort());
    AgentProcess sound(testEnv().processEnvironment());
    sound.start();
    QVERIFY(sound.waitForOutput("Запущен HTTP сервер по адресу:"));
    sound.terminate();
    // Read after the end of the process, so the warning is absent from the whole run and not just
    // from its beginning.
    QVERIFY(!sound.output().contains("Файл настроек повреждён"));
    QVERIFY(QDir(QFileInfo(path).absolutePath()).entryList({"*.damaged-*"}, QDir::Files).isEmpty());
}

void TestStartup::damagedDatabaseIsReported()
{
    // A page of reference.db overwritten: the start goes on, and the log,
    // the tray and the status reply say which file is damaged.
    const quint16 port = freeLoopbackPort();
    bindAgent(port);
    QSettings().sync();
    Settings settings;
    QDir().mkpath(settings.dataDirectory());
    const QString path = settings.dataDirectory() + "/reference.db";
    // Tests before this one use the same directory and may have left a database there. The -wal
    // and -shm files belong to it and have to go too, or SQLite would apply them to the new file.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + suffix);
    {
        // The block ends the life of db and q before removeDatabase below; Qt warns about a
        // connection still in use if an object refers to it.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "damage");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Every page in the file itself, none left in a write-ahead log.
        QVERIFY(q.exec("PRAGMA journal_mode = DELETE"));
        QVERIFY(q.exec("CREATE TABLE filler (id INTEGER PRIMARY KEY, text TEXT)"));
        // One transaction for the 2000 inserts; without it SQLite would commit, and sync to disk,
        // after each of them.
        QVERIFY(db.transaction());
        // 2000 rows of 100 characters are 200,000 bytes of text alone, well over the 81,920 bytes
        // the size check below asks for.
        for (int i = 0; i < 2000; ++i)
            QVERIFY(q.exec(QStringLiteral("INSERT INTO filler (text) VALUES ('%1')").arg(QString(100, QLatin1Char('x')))));
        QVERIFY(db.commit());
        // Lets go of the query's statement before close(), since an open statement would keep the
        // connection busy.
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase("damage");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Makes sure that the damage lands inside the file and not behind its end, where it would
        // merely append.
        QVERIFY(file.size() > 20 * 4096);
        // Bytes 40,960 to 45,055 are overwritten. The header at the start of the file stays
        // intact, so the database still opens and the damage has to be found by looking at the
        // content.
        QVERIFY(file.seek(10 * 4096));
        file.write(QByteArray(4096, '\xa5'));
    }

    LogCapture log;
    Quillbox quillbox;
    quillbox.setEventLoopExit([](int) {});
    QSignalSpy notices(&quillbox, &Quillbox::trayMessage);
    quillbox.initialize();
    // Damage in this file does not stop the start, in contrast to a queue.db that cannot be opened
    // at all.
    QVERIFY(quillbox.server()->isListening());
    QVERIFY(log.contains(QStringLiteral("БД %1 повреждена: ").arg(path)));
    // The undamaged goods.db must not be reported: the finding belongs to one file, not to the
    // directory.
    QVERIFY(!log.contains("БД " + settings.dataDirectory() + "/goods.db повреждена"));
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Ошибка БД"));
    QVERIFY(notices.first().at(1).toString().contains("reference.db"));
    const QByteArray reply =
        rawExchange(port, "GET /quillbox_common/dedovo/off/status HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // Body after the blank line, parsed in one go. If a step fails the array is empty, and the
    // next check catches that.
    const QJsonArray errors =
        QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object().value("database_errors").toArray();
    QVERIFY(!errors.isEmpty());
    // The number of findings depends on SQLite, so it is left open; each line has to begin with
    // the name of the damaged file.
    for (const QJsonValue &line : errors)
        QVERIFY2(line.toString().startsWith("reference.db: "), qPrintable(line.toString()));
    quillbox.quit();
    QFile::remove(path);
    // AppStatus is one instance for the whole test program and outlives this Quillbox. Without the
    // reset, status replies in later tests could still carry the damage.
    AppStatus::instance().setDatabaseProblems({});
}

void TestStartup::simulatedRegisterInTrouble_data()
{
    // The settings block puts each family's simulated register in trouble
    // from outside the process: the demo's and the black-box tests' way.
    QTest::addColumn<int>("driver");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("starts");
    // Its length also sets how many X reports are asked for; an empty list goes with rows where
    // the start fails and no report can be tried.
    QTest::addColumn<QList<bool>>("xReports"); // whether each X report in turn fails
    const QString piritBlock = "crm_pirit/simulator_settings";
    const QString shtrihmBlock = "crm_shtrihm_classic/simulator_settings";
    // For ATOL the simulator's settings sit inside device_settings beside the port, while the
    // other two families have a simulator_settings key of their own.
    QTest::newRow("ATOL, paper out") << int(CRMSettings::Atol10) << "crm_atol_10/device_settings"
                                     << R"({"Port":"USB","simulator":{"paper_out":true}})" << true << QList<bool>{true};
    QTest::newRow("ATOL, unreachable") << int(CRMSettings::Atol10) << "crm_atol_10/device_settings"
                                       << R"({"Port":"USB","simulator":{"unreachable":true}})" << false << QList<bool>{};
    // Paper out is a lasting state, so the second report fails like the first.
    QTest::newRow("Pirit, paper out") << int(CRMSettings::Pirit) << piritBlock << R"({"paper_out":true})" << true << QList<bool>{true, true};
    // fail_next is used up by one call: the first report is refused and the second goes through,
    // giving true, false.
    QTest::newRow("Pirit, one refused report") << int(CRMSettings::Pirit) << piritBlock << R"({"fail_next":{"libPrintXReport":19}})" << true
                                               << QList<bool>{true, false};
    QTest::newRow("Pirit, unreachable") << int(CRMSettings::Pirit) << piritBlock << R"({"unreachable":true})" << false << QList<bool>{};
    QTest::newRow("Shtrih-M, paper out") << int(CRMSettings::ShtrihMClassic) << shtrihmBlock << R"({"paper_out":true})" << true << QList<bool>{true, true};
    QTest::newRow("Shtrih-M, one refused report")
        << int(CRMSettings::ShtrihMClassic) << shtrihmBlock << R"({"fail_next":{"PrintReportWithoutCleaning":107}})" << true << QList<bool>{true, false};
    QTest::newRow("Shtrih-M, unreachable") << int(CRMSettings::ShtrihMClassic) << shtrihmBlock << R"({"unreachable":true})" << false << QList<bool>{};
    // The value is a bare word and not a JSON object. It is ignored, so the start succeeds and the
    // one report does too.
    QTest::newRow("Pirit, not an object: no trouble") << int(CRMSettings::Pirit) << piritBlock << "paper_out" << true << QList<bool>{false};
}

void TestStartup::simulatedRegisterInTrouble()
{
    QFETCH(int, driver);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, starts);
    QFETCH(QList<bool>, xReports);

    bindAgent(freeLoopbackPort());
    testEnv().setSetting("cash_register_machine/crm_enabled", true);
    testEnv().setSetting("cash_register_machine/driver", driver);
    // A harmless default, written before the row's own key. In the ATOL rows that key is this same
    // one, so the later setSetting replaces it; in the reverse order the trouble would be wiped
    // out.
    testEnv().setSetting("crm_atol_10/device_settings", R"({"Port":"USB"})");
    testEnv().setSetting("crm_pirit/portname", "/dev/ttyS0");
    // Switched on for all three families whichever one the row selects, so no row needs a library
    // on the machine.
    for (const char *section : {"crm_atol_10", "crm_pirit", "crm_shtrihm_classic"})
        testEnv().setSetting(QString::fromLatin1(section) + "/simulator", true);
    testEnv().setSetting(key, value);
    QSettings().sync();
    Settings settings;

    Quillbox quillbox;
    quillbox.setEventLoopExit([](int) {});
    QSignalSpy errors(&quillbox, &Quillbox::startErrorRaised);
    startAndSettle(quillbox, errors);
    // An unreachable simulated register counts like a real one that cannot be used: one error, and
    // the start is given up.
    if (!starts) {
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Ошибка инициализации ККМ"));
        quillbox.quit();
        return;
    }
    QCOMPARE(errors.count(), 0);
    const quint16 port = quillbox.server()->serverPort();
    // The order matters, as the simulator keeps its state from one report to the next within the
    // same agent.
    for (const bool fails : xReports) {
        const QByteArray raw = rawExchange(
            port, "POST /api/printer/x-report HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", 30000);
        const QJsonObject reply = QJsonDocument::fromJson(raw.mid(raw.indexOf("\r\n\r\n") + 4)).object();
        // The default again works against the expectation: where a failure is expected a missing
        // error reads as 0, where success is expected it reads as -1. Either way a reply without
        // the field fails, and the raw reply is shown.
        QVERIFY2(fails ? reply.value("error").toInt(0) != 0 : reply.value("error").toInt(-1) == 0,
                 raw.constData());
    }
    quillbox.quit();
}

QB_REGISTER_TEST(TestStartup)
#include "tst_startup.moc"
