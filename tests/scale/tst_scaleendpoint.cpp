// The scale's endpoint without a scale and with the Shtrih-M driver's
// simulator: the command table for any method, the origin guard only on
// paths the table does not know, the Shtrih-M weighing, and the driver
// table's rows as the start-up uses them.
#include "logcapture.h"
#include "scale/scaledrivers.h"
#include "scale/shtrihscale.h"
#include "scalefixture.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonDocument>

// Puts rows of requests to a scale endpoint and compares the status, JSON, headers and log lines
// with what the row expects, first with no scale behind the endpoint and then with a Shtrih-M
// scale built by the test. The driver tests leave HTTP out: they write the port, speed and
// simulator choice to the settings, fetch the driver for a type, and run its create and init by
// way of a worker thread. Log capture has to start before the step it observes, so where each
// capture is opened decides which lines a test can see.
Q_DECLARE_METATYPE(QJsonObject)

namespace {
const QByteArray Foreign = "http://shop.example";
}

class TestScaleEndpoint : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void withoutScale_data();
    void withoutScale();
    void shtrih_data();
    void shtrih();
    void shtrihInformation();
    void drivers_data();
    void drivers();
    void unknownType();

private:
    Settings *m_settings = nullptr;
};

void TestScaleEndpoint::init()
{
    // Qt Test calls this before every data row. The store is emptied before the object is built,
    // so the port or simulator flag that one drivers() row saved is gone for the next.
    testEnv().clearSettings();
    m_settings = new Settings;
}

void TestScaleEndpoint::cleanup()
{
    delete m_settings;
    // Cleared so that no pointer to the deleted object stays behind between rows.
    m_settings = nullptr;
}

void TestScaleEndpoint::withoutScale_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<int>("status");
    // An empty body marks a request that the guard turns away: withoutScale() then checks the
    // status and the log line but neither the JSON nor the allow-origin header.
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("level");

    const QJsonObject off{{"enabled", false}, {"error", 0}};
    // Weight, price and cost are JSON numbers here, while a weighing with a scale present gives
    // weight and cost as strings. The comparison of JSON objects tells 0 from "0", so the two
    // shapes can't be swapped.
    const QJsonObject noScale{{"error", 100}, {"stable", false}, {"weight", 0}, {"price", 0}, {"cost", 0}};
    const QJsonObject unknown{{"error", 400}};
    QTest::newRow("information") << QByteArray("GET") << QByteArray("/api/scale") << QByteArray() << 200 << off
                                 << "Информация о весах" << int(QtDebugMsg);
    // The information path is accepted with a trailing slash and for DELETE as well. The weighing
    // path is stricter: "/api/scale/get/" below is an unknown command.
    QTest::newRow("information, slash") << QByteArray("DELETE") << QByteArray("/api/scale/") << QByteArray() << 200
                                        << off << "Информация о весах" << int(QtDebugMsg);
    QTest::newRow("weighing") << QByteArray("GET") << QByteArray("/api/scale/get") << QByteArray() << 200 << noScale
                              << "Получение веса" << int(QtDebugMsg);
    QTest::newRow("weighing, POST") << QByteArray("POST") << QByteArray("/api/scale/get") << QByteArray() << 200
                                    << noScale << "Получение веса" << int(QtDebugMsg);
    // Reads, so another site's page may ask them.
    QTest::newRow("weighing from another site") << QByteArray("GET") << QByteArray("/api/scale/get") << Foreign << 200
                                                << noScale << "Получение веса" << int(QtDebugMsg);
    QTest::newRow("weighing with a slash") << QByteArray("GET") << QByteArray("/api/scale/get/") << QByteArray() << 400
                                           << unknown << "Неизвестная команда весам" << int(QtWarningMsg);
    QTest::newRow("unknown command") << QByteArray("PUT") << QByteArray("/api/scale/tare") << QByteArray() << 400
                                     << unknown << "Неизвестная команда весам" << int(QtWarningMsg);
    // The same path from no particular origin gives 400, so 403 here shows that the origin is
    // judged before the unknown-command answer is made.
    QTest::newRow("unknown from another site")
        << QByteArray("GET") << QByteArray("/api/scale/tare") << Foreign << 403 << QJsonObject()
        << "Запрос с чужой страницы отклонён" << int(QtWarningMsg);
}

void TestScaleEndpoint::withoutScale()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, origin);
    QFETCH(int, status);
    QFETCH(QJsonObject, body);
    QFETCH(QString, log);
    QFETCH(int, level);
    ScaleEndpoint endpoint;
    // has_value() says that the start came to an end, not that a scale was opened: a failed open
    // gives an optional holding false, as shtrih() expects.
    QVERIFY(endpoint.start(nullptr).has_value());
    LogCapture captured;
    const RawReply reply = endpoint.ask(path, method, origin);
    QCOMPARE(reply.status, status);
    // Rows with a body include the 400 ones, so an unknown command must also pass through the
    // handler, be logged as answered, and carry exactly one allow-origin header with "*".
    if (!body.isEmpty()) {
        QCOMPARE(reply.json(), body);
        QVERIFY(captured.contains(QtDebugMsg, "HTTP-запрос должен быть передан обработчику торговых весов"));
        QVERIFY(captured.contains(QtDebugMsg, "Обработка запроса торговых весов"));
        QVERIFY(captured.contains(QtDebugMsg, "Ответ от весов:"));
        QCOMPARE(reply.values("Access-Control-Allow-Origin"), QList<QByteArray>{"*"});
    }
    // The level is checked along with the text, so an unknown command logged as mere debug output
    // would fail. The text is the failure message because several rows share this line.
    QVERIFY2(captured.contains(QtMsgType(level), log), qPrintable(log));
}

void TestScaleEndpoint::shtrih_data()
{
    QTest::addColumn<bool>("simulator");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("stable");
    QTest::addColumn<QString>("weight");
    // Readings are counted by their log line, separately for the opening and for the weighing, so
    // an extra or a missing read of the scale fails even when the weight is right.
    QTest::addColumn<int>("readingsAtStart");
    QTest::addColumn<int>("readings"); // at the weighing
    QTest::addColumn<bool>("notEnabled"); // the driver could not connect

    QTest::newRow("settled") << true << QVariantMap{{"weight", 1.5}} << true << 0 << true << "1.5" << 1 << 1 << false;
    // Opening reads the weight once, which settles the load.
    QTest::newRow("settled by the reading at start")
        << true << QVariantMap{{"weight", 0.75}, {"unstable", true}} << true << 0 << true << "0.75" << 2 << 1 << false;
    // A failed opening takes no reading, yet the later weighing still returns 2.0 as "2" with
    // error 0. The failure shows only in the log, which the last column asks for.
    QTest::newRow("enabling fails, the weight still comes")
        << true << QVariantMap{{"weight", 2.0}, {"fails", true}} << false << 0 << true << "2" << 0 << 1 << true;
#ifndef Q_OS_WIN
    // Left out on Windows, where the real driver could be present. Elsewhere the weighing answers
    // error 500 inside a reply whose HTTP status is still 200.
    QTest::newRow("no driver") << false << QVariantMap() << false << 500 << false << "0" << 0 << 0 << false;
#endif
}

void TestScaleEndpoint::shtrih()
{
    QFETCH(bool, simulator);
    QFETCH(QVariantMap, settings);
    QFETCH(bool, opens);
    QFETCH(int, error);
    QFETCH(bool, stable);
    QFETCH(QString, weight);
    QFETCH(int, readingsAtStart);
    QFETCH(int, readings);
    QFETCH(bool, notEnabled);
    auto *scale = new ShtrihScale(simulator, settings);
    // Set before start(), whose callback opens the scale, so that the opening already runs with
    // this pause.
    scale->setAttemptPause(10);
    ScaleEndpoint endpoint;
    {
        // The block ends this capture before the weighing's begins, which keeps the two counts of
        // the same reading line apart.
        LogCapture atStart;
        const std::optional<bool> opened = endpoint.start(scale, [](AbstractScale *s) {
            return static_cast<ShtrihScale *>(s)->open(QStringLiteral("COM3"), 9600);
        });
        // Comparing whole optionals separates three outcomes: opened, refused, and no result at
        // all. Testing the value alone would merge the last two.
        QCOMPARE(opened, std::optional<bool>(opens));
        if (opens) {
            QVERIFY(atStart.contains(QtDebugMsg, "Подключение к весам Штрих-М COM3 9600 установлено."));
            QVERIFY(atStart.contains(QtDebugMsg, "Текущий вес: " + weight));
        } else {
            QVERIFY(atStart.contains(QtCriticalMsg, "Не могу подключиться к весам Штрих-М"));
        }
        QCOMPARE(atStart.count("Получено значение весов Штрих-М"), readingsAtStart);
    }

    LogCapture log;
    const RawReply reply = endpoint.ask("/api/scale/get");
    QCOMPARE(reply.status, 200);
    const QJsonObject expected{{"error", error}, {"stable", stable}, {"weight", weight}, {"price", 0}, {"cost", "0"}};
    QCOMPARE(reply.json(), expected);
    QCOMPARE(log.count("Получено значение весов Штрих-М"), readings);
    // Compared with the flag rather than just required, so the line must also be absent in the
    // rows where the driver did connect.
    QCOMPARE(log.contains(QtDebugMsg, "Ошибка подключения к весам: Нет связи с весами"), notEnabled);
}

void TestScaleEndpoint::shtrihInformation()
{
    auto *scale = new ShtrihScale(true, {{"weight", 0.3}});
    scale->setAttemptPause(10);
    ScaleEndpoint endpoint;
    // No opening callback is passed, so the scale is known to the endpoint but not opened. The
    // description must be complete even then.
    QVERIFY(endpoint.start(scale).has_value());
    const QJsonObject info = endpoint.ask("/api/scale/").json();
    const QJsonObject expected{{"enabled", true}, {"driver", "Shtrih 1C Driver"}, {"vendor", "Shtrih"},
                               {"model", "unknown"}, {"error", 0}};
    QCOMPARE(info, expected);
    // Not opened: the control is made when the scale is opened, in its
    // thread, and until then there is nothing to weigh with.
    QCOMPARE(endpoint.ask("/api/scale/get").json().value("error").toInt(), 500);
}

void TestScaleEndpoint::drivers_data()
{
    QTest::addColumn<uint>("type");
    QTest::addColumn<bool>("simulator");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("openedLog");
    QTest::addColumn<QString>("failedLog");
    QTest::addColumn<QString>("failedText");
    QTest::addColumn<QString>("critical");

    // openedLog is given for rows that fail too, since drivers() compares the prepared texts
    // before it tries to open anything.
    QTest::newRow("CAS on a port that is not there")
        << 1u << false << false << "Подключён к торговым весам CAS через CAS COM, порт: /nonexistent/ttyS7 скорость: 4800"
        << "Не удаётся подключиться к торговым весам CAS" << "Не удаётся подключиться к торговым весам CAS"
        << "Не могу подключиться к весам CAS";
    QTest::newRow("Shtrih-M simulated")
        << 2u << true << true
        << "Подключён к торговым весам Штрих-М через Shtrih 1C Driver, порт: /nonexistent/ttyS7 скорость: 4800"
        << "Не удаётся подключиться к торговым весам Штрих-М" << "Не удаётся подключиться к торговым весам Штрих-М"
        << QString();
#ifndef Q_OS_WIN
    // failedText has a second line with the reason, while failedLog stays a single line. The two
    // are the same in the other rows, so this row shows that they are separate fields.
    QTest::newRow("Shtrih-M needs Windows")
        << 2u << false << false
        << "Подключён к торговым весам Штрих-М через Shtrih 1C Driver, порт: /nonexistent/ttyS7 скорость: 4800"
        << "Не удаётся подключиться к торговым весам Штрих-М"
        << "Не удаётся подключиться к торговым весам Штрих-М\nДрайвер весов Штрих-М работает только в Windows."
        << "Не могу подключиться к весам Штрих-М";
#endif
}

void TestScaleEndpoint::drivers()
{
    QFETCH(uint, type);
    QFETCH(bool, simulator);
    QFETCH(bool, opens);
    QFETCH(QString, openedLog);
    QFETCH(QString, failedLog);
    QFETCH(QString, failedText);
    QFETCH(QString, critical);
    // The settings must be written before scaleDriver() is called, because the texts it returns
    // already contain the port and the speed, here 4800.
    ScaleSettings *settings = Settings::global()->scale();
    settings->setPort(QStringLiteral("/nonexistent/ttyS7"));
    settings->setBaudRate(4800);
    settings->setSimulator(simulator);
    settings->setSimulatorSettings(QStringLiteral(R"({"weight": 0.5})"));
    const std::optional<DeviceDriver> driver = scaleDriver(type);
    QVERIFY(driver.has_value());
    QCOMPARE(driver->openedLog, openedLog);
    QCOMPARE(driver->failedLog, failedLog);
    QCOMPARE(driver->failedText, failedText);
    QCOMPARE(driver->failedTitle, QStringLiteral("Ошибка инициализации торговых весов"));
    QCOMPARE(driver->threadName, QStringLiteral("Весы"));
    QCOMPARE(driver->simulated, simulator);
    // The rest of the test runs init through the worker, which fits only a driver that asks for
    // that.
    QVERIFY(driver->initInThread);

    // Opened in its thread, as the start-up does.
    auto *worker = new DeviceWorker(driver->threadName, m_settings);
    QObject *scale = driver->create();
    worker->start(scale);
    std::optional<bool> opened;
    // Opened before init is submitted, or lines the worker logs early could be missed.
    LogCapture log;
    // The result comes back through the second callback, not from submit(). The wait below polls
    // the optional with events being processed, for at most 30 seconds; an empty optional means no
    // answer yet, not failure.
    worker->submit<bool>(m_settings, std::function<bool()>([&driver, scale] { return driver->init(scale); }),
                         std::function<void(const bool &)>([&opened](const bool &ok) { opened = ok; }));
    QTRY_VERIFY_WITH_TIMEOUT(opened.has_value(), 30000);
    QCOMPARE(*opened, opens);
    if (opens)
        QVERIFY(log.contains(QtDebugMsg, "Текущий вес: 0.5"));
    else
        QVERIFY(log.contains(QtCriticalMsg, critical));
    delete worker;
}

void TestScaleEndpoint::unknownType()
{
    // Types 1 and 2 are the ones drivers() finds, so 0 and 3 test both edges and 100 a value far
    // outside.
    for (const uint type : {0u, 3u, 100u})
        QVERIFY2(!scaleDriver(type).has_value(), qPrintable(QString::number(type)));
}

QB_REGISTER_TEST(TestScaleEndpoint)
#include "tst_scaleendpoint.moc"
