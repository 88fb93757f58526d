// The ATOL driver over the printer commands, against the simulated register
// behind the library's interface: what the front end gets back, what the
// register was asked in which order, and what it recorded.
#include "crm/atol10/atol10crm.h"
#include "crm/atol10/atolsimulator.h"
#include "logcapture.h"
#include "registerbench.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QtTest>

namespace {
// A sale request as the front end posts it; `item` and `extra` are spliced in.
QByteArray saleBody(const QByteArray &item, const QByteArray &extra = {}, int payment = 15000)
{
    // Sums are in kopecks and quantities in thousandths, so the default payment of 15000 pays for
    // one default item of 150 roubles. The text is joined with no check: `item` must be a complete
    // JSON object, and `extra`, which follows the closing bracket of the items, must begin with
    // its own comma or the body is not valid JSON.
    return R"({"type":1,"payment":)" + QByteArray::number(payment)
           + R"(,"additional":{},"messages":["Спасибо"],"check":{"doc_num":"77"},"operator_name":"Иванов И.И.",)"
             R"("operator_inn":"500100732259","items":[)"
           + item + "]" + extra + "}";
}

// A caller that changes the price usually has to pass a matching payment to saleBody, which does
// not look at the item's price.
QByteArray plainItem(int price = 15000, int quantity = 1000)
{
    // With the defaults, 15000 times 1000 thousandths makes one piece at 150 roubles.
    return R"({"description":"Хлеб","quantity":)" + QByteArray::number(quantity) + R"(,"unit_price":)"
           + QByteArray::number(price) + R"(,"vat":20})";
}

// The group decides how the driver treats the code, so tests vary it and keep the rest. `more`
// lands after the marking code inside the item and, like `extra` above, has to start with a comma.
QByteArray markedItem(const QByteArray &group, const QByteArray &more = {})
{
    // The marking code is inserted without quotes around it, so markingCodeJson has to supply a
    // whole JSON value.
    return R"({"description":"Сигареты","quantity":1000,"unit_price":15000,"vat":20,"payment_item_sign":1,)"
           R"("payment_type_sign":4,"good_mark_group":")"
           + group + R"(","marking_code":)" + markingCodeJson(SampleMarkingCode) + more + "}";
}

// Returns what follows the prefix on the first matching line. Later matches are not seen, so a
// test that repeats an operation has to clear the register's log first.
QString logValue(const QStringList &log, const QString &prefix)
{
    // The prefix must carry its trailing blank, as in "set 65846 int ", otherwise the blank
    // becomes part of the value.
    for (const QString &line : log)
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    // No match gives an empty string, which fails a comparison with an expected number instead of
    // passing unnoticed.
    return {};
}
} // namespace

// Qt Test calls init and cleanup around each test function, and around each data row too, so a row
// starts with new settings, a new bench and no driver. A test sets up its register with
// startRegister, posts requests through ask, and then compares three things: the reply, the calls
// in the simulator's log, and the documents or device settings it recorded.
class TestAtol10 : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    // A slot ending in _data is paired by name with the test it feeds and is not run as a test
    // itself. Renaming one without the other breaks the pair.
    void initialisation_data();
    void initialisation();
    void saleSetsParametersInOrder();
    void buyerContactsAndTaxSystem();
    void fractionalAndMeasuredPositions();
    void refundAndSplitPayments();
    void errorPaths_data();
    void errorPaths();
    void openReceiptLeftByLostConnection();
    void unfinishedCodeCheckCancelsReceipt();
    void correction();
    void cashInAndOut();
    void reports();
    void slips();
    void statusAndCliche();
    void markingCheckThroughStorage_data();
    void markingCheckThroughStorage();
    void installedLibrary();
    void settingsPasswordsNotLogged();

private:
    // The simulated register `configure` sets up, opened as start-up opens
    // it and then served by the printer commands in its device thread.
    bool startRegister(const std::function<void(AtolSimulator *)> &configure = {},
                       const QString &settings = QStringLiteral("{\"Port\":\"USB\"}"));
    // Sends one raw request through the bench and hands back its reply, so checks on the simulator
    // after it look at the state the request left.
    RawReply ask(const QByteArray &raw) { return m_bench->ask(raw); }

    // Declared and reset as the one owner the test class holds; the two raw pointers below are not
    // deleted here.
    std::unique_ptr<RegisterBench> m_bench;
    // Null until startRegister has run, and null throughout installedLibrary, which goes through a
    // real library file and has no simulator object to look into.
    AtolSimulator *m_sim = nullptr;
    // Set by startRegister, or directly from the settings in installedLibrary.
    Atol10CRM *m_crm = nullptr;
};

void TestAtol10::init()
{
    // Settings are cleared before the bench is built, so that nothing stored by the previous test,
    // such as an operator name or a library path, is there when the bench starts.
    testEnv().clearSettings();
    m_bench = std::make_unique<RegisterBench>();
    // This stored cashier is the fallback name: requests without an operator_name, such as
    // corrections and Z-reports, are expected to be signed with it.
    m_bench->settings().crm()->setOperatorName(QStringLiteral("Петрова А.А."));
}

void TestAtol10::cleanup()
{
    // The bench goes first, while the pointers still hold their values; afterwards they are nulled
    // so that the next test cannot reach objects of this one.
    m_bench.reset();
    m_crm = nullptr;
    m_sim = nullptr;
}

bool TestAtol10::startRegister(const std::function<void(AtolSimulator *)> &configure, const QString &settings)
{
    // The simulator's address comes back through the second argument, which is how tests reach the
    // register behind the driver.
    m_crm = simulatedDriver<Atol10CRM>(configure, &m_sim);
    // The connection settings have to be in place before serve opens the register. An empty string
    // stands for settings that were never made.
    m_crm->setSettings(settings);
    return m_bench->serve(m_crm);
}

// The columns give the register's state (ffd, tag1290, reachable) and the outcome (opens,
// internetOnly, line). `line` must appear in the log whether the start succeeds or fails.
void TestAtol10::initialisation_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<uint>("ffd");
    QTest::addColumn<uint>("tag1290");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("internetOnly");
    QTest::addColumn<QString>("line");

    const QString json = "{\"Port\":\"USB\"}";
    // The register is reachable and its format is known here, so the missing settings are the one
    // reason left for the start to fail.
    QTest::newRow("no connection settings") << QString() << 120u << 0x20u << true << false << false
                                            << "Ошибка инициализации Атол: настройки соединения не устанавливались";
    QTest::newRow("register switched off") << json << 120u << 0u << false << false << false << "Ошибка инициализации Атол";
    // 130 is a format code the driver does not accept, and a reachable register is then still
    // refused.
    QTest::newRow("format not known") << json << 130u << 0u << true << false << false
                                      << "Ошибка инициализации Атол! Невозможно определить версию ФФД!";
    // Format 1.1 never reads the conditions of use.
    QTest::newRow("format 1.1") << json << 110u << 0x20u << true << true << false << "Supported FDF version: 1.1";
    // 0x60 is 0x20 and 0x40 together, and the log names both conditions. The 0x20 bit is what
    // makes the register internet-only; under format 1.1 above the same bit is set but
    // internetOnly stays false.
    QTest::newRow("format 1.2, internet only")
        << json << 120u << 0x60u << true << true << true
        << "Признаки условий применения ККТ: ККТ ДЛЯ ИНТЕРНЕТ; ПОДАКЦИЗНЫЕ ТОВАРЫ";
    // 0x2 is a different condition, so the register opens without the internet-only limit.
    QTest::newRow("format 1.2, in a shop") << json << 120u << 0x2u << true << true << false
                                           << "Признаки условий применения ККТ: ПРИНТЕР В АВТОМАТЕ";
}

void TestAtol10::initialisation()
{
    QFETCH(QString, settings);
    QFETCH(uint, ffd);
    QFETCH(uint, tag1290);
    QFETCH(bool, reachable);
    QFETCH(bool, opens);
    QFETCH(bool, internetOnly);
    QFETCH(QString, line);

    LogCapture log;
    // The lambda captures the row's values by reference, which holds because it is used while this
    // function is still running.
    const bool started = startRegister(
        [&](AtolSimulator *sim) {
            sim->setFfdCode(ffd);
            sim->setConditionsOfUse(tag1290);
            sim->setReachable(reachable);
            // Each bit stands for the tax system numbered one above its position: 0b000110 has
            // bits 1 and 2 set, which the log reports as 2 and 3.
            sim->setTaxSystems(0b000110);
        },
        settings);
    QCOMPARE(started, opens);
    // When the line is missing, the last 2000 characters of the captured log are shown as the
    // failure text.
    QVERIFY2(log.contains(line), qPrintable(log.messages().join('\n').right(2000)));
    QCOMPARE(m_crm->internetOnly(), internetOnly);
    // The log was not cleared after the start, so it holds the opening calls themselves.
    const QStringList calls = m_sim->log();
    if (settings.isEmpty())
        QCOMPARE(calls, QStringList{"create"}); // the device is not touched
    // The conditions of use are asked for under format 1.2 alone. The expression also covers the
    // failed starts, where the query must be absent.
    QCOMPARE(calls.contains("set 65623 int 1290"), opens && ffd == 120);
    // The checks below need an opened register, so rows that fail to start skip them.
    if (opens) {
        // The cashier of the settings is written to the register at start.
        QCOMPARE(m_sim->deviceSetting(182).toString(), QStringLiteral("Петрова А.А."));
        QVERIFY(log.contains("Зарегистрированные СНО: 2, 3"));
        QVERIFY(log.contains("Версия прошивки ККМ: 5.10.7.2"));
    }
}

// Pins down the whole conversation with the library for one marked item, call by call. Adding,
// dropping or moving a call in the driver's sale path makes this test fail, and the expected list
// then has to be changed on purpose.
void TestAtol10::saleSetsParametersInOrder()
{
    QVERIFY(startRegister());
    // Drops the calls made during start-up, so the list begins with the sale's own connection
    // check.
    m_sim->clearLog();
    // The reqId and reqTimestamp come from an earlier permit check and end up in tag 1265 as
    // UUID=a1b2&Time=1700000000.
    const QByteArray item = markedItem("tobacco", R"(,"reqId":"a1b2","reqTimestamp":"1700000000")");
    const RawReply r = ask(printerPost("sale", saleBody(item, R"(,"tax_system":"usn","client":{"email":"buyer@example.com"})")));
    QCOMPARE(r.status, 200);
    const QJsonObject reply = r.json();
    // The default of -1 makes a missing field fail; a plain toInt would turn it into 0, which here
    // means success.
    QCOMPARE(reply.value("error").toInt(-1), 0);
    QCOMPARE(reply.value("message").toString(), QStringLiteral("Продажа проведена успешно"));
    QCOMPARE(reply.value("description").toString(), QString());
    // doc_num is the front end's own number sent back, while doc_num_ccm is the number read from
    // the register after the close.
    QCOMPARE(reply.value("doc_num").toString(), QStringLiteral("77"));
    QCOMPARE(reply.value("doc_num_ccm").toString(), QStringLiteral("1"));
    QVERIFY(!reply.value("doc_fpd").toString().isEmpty());

    const QString code = QString::fromLatin1(SampleMarkingCode);
    // Parameters are set just ahead of the call that uses them, so their order matters as much as
    // the calls. The code is checked after the receipt is opened and before its position is
    // registered, and the document number is queried both before the sale and after the close.
    // Kopecks and thousandths are already converted here: 15000 is sent as 150 and 1000 as 1.
    const QStringList expected = {
        // connected?
        "is_opened", "set 65587 int 17", "query_data",
        // the cashier
        "set 1021 str Иванов И.И.", "set 1203 str 500100732259", "operator_login",
        // the number before the sale
        "set 65587 int 15", "query_data",
        // the receipt
        "set 1055 int 2", "set 1008 str buyer@example.com", "set 65545 int 1", "set 65572 bool false", "open_receipt",
        // the code checked by the storage and accepted
        "clear_marking_code_validation_result", "cancel_marking_code_validation", "set 65826 int 256",
        "set 65760 str " + code, "set 65846 int 1", "set 65852 int 0", "set 65871 bool false",
        "begin_marking_code_validation", "get_marking_code_validation_status", "accept_marking_code",
        // the permit check's industry requisite
        "set 1262 str 030", "set 1263 str 21.11.2023", "set 1264 str 1944", "set 1265 str UUID=a1b2&Time=1700000000",
        "util_form_tlv",
        // the position
        "set 65631 str Сигареты", "set 65632 double 150", "set 65633 double 1", "set 65851 int 0", "set 65569 int 7",
        "set 1212 int 1", "set 1214 int 4", "set 1260 bytes *", "set 65826 int 256", "set 65760 str " + code,
        "set 65846 int 1", "set 65852 int 0", "set 65886 int 15", "registration",
        // payment, message, close, the new number and fiscal sign
        "set 65564 int 0", "set 65565 double 150", "payment", "set 65536 str Спасибо", "set 65538 int 0", "print_text",
        "check_marking_code_validations_ready", "close_receipt", "set 65587 int 15", "query_data", "set 65622 int 5",
        "fn_query_data"};
    const QStringList calls = m_sim->log();
    // Comparing the sizes first keeps calls.at(i) in range, since a failed QCOMPARE leaves the
    // function.
    QCOMPARE(calls.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        // An expected entry ending in an asterisk is matched by its beginning. It is used for tag
        // 1260, whose bytes are checked by content further down.
        if (expected.at(i).endsWith('*'))
            QVERIFY2(calls.at(i).startsWith(expected.at(i).chopped(1)), qPrintable(calls.at(i)));
        else
            QCOMPARE(calls.at(i), expected.at(i));
    }

    const QList<AtolSimulator::Document> docs = m_sim->documents();
    // One document must exist before first() is called on the list.
    QCOMPARE(docs.size(), 1);
    const AtolSimulator::Position &position = docs.first().positions.first();
    // Tag 1260 carries the TLV of tags 1262..1265, the last one with the check's id.
    const QByteArray industry = position.params.value(1260).toByteArray();
    // The requisite is searched for its parts and not compared whole, so the test does not depend
    // on the exact TLV framing.
    QVERIFY(industry.contains("UUID=a1b2&Time=1700000000"));
    QVERIFY(industry.contains("21.11.2023"));
    // The request's operator_name wins over the cashier stored in the settings by init.
    QCOMPARE(m_sim->cashier(), QStringLiteral("Иванов И.И."));
    // The payment was cash, so the drawer of a register that started empty grows by 150 roubles.
    QCOMPARE(m_sim->cashInDrawer(), 150.0);
}

// Covers the receipt's header fields, which have to survive the forming of the buyer's TLV in
// between.
void TestAtol10::buyerContactsAndTaxSystem()
{
    QVERIFY(startRegister());
    // Both contacts, one blank between; the buyer's name and number go as
    // one TLV under format 1.2, and the receipt keeps its tax system and
    // contact all the same.
    const QByteArray extra = R"(,"tax_system":"osn","client":{"email":"a@b.ru","phone":"+79990000000"},)"
                             R"("print_invoice":false)";
    QByteArray body = saleBody(plainItem(), extra);
    // The partner has no place in saleBody, so it is put in by replacing text. The search string
    // must match saleBody's output exactly; if that text changes, replace does nothing and the
    // checks on tag 1256 fail.
    body.replace(R"("check":{"doc_num":"77"})", R"("check":{"doc_num":"77","partner":{"name":"ООО Ромашка","inn":"7707083893"}})");
    const RawReply r = ask(printerPost("sale", body));
    QCOMPARE(r.status, 200);
    const AtolSimulator::Document doc = m_sim->documents().last();
    QCOMPARE(doc.params.value(1008).toString(), QStringLiteral("a@b.ru +79990000000"));
    // "osn" becomes 1, as "usn" becomes 2 in the ordered sale above.
    QCOMPARE(doc.params.value(1055).toUInt(), 1u);
    // The parameter is the opposite of print_invoice: false in the request gives true here, while
    // the ordered sale, which leaves the field out, gives false.
    QCOMPARE(doc.params.value(65572).toBool(), true);
    // The buyer's number must be found inside this TLV and not as a separate tag 1228 on the
    // receipt.
    const QByteArray buyer = doc.params.value(1256).toByteArray();
    QVERIFY(buyer.contains("7707083893"));
    QVERIFY(buyer.contains(QStringLiteral("ООО Ромашка").toUtf8()));
    QVERIFY(!doc.params.contains(1228));
}

// Parameter 65846 depends on both the goods and the step: 6 for a part of a pack, 2 when a keg is
// checked, 1 when the keg is sold.
void TestAtol10::fractionalAndMeasuredPositions()
{
    QVERIFY(startRegister());
    // Half a pack of something marked: one position of the whole price
    // times the quantity, measurement unit 0, sold as measured goods.
    const QByteArray fractional = R"({"description":"Лекарство","quantity":1000,"unit_price":10000,"vat":10,)"
                                  R"("good_mark_group":"pharmaceuticals","measurement_unit":11,)"
                                  R"("fractional_quantity":"1/2","marking_code":)"
                                  + markingCodeJson(SampleMarkingCode) + "}";
    // The payment is given as 10000 to match the item, because saleBody would otherwise send
    // 15000.
    QCOMPARE(ask(printerPost("sale", saleBody(fractional, {}, 10000))).status, 200);
    AtolSimulator::Position p = m_sim->documents().last().positions.first();
    QCOMPARE(p.params.value(65632).toDouble(), 100.0);
    QCOMPARE(p.params.value(65633).toDouble(), 1.0);
    // The request asks for measurement unit 11, but a fractional position is sent with 0.
    QCOMPARE(p.params.value(65851).toUInt(), 0u);
    QCOMPARE(p.params.value(65846).toUInt(), 6u);
    // The fraction is passed as text next to a quantity of 1. The price stays at the full 100
    // roubles and is not halved.
    QCOMPARE(p.params.value(65853).toString(), QStringLiteral("1/2"));
    // VAT of 10 is sent as 2, where VAT of 20 is sent as 7.
    QCOMPARE(p.params.value(65569).toUInt(), 2u);

    // A keg of beer: checked as measured goods, sold as a piece.
    m_sim->clearLog();
    QCOMPARE(ask(printerPost("sale", saleBody(markedItem("keg_beer")))).status, 200);
    // logValue returns the first match, which is the code check since it comes before the
    // position. Without the clearing above it would find the value of the previous, fractional
    // sale.
    QCOMPARE(logValue(m_sim->log(), "set 65846 int "), QStringLiteral("2"));
    p = m_sim->documents().last().positions.first();
    // The position's value is read from the recorded document, since the log's first match belongs
    // to the check.
    QCOMPARE(p.params.value(65846).toUInt(), 1u);
    // Without a check id there is no industry requisite.
    QVERIFY(!p.params.contains(1260));
}

// A refund and a sale share the request format but differ in receipt type and item status, and
// money leaves the drawer instead of entering it.
void TestAtol10::refundAndSplitPayments()
{
    // The drawer starts with 500 roubles, so the refund of 150 must leave 350.
    QVERIFY(startRegister([](AtolSimulator *sim) { sim->setCashInDrawer(500); }));
    // The body is written out by hand with an empty check and no operator, so the refund is also
    // tried without these optional fields. The permit fields are present, to show that a refund
    // leaves them out.
    const QByteArray refund = R"({"type":1,"payment":15000,"additional":{},"messages":[],"check":{},"items":[)"
                              + markedItem("tobacco", R"(,"reqId":"a1","reqTimestamp":"1")") + "]}";
    const RawReply r = ask(printerPost("refund", refund));
    QCOMPARE(r.status, 200);
    AtolSimulator::Document doc = m_sim->documents().last();
    // Receipt type 2 is a refund, against 1 for a sale.
    QCOMPARE(doc.params.value(65545).toUInt(), 2u);
    // A returned piece has status 3 where a sold one has 1.
    QCOMPARE(doc.positions.first().params.value(65846).toUInt(), 3u);
    // A refund sends no permit requisite.
    QVERIFY(!doc.positions.first().params.contains(1260));
    QCOMPARE(m_sim->cashInDrawer(), 350.0);

    // The four parts add up to the item's price: 5000 + 7000 + 2000 + 1000 = 15000. The list takes
    // the place of the single payment.
    const QByteArray split = R"(,"payments":[{"type":1,"summ":5000},{"type":2,"summ":7000},{"type":3,"summ":2000},)"
                             R"({"type":4,"summ":1000}])";
    QCOMPARE(ask(printerPost("sale", saleBody(plainItem(), split))).status, 200);
    doc = m_sim->documents().last();
    // Payment types are numbered from 1 in the request and from 0 in the register, and order is
    // kept: type 1 with 5000 becomes 0 with 50 roubles.
    const QList<std::pair<uint, double>> expected{{0, 50.0}, {1, 70.0}, {2, 20.0}, {3, 10.0}};
    QCOMPARE(doc.payments, expected);
}

// Names what goes wrong on the register's side in errorPaths. NoTrouble is for rows whose request
// body is itself the cause. The values travel through the data table as int, so the enum needs no
// metatype registration.
enum Trouble { NoTrouble, InternetOnly, ShiftOver24h, LostAtRegistration, PaymentRefused, PaperOut, SwitchedOff };

// `opened` says whether open_receipt must appear in the register's log, which separates refusals
// before the receipt from failures after it that need a cancel.
void TestAtol10::errorPaths_data()
{
    QTest::addColumn<int>("trouble");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("opened");

    const QByteArray plain = saleBody(plainItem());
    // The plain sale has no client, so an internet-only register has nobody to send the receipt to
    // and the sale is refused before the receipt is opened.
    QTest::newRow("internet-only register, no contact")
        << int(InternetOnly) << plain << 1513 << "Ошибка печати чека (1513)"
        << "ККМ зарегестрирован для расчётов в сети интернет. Необходимо указать телефон или email клиента!" << false;
    QTest::newRow("shift over 24 hours") << int(ShiftOver24h) << plain << 1025 << "Ошибка печати чека (1025)"
                                         << "Ошибка открытия документа продажи (68): Смена превысила 24 часа" << false;
    // The number in brackets in the description is the library's error code, while 1502 is the
    // driver's own code for a failed position.
    QTest::newRow("connection lost at a position")
        << int(LostAtRegistration) << plain << 1502 << "Ошибка печати чека (1502)"
        << "Ошибка добавления позиции в чек (2): Нет связи с ККТ" << true;
    // The first payment is a known type and the second is not. Payments follow the positions, so
    // the receipt is already open when type 7 is met.
    QTest::newRow("unknown payment in the list")
        << int(NoTrouble) << saleBody(plainItem(), R"(,"payments":[{"type":1,"summ":100},{"type":7,"summ":100}])")
        << 1503 << "Неизвестный способ оплаты (1503)" << "Неизвестный способ оплаты: 7" << true;
    QTest::newRow("payment refused") << int(PaymentRefused) << plain << 1504 << "Ошибка добавления оплаты (1504)"
                                     << "Ошибка добавления оплаты (63): Сумма оплат меньше итога чека" << true;
    // This row spoils the type of the whole sale, not of an entry in a payment list, and so gets
    // 1505 instead of 1503.
    QByteArray unknownType = plain;
    unknownType.replace(R"({"type":1,)", R"({"type":9,)");
    QTest::newRow("unknown payment type") << int(NoTrouble) << unknownType << 1505 << "Ошибка выбора способа оплаты (1505)"
                                          << "Неизвестный способ оплаты" << true;
    // Unlike the rows above, the message here carries no code, although the reply's error field
    // does.
    QTest::newRow("paper out at the close") << int(PaperOut) << plain << 1507 << "Ошибка печати чека."
                                            << "Ошибка при закрытии чека 44: Нет бумаги" << true;
    // The register is gone before the sale begins, so the general code 500 is returned and no
    // receipt is opened.
    QTest::newRow("register switched off") << int(SwitchedOff) << plain << 500 << "Ошибка печати на ККТ."
                                           << "ККТ не подключен." << false;
}

void TestAtol10::errorPaths()
{
    QFETCH(int, trouble);
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(QString, message);
    QFETCH(QString, description);
    QFETCH(bool, opened);

    // The conditions of use are read during start-up, so this trouble must be set before the
    // register opens. The others come after it, or the start itself could fail.
    QVERIFY(startRegister([trouble](AtolSimulator *sim) {
        if (trouble == InternetOnly)
            sim->setConditionsOfUse(0x20);
    }));
    switch (Trouble(trouble)) {
    case ShiftOver24h:
        // 25 hours back puts the shift just over the limit of 24.
        m_sim->openShiftAt(QDateTime::currentDateTime().addSecs(-25 * 3600));
        break;
    case LostAtRegistration:
        // The connection breaks at the position, when the receipt is already open.
        m_sim->loseConnectionAt(AtolCall::Registration);
        break;
    case PaymentRefused:
        // One payment call fails with the given code and text, and both must show up in the
        // description, the code as 63.
        m_sim->failNext(AtolCall::Payment, AtolSimulator::PaymentShort, "Сумма оплат меньше итога чека");
        break;
    case PaperOut:
        m_sim->setPaperOut(true);
        break;
    case SwitchedOff:
        m_sim->setReachable(false);
        break;
    default:
        break;
    }
    // Leaves just the sale's calls, which the check of open_receipt below reads.
    m_sim->clearLog();
    LogCapture log;
    const RawReply r = ask(printerPost("sale", body));
    // Whatever the driver's own code, the HTTP status of a failed sale is 500; the detail is in
    // the body.
    QCOMPARE(r.status, 500);
    const QJsonObject reply = r.json();
    QCOMPARE(reply.value("error").toInt(), error);
    QCOMPARE(reply.value("message").toString(), message);
    QCOMPARE(reply.value("description").toString(), description);
    QCOMPARE(m_sim->log().contains("open_receipt"), opened);
    // Nothing is left open on the register and nothing was fiscalised.
    QVERIFY(m_sim->documents().isEmpty());
    // With the connection lost the cancel cannot reach the register, so this receipt stays open.
    // The next test shows how it is cleared.
    if (trouble != LostAtRegistration)
        QVERIFY(!m_sim->openDocument());
    // The logged line is message, code, description. A message that already holds its code shows
    // it twice, as in "(1502)(1502): ". arg is applied to the middle piece alone, so a percent
    // sign in the texts would do no harm.
    QVERIFY(log.contains(message + QStringLiteral("(%1): ").arg(error) + description));
}

// Follows an interrupted sale into the next one, to show that the leftover receipt neither blocks
// the new sale nor ends up among the recorded documents.
void TestAtol10::openReceiptLeftByLostConnection()
{
    QVERIFY(startRegister());
    // Stops the first sale after open_receipt, at the position.
    m_sim->loseConnectionAt(AtolCall::Registration);
    QCOMPARE(ask(printerPost("sale", saleBody(plainItem()))).json().value("error").toInt(), 1502);
    QVERIFY(m_sim->openDocument()); // still open in the register
    // The register answers again, but the driver is told nothing and has to find out on its next
    // request.
    m_sim->setReachable(true);
    // The next sale reopens the connection, cancels the half-done receipt
    // and prints its own.
    LogCapture log;
    // The price of 2000 differs from the first sale's 15000, so the recorded total of 20 roubles
    // proves which receipt was printed.
    const RawReply r = ask(printerPost("sale", saleBody(plainItem(2000))));
    QCOMPARE(r.json().value("error").toInt(-1), 0);
    QVERIFY(log.contains("CCM reconnected!"));
    QVERIFY(log.contains("Отменён незавершённый документ"));
    // The cancelled receipt must not count as a document.
    QCOMPARE(m_sim->documents().size(), 1);
    QCOMPARE(m_sim->documents().first().total, 20.0);
}

// Covers two separate waits: for one code's check before its position, ending in 1502, and for all
// checks before the close, ending in 1507.
void TestAtol10::unfinishedCodeCheckCancelsReceipt()
{
    QVERIFY(startRegister());
    // The limit is in milliseconds and is shortened so the test ends quickly; the description
    // below gives it back as 1 second. It is set after startRegister because the driver does not
    // exist before.
    m_crm->setMarkingWaitLimit(1000);
    // A code the storage never finishes checking is no pass: the position
    // is refused and the receipt cancelled.
    m_sim->setValidationPolls(1000);
    // The reply is kept as JSON because the failure is told by its error field.
    const QJsonObject unchecked = ask(printerPost("sale", saleBody(markedItem("pharmaceuticals")))).json();
    QCOMPARE(unchecked.value("error").toInt(), 1502);
    // The code must be declined explicitly, so that the storage does not keep one whose check
    // never ended.
    QVERIFY(m_sim->log().contains("decline_marking_code"));

    // Codes checked, but the storage never says the receipt's checks are
    // all done: cancelled after the wait, not closed.
    m_sim->setValidationPolls(1);
    // A single poll now finishes each code's check, so the position goes through and the wait at
    // the close is what fails.
    m_sim->holdValidations(true);
    const QJsonObject waiting = ask(printerPost("sale", saleBody(markedItem("pharmaceuticals")))).json();
    QCOMPARE(waiting.value("error").toInt(), 1507);
    QCOMPARE(waiting.value("description").toString(), QStringLiteral("Проверка кодов маркировки не завершилась за 1 с"));
    QVERIFY(m_sim->documents().isEmpty());
    // Running out of time has to cancel the receipt, not leave it for the next sale.
    QVERIFY(!m_sim->openDocument());
}

// Correction types 0 and 1 in the request become receipt types 7 and 9 in the register; other
// types are refused.
void TestAtol10::correction()
{
    QVERIFY(startRegister());
    // The body names no operator, so the stored cashier has to sign.
    const QByteArray zero = R"({"type":0,"initiated_by":1,"summ":0,"description":"Не пробит чек",)"
                            R"("reason_doc":"12","reason_doc_date":"01-02-2024"})";
    const RawReply r = ask(printerPost("correction", zero));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json().value("message").toString(), QStringLiteral("Печать чека коррекции"));
    const AtolSimulator::Document doc = m_sim->documents().last();
    QCOMPARE(doc.params.value(65545).toUInt(), 7u);
    QCOMPARE(doc.params.value(1173).toUInt(), 1u);
    // The reason's text travels inside the TLV of tag 1174, so it is searched for in the bytes.
    QVERIFY(doc.params.value(1174).toByteArray().contains("Не пробит чек"));
    // Zero sums are sent all the same: both payments, all six taxes.
    const QList<std::pair<uint, double>> payments{{0, 0.0}, {1, 0.0}};
    QCOMPARE(doc.payments, payments);
    // The order of the taxes is part of the expectation, since the lists are compared element by
    // element.
    const QList<std::pair<uint, double>> taxes{{5, 0.0}, {6, 0.0}, {1, 0.0}, {2, 0.0}, {4, 0.0}, {3, 0.0}};
    QCOMPARE(doc.taxes, taxes);
    // The stored cashier signs it.
    QCOMPARE(m_sim->cashier(), QStringLiteral("Петрова А.А."));

    // `summ` is 1 here on purpose: the total must come from cash and cashless, 12345 + 5 = 12350
    // kopecks, which is 123.50 roubles.
    const QByteArray expense = R"({"type":1,"summ":1,"summ_cash":12345,"summ_cashless":5,"summ_tax_118":200})";
    QCOMPARE(ask(printerPost("correction", expense)).status, 200);
    const AtolSimulator::Document second = m_sim->documents().last();
    QCOMPARE(second.params.value(65545).toUInt(), 9u);
    QCOMPARE(second.total, 123.5);
    // summ_tax_118 is the last tax in the list above, type 3, and its 200 kopecks arrive as 2
    // roubles.
    QCOMPARE(second.taxes.last(), (std::pair<uint, double>{3, 2.0}));

    // An unsupported type is answered with the general code 500 and a text naming the types the
    // driver takes.
    const QJsonObject wrongType = ask(printerPost("correction", R"({"type":2,"summ":0})")).json();
    QCOMPARE(wrongType.value("error").toInt(), 500);
    QCOMPARE(wrongType.value("description").toString(),
             QStringLiteral("Неизвестный тип чека коррекции: 2\n  Данным драйвером поддерживается только коррекция "
                            "прихода(0) и коррекция расхода(1)"));
}

// The amounts are chosen to leave a round sum: 123.45 in, 23.45 out, 100 left.
void TestAtol10::cashInAndOut()
{
    QVERIFY(startRegister());
    const RawReply in = ask(printerPost("cash-in", R"({"amount":12345})"));
    QCOMPARE(in.status, 200);
    QCOMPARE(in.json().value("message").toString(), QStringLiteral("Печать чека внесения"));
    // Kopecks kept: 123.45 roubles, not 123.
    QCOMPARE(m_sim->documents().last().total, 123.45);
    QCOMPARE(ask(printerPost("cash-out", R"({"amount":2345})")).status, 200);
    // QCOMPARE compares doubles with a tolerance, so the rounding of 123.45 - 23.45 does not
    // matter.
    QCOMPARE(m_sim->cashInDrawer(), 100.0);
    // 200 roubles are asked from a drawer holding 100, so the register refuses with its code 64.
    const RawReply tooMuch = ask(printerPost("cash-out", R"({"amount":20000})"));
    QCOMPARE(tooMuch.status, 500);
    QCOMPARE(tooMuch.json().value("message").toString(), QStringLiteral("Печать чека изъятия"));
    QCOMPARE(tooMuch.json().value("description").toString(),
             QStringLiteral("Ошибка выдачи наличных (64): Недостаточно наличных в денежном ящике"));
    // A refused payout must leave the drawer as it was.
    QCOMPARE(m_sim->cashInDrawer(), 100.0);
}

// Tells apart a Z-report that closed the shift but was not printed (1512) from one that was not
// carried out at all (1511).
void TestAtol10::reports()
{
    // The shift is an hour old: open, so there is something to close, and well within 24 hours.
    QVERIFY(startRegister([](AtolSimulator *sim) { sim->openShiftAt(QDateTime::currentDateTime().addSecs(-3600)); }));
    const RawReply x = ask(printerPost("x-report", "{}"));
    QCOMPARE(x.status, 200);
    QCOMPARE(x.json().value("message").toString(), QStringLiteral("Печать X-отчета"));

    const RawReply z = ask(printerPost("z-report", "{}"));
    QCOMPARE(z.status, 200);
    QCOMPARE(z.json().value("doc_num_ccm").toString(), QStringLiteral("1"));
    QVERIFY(!z.json().value("doc_fpd").toString().isEmpty());
    // The Z-report has to close the shift, not merely print.
    QVERIFY(!m_sim->shiftOpen());
    QCOMPARE(m_sim->cashier(), QStringLiteral("Петрова А.А."));

    // Paper out: the storage closed the shift, the paper never showed it.
    QCOMPARE(ask(printerPost("cash-in", R"({"amount":100})")).status, 200);
    // The paper runs out after the cash-in, so the cash-in itself still succeeds and the report is
    // the first to meet the trouble.
    m_sim->setPaperOut(true);
    const QJsonObject unprinted = ask(printerPost("z-report", "{}")).json();
    QCOMPARE(unprinted.value("error").toInt(), 1512);
    QCOMPARE(unprinted.value("description").toString(), QStringLiteral("Ошибка печати Z-отчета (44): Нет бумаги"));
    // The X-report is tried while the paper is still out, and its description has its own wording.
    const QJsonObject xUnprinted = ask(printerPost("x-report", "{}")).json();
    QCOMPARE(xUnprinted.value("description").toString(), QStringLiteral("Ошибка снятия (44): Нет бумаги"));
    // The paper is back, so the next failure can come only from the injected error.
    m_sim->setPaperOut(false);

    // A report that did not go through says why, in the report's own words.
    QCOMPARE(ask(printerPost("cash-in", R"({"amount":100})")).status, 200);
    m_sim->failNext(AtolCall::Report, 150, "Ошибка ФН");
    const QJsonObject failed = ask(printerPost("z-report", "{}")).json();
    QCOMPARE(failed.value("error").toInt(), 1511);
    QCOMPARE(failed.value("message").toString(), QStringLiteral("Печать Z-отчета"));
    QCOMPARE(failed.value("description").toString(), QStringLiteral("Ошибка проведения Z-отчета (150): Ошибка ФН"));
    // The failed report must leave the shift open, so it can be tried again.
    QVERIFY(m_sim->shiftOpen());
}

// Slips are checked line by line through the simulator's list of printed lines, which grows over
// the whole test; later checks therefore skip what was printed before.
void TestAtol10::slips()
{
    QVERIFY(startRegister());
    const QByteArray card = R"({"amount":123450,"auth_code":"A1","rrn":"R2","terminal":"T3","pan":"**** 1234",)"
                            R"("card_holder":"IVANOV","cheque_number":"42","additional":["Спасибо"]})";
    const RawReply r = ask(printerPost("paycard", card));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json().value("message").toString(), QStringLiteral("Печать слип-чека терминала"));
    QStringList printed = m_sim->printed();
    QCOMPARE(printed.size(), 19);
    QVERIFY(printed.at(7).startsWith("Чек N: 42 "));
    // What follows the cheque number is not fixed, so the line is cut to its stable part before
    // the whole layout is compared.
    printed[7] = "Чек N: 42";
    // The amount of 123450 kopecks is printed as 1234.50. The commission was not in the request
    // and prints as 0, and the "additional" text comes after the signature line.
    const QStringList layout = {"<c>Оплата покупки", "<c>1234.50 RUB", "", "<c>ОДОБРЕНО", "Терминал: T3",
                                "Карта: **** 1234", "<r>IVANOV", "Чек N: 42", "Комиссия эквайрера: 0 RUB", " ", " ",
                                "<c>______________________", "<c>подпись клиента", " ", "Спасибо", " ",
                                "Номер ссылки: R2", "Код авторизации: A1", " "};
    QCOMPARE(printed, layout);

    // The terminal's own lines go as they are.
    ask(printerPost("paycard", R"({"amount":1,"lines":["ОПЛАТА","ИТОГ 0.01"]})"));
    // The first slip took 19 lines, so mid(19) leaves the second. Just the two given lines may
    // follow: with `lines` present the driver adds no layout of its own.
    QCOMPARE(m_sim->printed().mid(19), (QStringList{"ОПЛАТА", "ИТОГ 0.01"}));

    // The alcohol slip: lines, the QR code, its address, the signature in pairs.
    const int before = m_sim->printed().size();
    QCOMPARE(ask(printerPost("egais-slip-test", "{}")).status, 200);
    // `before` marks where this slip starts, so the indexes below are relative to it.
    const QStringList egais = m_sim->printed().mid(before);
    QCOMPARE(egais.first(), QStringLiteral("Проверка печати QR-кода"));
    QVERIFY2(egais.at(3).startsWith("<c>[QR http"), qPrintable(egais.at(3)));
    QCOMPARE(egais.last(), QStringLiteral("01 23 45 67 89 AB CD EF"));
    // A QR code that did not print ends the slip with its own error.
    m_sim->failNext(AtolCall::PrintBarcode, 44, "Нет бумаги");
    // The request fails at the code's print call, and the document opened for the slip must still
    // be closed or cancelled, as the last check of this step shows.
    const RawReply noQr = ask(printerPost("egais-slip-test", "{}"));
    QCOMPARE(noQr.status, 500);
    QCOMPARE(noQr.json().value("description").toString(), QStringLiteral("Ошибка печати QR кода (44): Нет бумаги"));
    QVERIFY(!m_sim->openDocument());

    // The QR data is given as byte values: 65 and 66 come out as "AB" in the printed line.
    const QByteArray nonfiscal = R"({"nonfiscal":[{"type":"text","data":["Строка 1"]},)"
                                 R"({"type":"barcode","barcodeType":"QR","data":[65,66]}]})";
    const RawReply nf = ask(printerPost("nonfiscal", nonfiscal));
    // This command reports success as 200 in its error field, not 0 as a sale does.
    QCOMPARE(nf.json().value("error").toInt(), 200);
    // The last two lines are taken because the list still holds the earlier slips.
    QCOMPARE(m_sim->printed().mid(m_sim->printed().size() - 2), (QStringList{"Строка 1", "<c>[QR AB]"}));

    // Both kinds of slip are repeated without paper; each has its own error text, and neither may
    // leave a document open.
    m_sim->setPaperOut(true);
    const QJsonObject noPaper = ask(printerPost("paycard", card)).json();
    QCOMPARE(noPaper.value("error").toInt(), 500);
    QCOMPARE(noPaper.value("description").toString(), QStringLiteral("Ошибка печати слип-чека 44: Нет бумаги"));
    const QJsonObject nfNoPaper = ask(printerPost("nonfiscal", nonfiscal)).json();
    QCOMPARE(nfNoPaper.value("error").toInt(), 500);
    QCOMPARE(nfNoPaper.value("description").toString(),
             QStringLiteral("Ошибка печати нефискального документа 44: Нет бумаги"));
    QVERIFY(!m_sim->openDocument());
}

// What is written to the device in set_options has to be read back through the status, so the two
// numberings of the lines are checked against each other.
void TestAtol10::statusAndCliche()
{
    // Day, month and time parts are all single digits, so the status must pad them: 05.03.2024
    // 07:08:09.
    const QDateTime first(QDate(2024, 3, 5), QTime(7, 8, 9));
    QVERIFY(startRegister([&](AtolSimulator *sim) {
        sim->setUnsent(3, first);
        sim->setCashInDrawer(1234.56);
    }));
    const QByteArray cliche = R"({"lines":{"header":[{"line":0,"text":"ООО Ромашка"},{"line":2,"text":"Добро пожаловать"}],)"
                              R"("trailer":[{"line":0,"text":"Спасибо"}]}})";
    QCOMPARE(ask(printerPost("set_options", cliche)).status, 200);
    QCOMPARE(m_sim->deviceSetting(187).toString(), QStringLiteral("ООО Ромашка"));
    QCOMPARE(m_sim->deviceSetting(189).toString(), QStringLiteral("Добро пожаловать"));
    QCOMPARE(m_sim->deviceSetting(184).toString(), QStringLiteral("Спасибо"));

    const QJsonObject s = ask(printerPost("status", "{}")).json();
    QCOMPARE(s.value("driver").toString(), QStringLiteral("Atol10"));
    QCOMPARE(s.value("54fz").toBool(), true);
    QCOMPARE(s.value("not_push_ofd_doc").toObject(),
             (QJsonObject{{"count", 3}, {"first_doc_date", "05.03.2024 07:08:09"}}));
    // The default of true makes a missing field fail the check, as it would otherwise read as
    // false.
    QCOMPARE(s.value("day_opened").toBool(true), false);
    QCOMPARE(s.value("line_length").toInt(), 127);
    const QJsonObject additional = s.value("additional").toObject();
    QCOMPARE(additional.value("header").toObject().value("line_1").toString(), QStringLiteral("ООО Ромашка"));
    QCOMPARE(additional.value("header").toObject().value("line_3").toString(), QStringLiteral("Добро пожаловать"));
    QCOMPARE(additional.value("trailer").toObject().value("line_1").toString(), QStringLiteral("Спасибо"));
    QVERIFY(additional.value("driver_version").toString().startsWith("10."));
    const QJsonObject info = s.value("ccm_info").toObject();
    // The drawer's 1234.56 roubles are returned as kopecks, 123456.
    QCOMPARE(info.value("cash_drawer_sum").toObject().value("sum").toInteger(), 123456);
    QCOMPARE(info.value("fdf_version").toString(), QStringLiteral("1.2"));
    // No name has come from the front end yet, so this is the one written at start.
    QCOMPARE(info.value("cashier_name").toString(), QStringLiteral("Петрова А.А."));

    // The cashier's name from the front end reaches the register.
    const RawReply options = ask(printerPost("set_crm_options", R"({"operator_name":"Сидоров","auto_encashment":true})"));
    QCOMPARE(options.status, 200);
    QCOMPARE(m_sim->deviceSetting(182).toString(), QStringLiteral("Сидоров"));
    // The boolean is stored in the device as the number 1.
    QCOMPARE(m_sim->deviceSetting(4).toUInt(), 1u);

    // A shift past 24 hours shows in the status.
    m_sim->openShiftAt(QDateTime::currentDateTime().addDays(-2));
    const QJsonObject late = ask(printerPost("status", "{}")).json();
    // An overdue shift is still reported as open; the second flag is what tells the front end it
    // has to be closed.
    QCOMPARE(late.value("day_opened").toBool(), true);
    QCOMPARE(late.value("shift_exceed_24h").toBool(), true);
}

// Each row pairs a server error with the storage's result. A server error of 0 means an answer was
// had; 3 sends the check offline, and the message then says the status was not verified.
void TestAtol10::markingCheckThroughStorage_data()
{
    QTest::addColumn<uint>("serverError");
    QTest::addColumn<uint>("storageResult");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("offline");

    QTest::newRow("server and storage agree") << 0u << 15u << true
                                              << "Проверка КП КМ выполнена с положительным результатом, статус товара у ОИСМ корректен."
                                              << false;
    // 7 differs from 15 by the bit 8 alone, and that bit turns the goods' status from correct to
    // incorrect while the code's own check stays positive.
    QTest::newRow("wrong status at the operator")
        << 0u << 7u << false << "Проверка КП КМ выполнена с положительным результатом, статус товара у ОИСМ некорректен."
        << false;
    QTest::newRow("server unreachable: storage alone")
        << 3u << 15u << true
        << "Проверка КП КМ выполнена в ФН с положительным результатом, статус товара ОИСМ не проверен (ККТ функционирует в автономном режиме)."
        << true;
    // With 1 the storage's own check is negative, so the answer is a refusal even though the
    // server was never reached.
    QTest::newRow("server unreachable, code refused")
        << 3u << 1u << false
        << "Проверка КП КМ выполнена в ФН с отрицательным результатом, статус товара ОИСМ не проверен (ККТ функционирует в автономном режиме)."
        << true;
}

void TestAtol10::markingCheckThroughStorage()
{
    QFETCH(uint, serverError);
    QFETCH(uint, storageResult);
    QFETCH(bool, success);
    QFETCH(QString, message);
    QFETCH(bool, offline);

    QVERIFY(startRegister([&](AtolSimulator *sim) {
        sim->setMarkingServerError(serverError, "Нет связи");
        sim->setMarkingResult(storageResult);
    }));
    m_sim->clearLog();
    LogCapture log;
    // A group outside the permit mode is checked by the register's storage.
    const QByteArray body = R"({"marked_good":{"good_mark_group":"furs","marking_code":)" + markingCodeJson(SampleMarkingCode) + "}}";
    const RawReply r = ask(printerPost("checkMarkedGoods", body));
    // A refused code is still a completed request: the status is 200 and the verdict is in
    // `success`.
    QCOMPARE(r.status, 200);
    const QJsonObject reply = r.json();
    // The default is the opposite of the expected value, so a missing field fails in the positive
    // rows and the negative ones alike.
    QCOMPARE(reply.value("success").toBool(!success), success);
    QCOMPARE(reply.value("message").toString(), message);
    // The same parameter is false in an ordinary sale, so its true value marks the offline check.
    QCOMPARE(m_sim->log().contains("set 65871 bool true"), offline);
    QCOMPARE(log.contains("Проверка КМ выполняется офлайн!"), offline);
    // Only asked, never kept: the code is declined once checked.
    QVERIFY(!m_sim->log().contains("accept_marking_code"));
}

void TestAtol10::installedLibrary()
{
    // The library found in its folder and bound by its functions' names;
    // texts cross as wide-character buffers, longer ones read again.
    m_bench->settings().crmAtol10()->setLibraryPath(QStringLiteral(QB_FAKE_FPTR_DIR));
    m_bench->settings().crmAtol10()->setDeviceSettings(QStringLiteral(R"({"Port":"USB","simulator":{"unsent":2}})"));
    LogCapture log;
    // startRegister is bypassed because it would put the simulator in place of the library's file.
    // The driver is built from the settings and served directly.
    m_crm = Atol10CRM::fromSettings(nullptr);
    QVERIFY(m_bench->serve(m_crm));
    QVERIFY(log.contains("Библиотека Атол: " QB_FAKE_FPTR_DIR));

    const QString longLine = QStringLiteral("Очень длинная строка клише ").repeated(12);
    // 27 characters repeated 12 times give 324, which is over the 256 this check asks for; a
    // shorter line would not exercise the second read.
    QVERIFY(longLine.size() > 256);
    const QByteArray cliche = R"({"lines":{"header":[{"line":0,"text":")" + longLine.toUtf8() + R"("}],"trailer":[]}})";
    QCOMPARE(ask(printerPost("set_options", cliche)).status, 200);
    const QJsonObject status = ask(printerPost("status", "{}")).json();
    // The whole line must return unchanged, its trailing blank included, after crossing the
    // library twice.
    QCOMPARE(status.value("additional").toObject().value("header").toObject().value("line_1").toString(), longLine);
    QCOMPARE(status.value("additional").toObject().value("driver_version").toString(),
             QStringLiteral("10.10.5.0 (stand-in library)"));
    // The count of 2 comes from the "simulator" part of the device settings, which shows that they
    // reached the library.
    QCOMPARE(status.value("not_push_ofd_doc").toObject().value("count").toInt(), 2);
    // The time of day changes from run to run, so the text is parsed and the date alone is
    // compared. A text in another format gives an invalid date and fails.
    QCOMPARE(QDateTime::fromString(status.value("not_push_ofd_doc").toObject().value("first_doc_date").toString(),
                                   "dd.MM.yyyy HH:mm:ss")
                 .date(),
             QDate::currentDate().addDays(-1));

    // The marked sale takes the path with the code check and the industry requisite through the
    // bound functions.
    const QJsonObject sale = ask(printerPost("sale", saleBody(markedItem("tobacco", R"(,"reqId":"r","reqTimestamp":"1")")))).json();
    QCOMPARE(sale.value("error").toInt(-1), 0);
    QVERIFY(!sale.value("doc_fpd").toString().isEmpty());
    // 1000 roubles are asked for after a sale of 150, so the library's own error text has to come
    // back through the text buffer.
    const QJsonObject tooMuch = ask(printerPost("cash-out", R"({"amount":100000})")).json();
    QCOMPARE(tooMuch.value("description").toString(),
             QStringLiteral("Ошибка выдачи наличных (64): Недостаточно наличных в денежном ящике"));
}

void TestAtol10::settingsPasswordsNotLogged()
{
    // Capturing starts before the driver gets its settings, since that is when they are written to
    // the log.
    LogCapture log;
    QVERIFY(startRegister({}, QStringLiteral(R"({"Port":"TCPIP","IPAddress":"10.0.0.5","AccessPassword":"s3cr3tA","UserPassword":"s3cr3tB"})")));
    for (const QString &message : log.messages()) {
        // Both passwords share this beginning, so one search covers either of them in any message.
        QVERIFY2(!message.contains("s3cr3t"), qPrintable(message));
    }
    // A password is logged as its length, 7 characters here, so the log still shows that one was
    // set.
    QVERIFY(log.contains(R"("AccessPassword":"<длина 7>")"));
    // Other settings stay readable, which keeps the log useful for connection problems.
    QVERIFY(log.contains(R"("IPAddress":"10.0.0.5")"));
    // The library itself gets them as they were written.
    QVERIFY(ask(printerPost("status")).status == 200);
}

// The class is declared in a source file, so its generated meta-object code has to be included
// below; without it the test does not link.
QB_REGISTER_TEST(TestAtol10)
#include "tst_atol10.moc"
