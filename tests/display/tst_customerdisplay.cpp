// The customer display over a real serial port: a pseudo-terminal cable
// (socat) to a simulated CD7X that keeps every byte. The bytes of the
// character set, the clear, Cyrillic through the code table, the line feed
// of a "msg"; bad input; the display unplugged and plugged back.
#include "display/customerdisplayhandler.h"
#include "display/pinnaclecd7xdisplay.h"
#include "displaysimulator.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "ptypair.h"
#include "rawclient.h"
#include "registerworker.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// The three frames each open with 02 05 and close with 03 0D. The literals are split because a hex
// escape takes in every hex digit that follows: "\x07" "1" written as one literal would be the
// single escape \x071, and "\x05" "C0" would run together the same way. The explicit 18 is the sum
// of the pieces and must follow any change to them.
const QByteArray CharacterSet = QByteArray("\x02\x05\x07" "1" "\x03\x0D" "\x02\x05" "S<" "\x03\x0D" "\x02\x05" "C0" "\x03\x0D", 18);
const QByteArray ClearSequence("\x0D\x0C\x0D");

// Builds a complete raw request. The path must already be percent-encoded, since nothing is
// escaped here, and the zero Content-Length ends the POST requests at their headers.
QByteArray get(const QByteArray &pathAndQuery, const QByteArray &method = "GET")
{
    return method + " " + pathAndQuery + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n";
}
} // namespace

// Each test runs the whole way from an HTTP request to the far end of the cable: ask() sends a raw
// request to the server, the handler passes it to the display in its worker, and the simulator
// shows which bytes arrived. init() lays the cable but opens nothing, so a test calls
// startDisplay() first, except withoutDisplay(), which sets up its own handler.
class TestCustomerDisplay : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void openingBytes();
    void printedBytes_data();
    void printedBytes();
    void requests_data();
    void requests();
    void withoutDisplay_data();
    void withoutDisplay();
    void greetingGoesAway();
    void unpluggedAndBack();
    void tooLongText();

private:
    // The display opened on the cable, in its worker, behind the endpoint.
    bool startDisplay(int greetingMs = 60000);
    // Needs a listening server, as the port was picked by the system and is read here for each
    // request.
    RawReply ask(const QByteArray &raw) { return parseReply(rawExchange(m_server->serverPort(), raw, 30000)); }
    // Waits until the simulator has `size` bytes.
    bool awaitBytes(qsizetype size) { return QTest::qWaitFor([&] { return m_sim->received().size() >= size; }, 10000); }

    Settings *m_settings = nullptr;
    QTemporaryDir *m_dir = nullptr;
    PtyPair *m_pair = nullptr;
    DisplaySimulator *m_sim = nullptr;
    HttpServer *m_server = nullptr;
    // Set by startDisplay() and not owned by the fixture: it goes with the server, so cleanup()
    // only resets the pointer.
    PinnacleCd7xDisplay *m_display = nullptr;
    DeviceWorker *m_worker = nullptr;
};

// All the objects are created before the check for socat, so cleanup() meets fresh pointers even
// when the test is skipped or failed here.
void TestCustomerDisplay::init()
{
    testEnv().clearSettings();
    m_settings = new Settings;
    m_dir = new QTemporaryDir;
    m_pair = new PtyPair(m_dir->path(), QStringLiteral("ttyDisplay"));
    m_sim = new DisplaySimulator;
    m_server = new HttpServer;
    // A missing tool only skips the test, unless the environment demands the tools; then it is a
    // failure, so that a run meant to be complete cannot pass by skipping.
    if (!PtyPair::socatInstalled()) {
        if (TestEnv::toolsRequired())
            QFAIL("socat is needed for the serial line tests");
        QSKIP("socat is not installed");
    }
    // The cable has to be plugged before the simulator can attach to its end of it.
    QVERIFY2(m_pair->plug(), qPrintable(m_pair->error()));
    QVERIFY(m_sim->attach(m_pair->simulatorPath()));
}

void TestCustomerDisplay::cleanup()
{
    // The server goes first so that the display is gone before the simulator, the cable and the
    // directory that the cable's path is in.
    delete m_server; // the worker, and the display in its thread, with it
    m_display = nullptr;
    delete m_sim;
    delete m_pair;
    delete m_dir;
    delete m_settings;
}

// Opens the port in the worker and waits here for the outcome. `opened` stays empty until the
// result callback runs, which keeps "no answer within the time" apart from "answered false"; both
// make the method return false.
bool TestCustomerDisplay::startDisplay(int greetingMs)
{
    m_display = new PinnacleCd7xDisplay;
    // The times are set before the display is handed to the worker, while this thread is still the
    // one using it.
    m_display->setGreetingTime(greetingMs);
    m_display->setReopenPause(100);
    m_display->setWriteTimeout(2000);
    m_worker = startOnWorker(m_display, m_server);
    std::optional<bool> opened;
    // Local copies let the job capture plain values and not reach through the fixture from the
    // worker's thread.
    PinnacleCd7xDisplay *display = m_display;
    const QString port = m_pair->devicePath();
    m_worker->submit<bool>(m_server, std::function<bool()>([display, port] { return display->open(port, 9600); }),
                           std::function<void(const bool &)>([&opened](const bool &ok) { opened = ok; }));
    if (!QTest::qWaitFor([&] { return opened.has_value(); }, 20000) || !*opened)
        return false;
    m_server->addHandler(new CustomerDisplayHandler(m_display, m_worker, m_server));
    // Port 0 lets the system choose a free one, so no fixed port can collide with another process.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

void TestCustomerDisplay::openingBytes()
{
    QVERIFY(startDisplay());
    // The character set, a clear, then the greeting after its own clear.
    const QByteArray greeting = QByteArray("  ") + "\x83\xAE\xE2\xAE\xA2 \xAA \xE0\xA0\xA1\xAE\xE2\xA5." + "\n QUILLBOX  "
                                + QDate::currentDate().toString("dd.MM.yy").toLatin1() + "\x0D";
    const QByteArray expected = CharacterSet + ClearSequence + ClearSequence + greeting;
    QVERIFY(awaitBytes(expected.size()));
    // Compared as hex so that a mismatch prints readable bytes and not control characters.
    QCOMPARE(m_sim->received().toHex(' '), expected.toHex(' '));
    QCOMPARE(m_sim->characterSet(), QStringLiteral("<"));
    QCOMPARE(m_sim->screen().value(0), QStringLiteral("  Готов к работе."));
}

// "bytes" holds only the converted text; printedBytes() adds the clear before it and the carriage
// return after it. "screen" lists both lines, the unused one as an empty string.
void TestCustomerDisplay::printedBytes_data()
{
    QTest::addColumn<QByteArray>("msg"); // as it goes in the URL
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("screen");
    // Ten UTF-8 bytes in the URL become five on the wire, one for each letter.
    QTest::newRow("Итого") << QByteArray("%D0%98%D1%82%D0%BE%D0%B3%D0%BE") << QByteArray("\x88\xE2\xAE\xA3\xAE")
                           << QStringList{"Итого", ""};
    QTest::newRow("digits, Latin, руб") << QByteArray("12.50%20Milk%20%D1%80%D1%83%D0%B1")
                                        << QByteArray("12.50 Milk \xE0\xE3\xA1") << QStringList{"12.50 Milk руб", ""};
    QTest::newRow("backslash-n: second line") << QByteArray("A%5CnB") << QByteArray("A\nB") << QStringList{"A", "B"};
    // Both cases are folded: Ё goes out as 85, the code of Е, and ё as A5, the code of е.
    QTest::newRow("Ё as Е") << QByteArray("%D0%81%D0%BB%D0%BA%D0%B0%20%D1%91") << QByteArray("\x85\xAB\xAA\xA0 \xA5")
                            << QStringList{"Елка е", ""};
    // One question mark stands for a whole character, not for a UTF-8 byte: the three bytes of the
    // euro sign give one, and so do the two of é.
    QTest::newRow("outside the table") << QByteArray("5%E2%82%AC%20%C3%A9") << QByteArray("5? ?") << QStringList{"5? ?", ""};
    // A control byte would start one of the display's own commands.
    QTest::newRow("control bytes") << QByteArray("a%02b%1Bc") << QByteArray("a?b?c") << QStringList{"a?b?c", ""};
}

void TestCustomerDisplay::printedBytes()
{
    QFETCH(QByteArray, msg);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, screen);
    QVERIFY(startDisplay());
    // Waits out the greeting. The 24 bytes before it also end in 0D, hence the size check; past 40
    // bytes the next 0D is the one that closes the greeting.
    QVERIFY(QTest::qWaitFor([&] { return m_sim->received().endsWith("\x0D") && m_sim->received().size() > 40; }, 10000));
    // From here on the simulator holds only what the print request causes, so the bytes can be
    // compared as a whole.
    m_sim->clearReceived();
    const RawReply reply = ask(get("/api/display/customer/print?msg=" + msg));
    QCOMPARE(reply.status, 200);
    // The default of -1 makes a reply without an "error" field fail, where 0 would pass for
    // success.
    QCOMPARE(reply.json().value("error").toInt(-1), 0);
    const QByteArray expected = ClearSequence + bytes + "\x0D";
    QVERIFY(awaitBytes(expected.size()));
    QCOMPARE(m_sim->received().toHex(' '), expected.toHex(' '));
    QCOMPARE(m_sim->screen(), screen);
}

// "status" is the HTTP status and "error" the field in the JSON body. They differ on purpose:
// print without msg is a known command, so it gets 200 with 401 in the body, while an unknown
// command gets 400 in both.
void TestCustomerDisplay::requests_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("warning");
    QTest::newRow("information") << get("/api/display/customer") << 200 << 0 << QString();
    QTest::newRow("information, any method") << get("/api/display/customer/", "POST") << 200 << 0 << QString();
    QTest::newRow("clear") << get("/api/display/customer/clear") << 200 << 0 << QString();
    QTest::newRow("print without msg") << get("/api/display/customer/print") << 200 << 401
                                       << "Дисплею не передана строка";
    // The path is right but the method is not, and that is answered exactly like a command that
    // does not exist.
    QTest::newRow("print by POST") << get("/api/display/customer/print?msg=a", "POST") << 400 << 400
                                   << "Неизвестная команда дисплею покупателя";
    QTest::newRow("another command") << get("/api/display/customer/blink") << 400 << 400
                                     << "Неизвестная команда дисплею покупателя";
}

void TestCustomerDisplay::requests()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, status);
    QFETCH(int, error);
    QFETCH(QString, warning);
    QVERIFY(startDisplay());
    LogCapture log;
    const RawReply reply = ask(raw);
    QCOMPARE(reply.status, status);
    const QJsonObject body = reply.json();
    QCOMPARE(body.value("error").toInt(-1), error);
    QVERIFY(!body.contains("is_offline"));
    // The space is the one before "HTTP/1.1", so this picks the requests whose path ends at
    // "customer" or "customer/" and passes over those with a command.
    if (raw.contains("customer ") || raw.contains("customer/ ")) {
        QCOMPARE(body.value("enabled").toBool(), true);
        QCOMPARE(body.value("driver").toString(), QStringLiteral("PinnacleCd7x"));
        QCOMPARE(body.value("vendor").toString(), QStringLiteral("Pinnacle Technology Corp."));
        QCOMPARE(body.value("model").toString(), QStringLiteral("CD7X"));
    }
    if (!warning.isEmpty())
        QVERIFY(log.contains(QtWarningMsg, warning));
    // Comparing the list of values also catches a header that is sent twice.
    QCOMPARE(reply.values("Content-Type"), QList<QByteArray>{"application/json; charset=UTF-8"});
    QCOMPARE(reply.values("Access-Control-Allow-Origin"), QList<QByteArray>{"*"});
}

// Known commands answer 100, and so does print without msg, which gets 401 when a display is
// there: the missing display is reported ahead of the missing text. An unknown command is still
// 400.
void TestCustomerDisplay::withoutDisplay_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::newRow("information") << get("/api/display/customer") << 200 << 0;
    QTest::newRow("clear") << get("/api/display/customer/clear") << 200 << 100;
    QTest::newRow("print") << get("/api/display/customer/print?msg=x") << 200 << 100;
    QTest::newRow("print without msg") << get("/api/display/customer/print") << 200 << 100;
    QTest::newRow("unknown") << get("/api/display/customer/x") << 400 << 400;
}

void TestCustomerDisplay::withoutDisplay()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, status);
    QFETCH(int, error);
    // Null for both display and worker is how the handler is told that there is no display.
    m_server->addHandler(new CustomerDisplayHandler(nullptr, nullptr, m_server));
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    const RawReply reply = ask(raw);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.json().value("error").toInt(-1), error);
    // The default is true so that a missing "enabled" field fails the check.
    if (error == 0)
        QCOMPARE(reply.json().value("enabled").toBool(true), false);
}

void TestCustomerDisplay::greetingGoesAway()
{
    // The other tests keep the default of 60000 ms, so that the greeting's own clear does not land
    // among the bytes they check.
    QVERIFY(startDisplay(200));
    QVERIFY(QTest::qWaitFor([&] { return m_sim->screen() == QStringList{"", ""} && m_sim->received().endsWith(ClearSequence); },
                            10000));
}

void TestCustomerDisplay::unpluggedAndBack()
{
    QVERIFY(startDisplay());
    QVERIFY(QTest::qWaitFor([&] { return m_sim->received().size() > 40; }, 10000));
    m_sim->detach();
    m_pair->unplug();
    // One capture spans both halves of the test, because the loss and the return are each checked
    // by their log line.
    LogCapture log;
    RawReply reply = ask(get("/api/display/customer/print?msg=abc"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value("error").toInt(-1), 503);
    QVERIFY(log.contains(QtWarningMsg, "Потеря связи с дисплеем покупателя."));
    // Still away: the same answer, the port not stuck.
    QCOMPARE(ask(get("/api/display/customer/clear")).json().value("error").toInt(-1), 503);

    // Only the cable comes back; the test does not reopen the port. The next print has to succeed
    // through the display's own reconnection.
    QVERIFY(m_pair->plug());
    QVERIFY(m_sim->attach(m_pair->simulatorPath()));
    reply = ask(get("/api/display/customer/print?msg=back"));
    QCOMPARE(reply.json().value("error").toInt(-1), 0);
    QVERIFY(log.contains(QtDebugMsg, "Соединение с дисплеем восстановлено"));
    QVERIFY(QTest::qWaitFor([&] { return m_sim->screen().value(0) == QLatin1String("back"); }, 10000));
}

void TestCustomerDisplay::tooLongText()
{
    QVERIFY(startDisplay());
    QVERIFY(QTest::qWaitFor([&] { return m_sim->received().size() > 40; }, 10000));
    const QByteArray received = m_sim->received();
    LogCapture log;
    // 40000 characters against the limit of 1000 named in the warning. The refusal is 413 in the
    // body, under HTTP status 200.
    const RawReply reply = ask(get("/api/display/customer/print?msg=" + QByteArray(40000, 'x')));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value("error").toInt(-1), 413);
    QVERIFY(log.contains(QtWarningMsg, "Строка для дисплея длиннее 1000 символов"));
    // The display goes on: a text that fits comes out whole.
    const QByteArray fits(CustomerDisplayHandler::MaxTextLength, 'y');
    QCOMPARE(ask(get("/api/display/customer/print?msg=" + fits)).json().value("error").toInt(-1), 0);
    // Added to what was there before: 3 bytes of clear, the text, and 1 for the closing carriage
    // return.
    QVERIFY(awaitBytes(received.size() + 3 + fits.size() + 1));
    QVERIFY(m_sim->received().endsWith(fits + "\x0D"));
}

QB_REGISTER_TEST(TestCustomerDisplay)
#include "tst_customerdisplay.moc"
