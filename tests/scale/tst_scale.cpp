// The CAS scale: its frame read by the driver, then the driver over a real
// serial port (a socat pseudo-terminal pair) against the simulated scale,
// through the HTTP endpoint: settled and unsettled loads, a scale that is
// silent, talks nonsense, stops half-way or never stops, a cable pulled and
// plugged back, two weighings at once.
#include "logcapture.h"
#include "ptypair.h"
#include "scale/casscale.h"
#include "scale/scaledrivers.h"
#include "scalefixture.h"
#include "scalesimulator.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QTemporaryDir>

namespace {
// Short enough to keep the troubled scale's tests quick; the scale under
// test answers within milliseconds.
constexpr int ShortAnswer = 300;
// Used where the answer must arrive or must still be awaited: a busy machine does not cut a
// reading short, and in cablePulled the driver is still waiting when the cable goes.
constexpr int LongAnswer = 10000;
} // namespace

// Qt Test runs each private slot as a test, once per row of its _data slot, with init and cleanup
// around every row. The parse rows need no port; the other tests get a fresh cable and simulator
// each time.
class TestCasScale : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();

    void init();
    void cleanup();

    void reading_data();
    void reading();
    void settling_data();
    void settling();
    void troubledScale_data();
    void troubledScale();
    void cablePulled_data();
    void cablePulled();
    void twoWeighingsAtOnce();
    void information();
    void openAtStart_data();
    void openAtStart();
    void driverRowOpensThePort();

private:
    // The simulated scale on its end of the cable, the driver on the other,
    // opened at start.
    void start(int answerTimeout);

    // These are null during the parse rows. Otherwise init creates all but the endpoint, which the
    // test itself makes once it has chosen the timeout and the simulator's mode.
    QTemporaryDir *m_dir = nullptr;
    PtyPair *m_cable = nullptr;
    ScaleSimulator *m_simulator = nullptr;
    ScaleEndpoint *m_endpoint = nullptr;
    Settings *m_settings = nullptr;
};

// A row is one raw answer and the reading expected from it. Every row with error 500 also expects
// an unsettled reading with all numbers zero, so no half-parsed value may leak out.
void TestCasScale::parse_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("stable");
    QTest::addColumn<double>("weight");
    QTest::addColumn<double>("price");
    QTest::addColumn<double>("cost");

    // The text holds cost, state letter with sign, weight, then price: "12.50 S-  0.250kg   3.13"
    // gives cost 12.5, weight -0.25 and price 3.13. The blank after \x02 matters to the compiler
    // too, since a hex escape swallows any hex digits that follow it.
    QTest::newRow("settled below the tare") << QByteArray("\x06\x01\x02  12.50 S-  0.250kg   3.13\x04") << 0 << true
                                            << -0.25 << 3.13 << 12.5;
    // U marks a load still moving. That is a good reading with error 0, and a missing sign means a
    // positive weight.
    QTest::newRow("unsettled") << QByteArray("\x06\x01\x02  0.00 U  1.500kg   0.00\x04") << 0 << false << 1.5 << 0.0
                               << 0.0;
    // A price of two digits and more is read whole, not its last digits.
    QTest::newRow("price of two digits") << QByteArray("\x06\x01\x02  26.90 S  2.000kg   13.45\x04") << 0 << true
                                         << 2.0 << 13.45 << 26.9;
    QTest::newRow("price of three digits") << QByteArray("\x06\x01\x02 123.45 S  1.000kg 123.45\x04") << 0 << true
                                           << 1.0 << 123.45 << 123.45;
    // The arguments go weight, price, cost, while the frame's text starts with the cost. This row
    // ties the simulator to the parser, so the serial tests rest on the same format.
    QTest::newRow("frame made by the simulator")
        << ScaleSimulator::frame(true, 2.125, 4.5, 9.56) << 0 << true << 2.125 << 4.5 << 9.56;
    // Differs from the first row by one blank: the sign must touch the state letter, and padding
    // is allowed only after it.
    QTest::newRow("space between S and the sign")
        << QByteArray("\x06\x01\x02  12.50 S -  0.250kg   3.13\x04") << 500 << false << 0.0 << 0.0 << 0.0;
    QTest::newRow("no ACK SOH STX") << QByteArray("  12.50 S-  0.250kg   3.13\x04") << 500 << false << 0.0 << 0.0
                                    << 0.0;
    // Without the end byte the price could be cut short, 3.1 for 3.13, so the frame is refused
    // even though all its fields are there.
    QTest::newRow("no EOT") << QByteArray("\x06\x01\x02  12.50 S-  0.250kg   3.13") << 500 << false << 0.0 << 0.0
                            << 0.0;
    // The frame must be the whole answer; a good frame with something behind it is refused as
    // well.
    QTest::newRow("bytes after EOT") << QByteArray("\x06\x01\x02  12.50 S-  0.250kg   3.13\x04\x06") << 500 << false
                                     << 0.0 << 0.0 << 0.0;
    // A line break is no part of a frame: the pattern's dots stop at it.
    QTest::newRow("line break inside") << QByteArray("\x06\x01\x02  12.50\nS-  0.250kg   3.13\x04") << 500 << false
                                       << 0.0 << 0.0 << 0.0;
    QTest::newRow("no unit") << QByteArray("\x06\x01\x02  12.50 S-  0.250   3.13\x04") << 500 << false << 0.0 << 0.0
                             << 0.0;
    QTest::newRow("empty") << QByteArray() << 500 << false << 0.0 << 0.0 << 0.0;
}

void TestCasScale::parse()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, error);
    QFETCH(bool, stable);
    QFETCH(double, weight);
    QFETCH(double, price);
    QFETCH(double, cost);
    // parse is static and works on bytes alone, which is why these rows need neither a driver nor
    // a port.
    const ScaleReading reading = CASScale::parse(answer);
    QCOMPARE(reading.error, error);
    QCOMPARE(reading.stable, stable);
    // QCOMPARE allows doubles a tiny relative difference, so decimal fractions compare well;
    // against an expected 0.0 only zero passes.
    QCOMPARE(reading.weight, weight);
    QCOMPARE(reading.price, price);
    QCOMPARE(reading.cost, cost);
}

void TestCasScale::init()
{
    // Goes by the name's prefix: any new test whose name starts with "parse" would also run
    // without the cable and find the members null.
    if (QByteArray(QTest::currentTestFunction()).startsWith("parse"))
        return;
    if (!PtyPair::socatInstalled()) {
        // Where the tools are required, a missing socat fails the test instead of skipping it, so
        // the serial tests cannot drop out unnoticed.
        if (TestEnv::toolsRequired())
            QFAIL("socat is not installed (scripts/setup.sh installs it)");
        QSKIP("socat is not installed");
    }
    // Cleared before Settings is created, so that the port and speed stored by
    // driverRowOpensThePort do not reach another test.
    testEnv().clearSettings();
    m_settings = new Settings;
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_cable = new PtyPair(m_dir->path(), QStringLiteral("ttyScale"));
    // The cable has to be plugged before the simulator can attach to its end.
    QVERIFY2(m_cable->plug(), qPrintable(m_cable->error()));
    m_simulator = new ScaleSimulator;
    QVERIFY(m_simulator->attach(m_cable->simulatorPath()));
    // Weight, price, cost: 1.0 at 2.0 makes 2.0. A good answer must be ready before the driver
    // opens, because opening fails on a scale that gives no weight.
    m_simulator->setStable(1.0, 2.0, 2.0);
}

void TestCasScale::cleanup()
{
    // Taken down in reverse: the driver's side goes while its port still exists, then the
    // simulator, the cable and the directory the cable lives in.
    delete m_endpoint;
    // The pointers are reset because a parse row creates nothing, and cleanup would otherwise
    // delete the previous row's objects again.
    m_endpoint = nullptr;
    delete m_simulator;
    m_simulator = nullptr;
    delete m_cable;
    m_cable = nullptr;
    delete m_dir;
    m_dir = nullptr;
    delete m_settings;
    m_settings = nullptr;
}

void TestCasScale::start(int answerTimeout)
{
    auto *scale = new CASScale;
    // Both times are set before the endpoint hands the scale to its worker; from then on it is
    // used in that thread.
    scale->setAnswerTimeout(answerTimeout);
    // An unsettled load is asked for up to six times, so a short pause keeps those rows quick.
    scale->setAttemptPause(10);
    m_endpoint = new ScaleEndpoint;
    const QString port = m_cable->devicePath();
    // The path is copied into the callback, which runs in the scale's thread. The downcast holds
    // because the scale was made as a CASScale just above.
    const std::optional<bool> opened = m_endpoint->start(scale, [port](AbstractScale *s) {
        return static_cast<CASScale *>(s)->open(port, 9600);
    });
    // No value means that opening gave no answer in time or the server could not listen; false,
    // checked next, means the driver answered that it could not open.
    QVERIFY(opened.has_value());
    QVERIFY(*opened);
}

void TestCasScale::reading_data()
{
    QTest::addColumn<double>("weight");
    QTest::addColumn<double>("price");
    QTest::addColumn<double>("cost");
    // The expected texts carry no trailing zeros: 12.50 on the wire goes out as "12.5", and zero
    // as "0".
    QTest::addColumn<QString>("weightText");
    QTest::addColumn<QString>("costText");

    QTest::newRow("below the tare") << -0.25 << 3.13 << 12.5 << "-0.25" << "12.5";
    QTest::newRow("a loaf") << 0.732 << 5.4 << 3.95 << "0.732" << "3.95";
    // An empty pan is a settled reading with error 0, not a failure.
    QTest::newRow("empty pan") << 0.0 << 0.0 << 0.0 << "0" << "0";
}

void TestCasScale::reading()
{
    QFETCH(double, weight);
    QFETCH(double, price);
    QFETCH(double, cost);
    QFETCH(QString, weightText);
    QFETCH(QString, costText);
    start(LongAnswer);
    // Set after the start, so the opening exchange saw the load from init and this one can only
    // come from the request below.
    m_simulator->setStable(weight, price, cost);
    LogCapture log;
    const RawReply reply = m_endpoint->ask("/api/scale/get", "POST");
    QCOMPARE(reply.status, 200);
    // The weight and the cost go out as text, the price as a number.
    const QJsonObject expected{{"error", 0}, {"stable", true}, {"weight", weightText}, {"price", price},
                               {"cost", costText}};
    // The whole object is compared, so a missing, extra or differently typed field fails too.
    QCOMPARE(reply.json(), expected);
    QCOMPARE(reply.values("Content-Type"), QList<QByteArray>{"application/json; charset=UTF-8"});
    QCOMPARE(reply.values("Access-Control-Allow-Origin"), QList<QByteArray>{"*"});
    QCOMPARE(reply.values("Access-Control-Allow-Headers"),
             QList<QByteArray>{"Origin, X-Requested-With, Content-Type, Accept"});
    QVERIFY(log.contains(QtDebugMsg, "Получение веса"));
    QVERIFY(log.contains(QtDebugMsg, "Получено значение весов CAS true"));
    QVERIFY(log.contains(QtDebugMsg, "Ответ от весов:"));
}

void TestCasScale::settling_data()
{
    QTest::addColumn<int>("unsettledFirst");
    QTest::addColumn<bool>("stable");
    QTest::addColumn<int>("exchanges");

    // The driver stops at the first settled answer: two unsettled ones make three exchanges, five
    // make six. Six is the limit, so a load that never settles also costs six.
    QTest::newRow("settled at once") << 0 << true << 1;
    QTest::newRow("settles on the third") << 2 << true << 3;
    QTest::newRow("settles on the last") << 5 << true << 6;
    QTest::newRow("never settles") << -1 << false << 6;
}

void TestCasScale::settling()
{
    QFETCH(int, unsettledFirst);
    QFETCH(bool, stable);
    QFETCH(int, exchanges);
    start(LongAnswer);
    // Opening has already asked the scale, so exchanges are counted from here.
    const int atStart = m_simulator->requests();
    if (unsettledFirst < 0)
        m_simulator->setUnstable(0.515, 7.0, 3.61);
    else
        m_simulator->setStable(0.515, 7.0, 3.61);
    // The given number of answers come out unsettled before the settled load set above appears.
    if (unsettledFirst > 0)
        m_simulator->setUnstableFirst(unsettledFirst);
    LogCapture log;
    const QJsonObject body = m_endpoint->ask("/api/scale/get").json();
    QCOMPARE(body.value("error").toInt(-1), 0);
    // The default is the opposite of what is expected, so a missing field fails instead of passing
    // by chance; -1 does the same for the error.
    QCOMPARE(body.value("stable").toBool(!stable), stable);
    // Settled or not, the last weight the scale gave.
    QCOMPARE(body.value("weight").toString(), QStringLiteral("0.515"));
    QCOMPARE(m_simulator->requests() - atStart, exchanges);
    QCOMPARE(log.count("Получено значение весов CAS"), exchanges);
}

void TestCasScale::troubledScale_data()
{
    // The mode travels as an int, which needs no metatype for the enum, and is cast back in the
    // test.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("warning"); // empty: the reading fails quietly

    QTest::newRow("silent") << int(ScaleSimulator::Silent) << QString();
    QTest::newRow("noise") << int(ScaleSimulator::Noise) << "Ошибка парсинга данных CAS";
    QTest::newRow("half an answer") << int(ScaleSimulator::HalfAnswer) << QString();
    QTest::newRow("garbage forever") << int(ScaleSimulator::GarbageForever) << "Весы CAS не закончили ответ";
}

void TestCasScale::troubledScale()
{
    QFETCH(int, mode);
    QFETCH(QString, warning);
    start(ShortAnswer);
    // Changed only after the start, which needs a proper answer to succeed.
    m_simulator->setMode(ScaleSimulator::Mode(mode));
    LogCapture log;
    const RawReply reply = m_endpoint->ask("/api/scale/get");
    // A failed weighing is still HTTP 200; the failure is told by the error field in the body.
    QCOMPARE(reply.status, 200);
    const QJsonObject failed{{"error", 500}, {"stable", false}, {"weight", "0"}, {"price", 0}, {"cost", "0"}};
    QCOMPARE(reply.json(), failed);
    if (!warning.isEmpty())
        QVERIFY(log.contains(QtWarningMsg, warning));
    // The control bytes of a frame that did not parse are escaped in the
    // log.
    if (mode == ScaleSimulator::Noise)
        QVERIFY(log.contains(QtWarningMsg, "\\x06\\x01\\x02 not a weight at all \\x04"));

    // Once the scale talks sense again, so does the next reading: nothing of
    // the trouble is left on the line.
    m_simulator->stopGarbage();
    // No setMode is needed to end the trouble: this call and the one above bring the simulator
    // back to proper answers.
    m_simulator->setStable(1.25, 2.0, 2.5);
    const QJsonObject body = m_endpoint->ask("/api/scale/get").json();
    QCOMPARE(body.value("error").toInt(-1), 0);
    QCOMPARE(body.value("weight").toString(), QStringLiteral("1.25"));
}

void TestCasScale::cablePulled_data()
{
    QTest::addColumn<bool>("midAnswer");
    QTest::newRow("in the middle of an answer") << true;
    QTest::newRow("between readings") << false;
}

void TestCasScale::cablePulled()
{
    QFETCH(bool, midAnswer);
    start(LongAnswer);
    if (midAnswer) {
        // Half an answer keeps the driver waiting for the rest, which holds the reading open until
        // the cable is pulled.
        m_simulator->setMode(ScaleSimulator::HalfAnswer);
        // The spy is in place before the request goes out, so the signal cannot be missed.
        QSignalSpy halfSent(m_simulator, &ScaleSimulator::halfSent);
        // A client of its own, since ask returns only with the reply and the cable must go between
        // request and reply.
        RawClient client(m_endpoint->server.serverPort());
        client.send(ScaleEndpoint::request("GET", "/api/scale/get"));
        QVERIFY(halfSent.wait(30000));
        m_simulator->detach();
        m_cable->unplug();
        const RawReply reply = parseReply(client.readReply(60000));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value("error").toInt(-1), 500);
    } else {
        m_simulator->detach();
        m_cable->unplug();
        const RawReply reply = m_endpoint->ask("/api/scale/get");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value("error").toInt(-1), 500);
    }

    // The endpoint is not started again: the driver has to reopen the port by itself at the next
    // reading.
    QVERIFY2(m_cable->plug(), qPrintable(m_cable->error()));
    QVERIFY(m_simulator->attach(m_cable->simulatorPath()));
    m_simulator->setStable(0.4, 10.0, 4.0);
    const QJsonObject body = m_endpoint->ask("/api/scale/get").json();
    QCOMPARE(body.value("error").toInt(-1), 0);
    QCOMPARE(body.value("stable").toBool(), true);
    QCOMPARE(body.value("weight").toString(), QStringLiteral("0.4"));
}

void TestCasScale::twoWeighingsAtOnce()
{
    start(LongAnswer);
    m_simulator->setStable(0.9, 3.0, 2.7);
    const int atStart = m_simulator->requests();
    // Two connections, both requests sent before either reply is read, so the second arrives
    // without waiting for the first to be answered.
    RawClient first(m_endpoint->server.serverPort());
    RawClient second(m_endpoint->server.serverPort());
    first.send(ScaleEndpoint::request("GET", "/api/scale/get"));
    second.send(ScaleEndpoint::request("GET", "/api/scale/get"));
    for (RawClient *client : {&first, &second}) {
        const RawReply reply = parseReply(client->readReply(60000));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value("error").toInt(-1), 0);
        QCOMPARE(reply.json().value("weight").toString(), QStringLiteral("0.9"));
    }
    // One exchange each: neither read the other's answer.
    QCOMPARE(m_simulator->requests() - atStart, 2);
}

void TestCasScale::information()
{
    start(LongAnswer);
    const int atStart = m_simulator->requests();
    const RawReply reply = m_endpoint->ask("/api/scale", "POST");
    QCOMPARE(reply.status, 200);
    const QJsonObject expected{{"enabled", true}, {"driver", "CAS COM"}, {"vendor", "CAS"}, {"model", "unknown"},
                               {"error", 0}};
    QCOMPARE(reply.json(), expected);
    // The information does not ask the scale.
    QCOMPARE(m_simulator->requests(), atStart);
}

void TestCasScale::openAtStart_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("pathExists");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("critical");

    QTest::newRow("answering") << int(ScaleSimulator::Answering) << true << true << QString();
    // Only the common beginning of the message is expected here; the next two rows also demand the
    // part about the current value.
    QTest::newRow("no such port") << int(ScaleSimulator::Answering) << false << false
                                  << "Не могу подключиться к весам CAS";
    // The port itself opens in this row. Opening counts as done only once the scale has given a
    // weight that can be read.
    QTest::newRow("silent") << int(ScaleSimulator::Silent) << true << false
                            << "Не могу подключиться к весам CAS: current value error";
    QTest::newRow("noise") << int(ScaleSimulator::Noise) << true << false
                           << "Не могу подключиться к весам CAS: current value error";
}

void TestCasScale::openAtStart()
{
    QFETCH(int, mode);
    QFETCH(bool, pathExists);
    QFETCH(bool, opened);
    QFETCH(QString, critical);
    // Set before opening, as the mode must already hold for the driver's first exchange. The start
    // helper is no use here, since it insists on success.
    m_simulator->setMode(ScaleSimulator::Mode(mode));
    auto *scale = new CASScale;
    scale->setAnswerTimeout(ShortAnswer);
    // Nothing creates ttyNone in the fresh directory, so the path is sure not to exist.
    const QString port = pathExists ? m_cable->devicePath() : m_dir->filePath(QStringLiteral("ttyNone"));
    LogCapture log;
    m_endpoint = new ScaleEndpoint;
    const std::optional<bool> answered = m_endpoint->start(scale, [port](AbstractScale *s) {
        return static_cast<CASScale *>(s)->open(port, 9600);
    });
    // Compared as optionals: an opening that never answered is not taken for one that was refused.
    QCOMPARE(answered, std::optional<bool>(opened));
    if (opened) {
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Подключение к весам CAS %1 9600 установлено.").arg(port)));
        QVERIFY(!log.contains(QtCriticalMsg, "Не могу подключиться к весам CAS"));
    } else {
        QVERIFY(log.contains(QtCriticalMsg, critical));
    }
}

void TestCasScale::driverRowOpensThePort()
{
    // Stored before the driver is looked up, because its log text already carries the port and
    // speed. 19200 differs from the 9600 of the other tests, so it can only come from the
    // settings.
    Settings::global()->scale()->setPort(m_cable->devicePath());
    Settings::global()->scale()->setBaudRate(19200);
    const std::optional<DeviceDriver> driver = scaleDriver(1);
    QVERIFY(driver.has_value());
    QCOMPARE(driver->openedLog, QStringLiteral("Подключён к торговым весам CAS через CAS COM, порт: %1 скорость: 19200")
                                    .arg(m_cable->devicePath()));
    QVERIFY(!driver->simulated);
    // Tells the caller to run init in the device's own thread, which the steps below do through
    // submit.
    QVERIFY(driver->initInThread);
    m_simulator->setStable(0.2, 1.0, 0.2);
    // Opened in its thread, as the start-up does.
    QObject *scale = driver->create();
    auto *worker = new DeviceWorker(QStringLiteral("Весы"), m_settings);
    worker->start(scale);
    std::optional<bool> opened;
    // Init is submitted only after start has handed the object to the worker.
    worker->submit<bool>(m_settings, std::function<bool()>([&driver, scale] { return driver->init(scale); }),
                         std::function<void(const bool &)>([&opened](const bool &ok) { opened = ok; }));
    // Keeps the event loop running while it waits, up to 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(opened.has_value(), 30000);
    QVERIFY(*opened);
    // At least one request shows that init really talked to the scale through the port from the
    // settings.
    QVERIFY(m_simulator->requests() >= 1);
    // cleanup knows only the members, so this worker is deleted here, while the cable is still in
    // place.
    delete worker;
}

// The class has Q_OBJECT inside a source file, so its moc output must be included below, after the
// class is defined.
QB_REGISTER_TEST(TestCasScale)
#include "tst_scale.moc"
