// The fiscal memory the simulated registers share (the shift and its 24
// hours, document numbers and signs, unsent documents, the drawer) on an
// injected clock; then each family's simulator behind its driver, so that a
// family that kept a rule of its own shows.
#include "crm/atol10/atol10crm.h"
#include "crm/atol10/atolsimulator.h"
#include "crm/fiscalmemory.h"
#include "crm/pirit/piritcrm.h"
#include "crm/pirit/piritsimulator.h"
#include "crm/shtrihm/shtrihmcrmclassic.h"
#include "crm/shtrihm/shtrihmsimulator.h"
#include "registerbench.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QtTest>
#include <atomic>

namespace {
const QDateTime Start(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);

// A clock the test moves; the register reads it from its device thread.
struct ManualClock
{
    std::shared_ptr<std::atomic<qint64>> msecs = std::make_shared<std::atomic<qint64>>(Start.toMSecsSinceEpoch());
    FiscalMemory::Clock clock() const
    {
        return [at = msecs] { return QDateTime::fromMSecsSinceEpoch(at->load(), Qt::UTC); };
    }
    void advance(qint64 seconds) { *msecs += seconds * 1000; }
};
} // namespace

class TestFiscalMemory : public QObject
{
    Q_OBJECT
private slots:
    void shiftHours_data();
    void shiftHours();
    void numbersAcrossShifts();
    void unsentDocuments();
    void drawer_data();
    void drawer();
};

void TestFiscalMemory::shiftHours_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<qint64>("secondsOpen");
    QTest::addColumn<bool>("expired");

    QTest::newRow("just opened") << true << qint64(0) << false;
    QTest::newRow("a second short of 24 hours") << true << qint64(24 * 3600 - 1) << false;
    QTest::newRow("24 hours to the second") << true << qint64(24 * 3600) << true;
    QTest::newRow("two days") << true << qint64(48 * 3600) << true;
    QTest::newRow("closed, long ago") << false << qint64(48 * 3600) << false;
}

void TestFiscalMemory::shiftHours()
{
    QFETCH(bool, open);
    QFETCH(qint64, secondsOpen);
    QFETCH(bool, expired);

    ManualClock clock;
    FiscalMemory memory(clock.clock());
    QVERIFY(memory.openShift());
    QCOMPARE(memory.shiftOpenedAt(), Start);
    if (!open)
        QVERIFY(memory.closeShift());
    clock.advance(secondsOpen);
    QCOMPARE(memory.shiftOpen(), open);
    QCOMPARE(memory.shiftExpired(), expired);

    // A shift found open since some time is judged by the same rule.
    FiscalMemory found(clock.clock());
    found.openShiftAt(clock.clock()().addSecs(-secondsOpen));
    QCOMPARE(found.shiftExpired(), secondsOpen >= FiscalMemory::ShiftSeconds);
}

void TestFiscalMemory::numbersAcrossShifts()
{
    ManualClock clock;
    FiscalMemory memory(clock.clock(), [](int number) { return QStringLiteral("sign-%1").arg(number); });
    QVERIFY(memory.openShift());
    QVERIFY(!memory.openShift()); // one shift at a time
    QCOMPARE(memory.shiftNumber(), 1);
    QCOMPARE(memory.stamp().number, 1);
    clock.advance(60);
    const FiscalMemory::Stamp second = memory.stamp();
    QCOMPARE(second.number, 2);
    QCOMPARE(second.fiscalSign, QStringLiteral("sign-2"));
    QCOMPARE(second.at, Start.addSecs(60));
    QVERIFY(memory.closeShift());
    QVERIFY(!memory.closeShift());
    // The storage numbers documents through its life, not per shift.
    QVERIFY(memory.openShift());
    QCOMPARE(memory.shiftNumber(), 2);
    QCOMPARE(memory.stamp([](int number) { return QString::number(number * 10); }).fiscalSign, QStringLiteral("30"));
    QCOMPARE(memory.lastNumber(), 3);
    QCOMPARE(memory.lastFiscalSign(), QStringLiteral("30"));
    // A shift found open keeps the count of shifts.
    memory.closeShift();
    memory.openShiftAt(Start);
    QCOMPARE(memory.shiftNumber(), 2);

    // Without a rule of the register's own, the shared one.
    FiscalMemory plain(clock.clock());
    QCOMPARE(plain.stamp().fiscalSign, FiscalMemory::signMd5(1));
    QVERIFY(FiscalMemory::signMd5(1) != FiscalMemory::signMd5(2));
}

void TestFiscalMemory::unsentDocuments()
{
    ManualClock clock;
    FiscalMemory memory(clock.clock());
    QCOMPARE(memory.unsent(), 0);
    QVERIFY(!memory.firstUnsent().isValid());
    memory.stamp({}, false); // a document that never goes to the operator
    QCOMPARE(memory.unsent(), 0);
    clock.advance(3600);
    memory.stamp();
    clock.advance(3600);
    memory.stamp();
    QCOMPARE(memory.unsent(), 2);
    QCOMPARE(memory.firstUnsent(), Start.addSecs(3600)); // the oldest one's time
    memory.setUnsent(0, Start);
    QVERIFY(!memory.firstUnsent().isValid());
}

void TestFiscalMemory::drawer_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QList<qint64>>("moves"); // positive: in, negative: taken out
    QTest::addColumn<QList<bool>>("taken");
    QTest::addColumn<qint64>("end");

    QTest::newRow("in and out") << qint64(0) << QList<qint64>{10000, -2500} << QList<bool>{true} << qint64(7500);
    QTest::newRow("all of it") << qint64(5000) << QList<qint64>{-5000} << QList<bool>{true} << qint64(0);
    QTest::newRow("a kopeck short") << qint64(5000) << QList<qint64>{-5001} << QList<bool>{false} << qint64(5000);
    QTest::newRow("refused, then enough") << qint64(0) << QList<qint64>{-100, 300, -100} << QList<bool>{false, true} << qint64(200);
}

void TestFiscalMemory::drawer()
{
    QFETCH(qint64, start);
    QFETCH(QList<qint64>, moves);
    QFETCH(QList<bool>, taken);
    QFETCH(qint64, end);

    FiscalMemory memory;
    memory.setCash(start);
    QList<bool> answers;
    for (qint64 move : moves) {
        if (move >= 0)
            memory.addCash(move);
        else
            answers << memory.takeCash(-move);
    }
    QCOMPARE(answers, taken);
    QCOMPARE(memory.cash(), end);
}

QB_REGISTER_TEST(TestFiscalMemory)

// Each family's simulator behind its driver and the printer commands: the
// shift a sale opens, its 24 hours on the injected clock, the Z-report and
// the next shift, the document numbers through them.
class TestRegisterShift : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void shiftDay_data();
    void shiftDay();

private:
    bool start(const QString &family, const ManualClock &clock);
    QJsonObject post(const QByteArray &command, const QByteArray &body = "{}") { return m_bench->ask(printerPost(command, body)).json(); }

    std::unique_ptr<RegisterBench> m_bench;
};

void TestRegisterShift::init()
{
    testEnv().clearSettings();
    testEnv().setSetting("crm_pirit/portname", "/dev/ttyS3");
    m_bench = std::make_unique<RegisterBench>();
    m_bench->settings().crm()->setOperatorName(QStringLiteral("Петрова А.А."));
    m_bench->settings().crm()->setCodeCard(3);
}

void TestRegisterShift::cleanup()
{
    m_bench.reset();
}

bool TestRegisterShift::start(const QString &family, const ManualClock &clock)
{
    if (family == QLatin1String("atol")) {
        AtolSimulator *sim = nullptr;
        auto *crm = simulatedDriver<Atol10CRM>(std::function<void(AtolSimulator *)>([&](AtolSimulator *s) { s->setClock(clock.clock()); }), &sim);
        crm->setSettings(QStringLiteral("{\"Port\":\"USB\"}"));
        return m_bench->serve(crm);
    }
    if (family == QLatin1String("pirit")) {
        PiritSimulator *sim = nullptr;
        auto *crm = simulatedDriver<PiritCRM>(std::function<void(PiritSimulator *)>([&](PiritSimulator *s) { s->setClock(clock.clock()); }), &sim);
        crm->setCardPaymentCode(3);
        return m_bench->serve(crm);
    }
    ShtrihmSimulator *sim = nullptr;
    auto *crm = simulatedDriver<ShtrihmCRMClassic>(std::function<void(ShtrihmSimulator *)>([&](ShtrihmSimulator *s) { s->setClock(clock.clock()); }), &sim);
    crm->setCardPaymentCode(3);
    return m_bench->serve(crm);
}

void TestRegisterShift::shiftDay_data()
{
    QTest::addColumn<QString>("family");
    QTest::newRow("atol") << "atol";
    QTest::newRow("pirit") << "pirit";
    QTest::newRow("shtrihm") << "shtrihm";
}

void TestRegisterShift::shiftDay()
{
    QFETCH(QString, family);

    ManualClock clock;
    QVERIFY(start(family, clock));
    const QByteArray sale = R"({"type":1,"payment":15000,"additional":{},"messages":[],"check":{"doc_num":"77"},)"
                            R"("items":[{"description":"Хлеб","quantity":1000,"unit_price":15000,"vat":20}]})";
    auto status = [&] {
        const QJsonObject s = post("status");
        return std::pair{s.value("day_opened").toBool(), s.value("shift_exceed_24h").toBool()};
    };

    QCOMPARE(status(), std::pair(false, false));
    QJsonObject reply = post("sale", sale);
    QCOMPARE(reply.value("error").toInt(-1), 0);
    QCOMPARE(reply.value("doc_num_ccm").toString(), QStringLiteral("1"));
    QCOMPARE(status(), std::pair(true, false));

    clock.advance(24 * 3600 - 1);
    QCOMPARE(status(), std::pair(true, false));
    reply = post("sale", sale);
    QCOMPARE(reply.value("error").toInt(-1), 0);
    QCOMPARE(reply.value("doc_num_ccm").toString(), QStringLiteral("2"));

    // The shift the first sale opened is 24 hours old now: no more sales in it.
    clock.advance(1);
    QCOMPARE(status(), std::pair(true, true));
    reply = post("sale", sale);
    QVERIFY2(reply.value("error").toInt(0) != 0, qPrintable(QJsonDocument(reply).toJson()));

    QCOMPARE(post("z-report").value("error").toInt(-1), 0);
    QCOMPARE(status(), std::pair(false, false));

    // The next sale opens the next shift; the numbers go on past the report.
    clock.advance(3600);
    reply = post("sale", sale);
    QCOMPARE(reply.value("error").toInt(-1), 0);
    QCOMPARE(reply.value("doc_num_ccm").toString(), QStringLiteral("4"));
    QCOMPARE(status(), std::pair(true, false));
    clock.advance(24 * 3600);
    QCOMPARE(status(), std::pair(true, true));
}

QB_REGISTER_TEST(TestRegisterShift)
#include "tst_fiscalmemory.moc"
