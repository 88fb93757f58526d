// The Shtrih-M driver over the printer commands, against the simulated
// register behind the classic driver's interface: what the front end gets
// back, what the register was told, and the operator password kept out of
// the log.
#include "crm/crmhandler.h"
#include "crm/shtrihm/shtrihmcrmclassic.h"
#include "crm/shtrihm/shtrihmsimulator.h"
#include "logcapture.h"
#include "registerbench.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QtTest>

using P = ShtrihmProp;

namespace {
// Puts the JSON together as text. Whatever is passed as extra follows the items list, so it must
// begin with a comma. The number 77 is given in the body, which keeps the numbering sequence out
// of these tests.
QByteArray saleBody(const QByteArray &item, const QByteArray &extra = {}, int payment = 15000, int type = 1)
{
    return R"({"type":)" + QByteArray::number(type) + R"(,"payment":)" + QByteArray::number(payment)
           + R"(,"additional":{},"messages":[],"check":{"doc_num":"77"},"items":[)" + item + "]" + extra + "}";
}

// Two units at 7500 make 15000, the default payment of saleBody. As there, more must begin with a
// comma.
QByteArray plainItem(const QByteArray &more = {})
{
    return R"({"description":"Хлеб","quantity":2000,"unit_price":7500,"vat":20)" + more + "}";
}

// One unit at 15000, again equal to the default payment. It carries both the GTIN with the serial
// and the full marking code, so the same item serves the older and the newer document format.
QByteArray markedItem(const QByteArray &group, const QByteArray &more = {})
{
    return R"({"description":"Сигареты","quantity":1000,"unit_price":15000,"vat":20,"payment_item_sign":1,)"
           R"("payment_type_sign":4,"good_mark_group":")"
           + group + R"(","good_mark_gtin":"4601234567890","good_mark_serial":"JgXJ5.T","marking_code":)"
           + markingCodeJson(SampleMarkingCode) + more + "}";
}
} // namespace

// Each test gets a bench from init and then starts its own register, because most of them need the
// simulator set up before the driver connects. Requests go in through ask, and what the register
// was told is read from m_sim.
class TestShtrihm : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void initialisation_data();
    void initialisation();
    void markedSale();
    void olderFormatAndRefund();
    void payments();
    void errorPaths_data();
    void errorPaths();
    void reportsCashCorrection();
    void operatorPassword();
    void statusAndCliche();
    void slips();
    void markingCheck_data();
    void markingCheck();
    void passwordNeverLogged();
    void installedLibrary();
    void leanerLibrary();

private:
    // The function passed in sets up the simulator before the driver is started on it.
    bool startRegister(const std::function<void(ShtrihmSimulator *)> &configure = {});
    RawReply ask(const QByteArray &raw) { return m_bench->ask(raw); }

    std::unique_ptr<RegisterBench> m_bench;
    // Not owned here, like m_crm below. It stays null in the tests that load a library, so those
    // can look at replies and the log but not at the simulator.
    ShtrihmSimulator *m_sim = nullptr;
    ShtrihmCRMClassic *m_crm = nullptr;
};

// The operator's name and the card code are set before a driver exists, because the driver takes
// them up when it is started.
void TestShtrihm::init()
{
    testEnv().clearSettings();
    m_bench = std::make_unique<RegisterBench>();
    m_bench->settings().crm()->setOperatorName(QStringLiteral("Петрова А.А."));
    // Code 3 is why card payments are expected in Summ3 in the tests below.
    m_bench->settings().crm()->setCodeCard(3);
}

// The pointers are cleared after the bench is gone, so that a test which forgets startRegister
// does not use those of the one before.
void TestShtrihm::cleanup()
{
    m_bench.reset();
    m_crm = nullptr;
    m_sim = nullptr;
}

// Makes the driver on a simulator, gives it the card code and lets the bench serve it. The result
// tells whether the register could be opened.
bool TestShtrihm::startRegister(const std::function<void(ShtrihmSimulator *)> &configure)
{
    m_crm = simulatedDriver<ShtrihmCRMClassic>(configure, &m_sim);
    // The code is copied at this moment. A test that wants another one has to change the setting
    // before it calls startRegister, as errorPaths does.
    m_crm->setCardPaymentCode(m_bench->settings().crm()->codeCard());
    return m_bench->serve(m_crm);
}

// The driver tries the register's USB network first and then searches the local one. The rows stop
// that search at the first step, at the second, and nowhere.
void TestShtrihm::initialisation_data()
{
    QTest::addColumn<bool>("rndis");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("line");

    // The register can be reached both ways in this row, and the USB address is expected, so that
    // way goes first.
    QTest::newRow("on its USB network") << true << true << true << "Printer connected: tcp://192.168.137.111:7778?timeout=3000&bytetimeout=1500&protocol=v1";
    QTest::newRow("found on the local network") << false << true << true << "Printer connected: tcp://192.168.1.50:7778";
    QTest::newRow("nowhere") << false << false << false << "Не удалось подключиться к Штрих-М с поиском в локальной сети";
}

// Starts the driver on a simulator that can be reached as the row says, then looks at the log and
// at the tables the start has filled in.
void TestShtrihm::initialisation()
{
    QFETCH(bool, rndis);
    QFETCH(bool, reachable);
    QFETCH(bool, opens);
    QFETCH(QString, line);

    // Switched on before the start, since the register's tables are written while the driver is
    // being initialised.
    m_bench->settings().crm()->setAutoEncashment(true);
    LogCapture log;
    QCOMPARE(startRegister([&](ShtrihmSimulator *sim) {
                 sim->setRndisReachable(rndis);
                 sim->setReachable(reachable);
                 // Bits 0 and 1 are set, which the log line further down lists as systems 1 and 2.
                 sim->setTaxSystems(0b000011);
             }),
             opens);
    // When the line is missing, the end of the log is printed to show what the driver did instead.
    QVERIFY2(log.contains(line), qPrintable(log.messages().join('\n').right(2000)));
    // The failed attempt on the USB network is logged even when the local search then finds the
    // register, and not logged when it was not needed.
    QCOMPARE(log.contains("Не удалось подключиться к Штрих-М с использованием RNDIS"), !rndis);
    if (opens) {
        // The name is written into two rows of the table, 1 and 30, and both are checked.
        QCOMPARE(m_sim->table(2, 1, 2).toString(), QStringLiteral("Петрова А.А."));
        QCOMPARE(m_sim->table(2, 30, 2).toString(), QStringLiteral("Петрова А.А."));
        QCOMPARE(m_sim->table(1, 1, 2).toInt(), 1);
        QVERIFY(log.contains("Зарегистрированные СНО: (1, 2)"));
    }
}

// One sale with nearly every option set, followed from the JSON to the register's properties, and
// then the order of the calls for its marking code.
void TestShtrihm::markedSale()
{
    // Set before the start so that the driver finds the newer format on the register. The full
    // marking code and the units are sent because of it.
    QVERIFY(startRegister([](ShtrihmSimulator *sim) { sim->setTable(17, 1, 17, 4); }));
    // Drops the calls made during the start, so that the positions compared at the end belong to
    // this sale.
    m_sim->clearLog();
    const QByteArray item = markedItem("tobacco", R"(,"reqId":"a1b2","reqTimestamp":"1700000000","measurement_unit":0)");
    // The client has both an e-mail and a phone, to show which of them is used. 98 is the largest
    // trunc_discount tried here that still goes to the register; the payments test shows 99 being
    // left out.
    const QByteArray extra = R"(,"tax_system":"usn","trunc_discount":98,"operator_inn":"500100732259","print_invoice":false,)"
                             R"("client":{"email":"a@b.ru","phone":"+79990000000"})";
    const RawReply r = ask(printerPost("sale", saleBody(item, extra)));
    QCOMPARE(r.status, 200);
    const QJsonObject reply = r.json();
    QCOMPARE(reply.value("error").toInt(-1), 0);
    QCOMPARE(reply.value("message").toString(), QStringLiteral("Печать чека продажи"));
    QCOMPARE(reply.value("description").toString(), QStringLiteral("Продажа проведена успешно"));
    // The simulator is new, so this is its first document. It is not the 77 from the request,
    // which is the shop's own number.
    QCOMPARE(reply.value("doc_num_ccm").toString(), QStringLiteral("1"));
    QVERIFY(!reply.value("doc_fpd").toString().isEmpty());

    const ShtrihmSimulator::Document doc = m_sim->documents().last();
    QCOMPARE(doc.checkType, 1);
    const ShtrihmSimulator::Position p = doc.positions.first();
    QCOMPARE(p.props.value(P::Price).toLongLong(), 15000);
    // The request's rate of 20 becomes tax group 1.
    QCOMPARE(p.props.value(P::Tax1).toInt(), 1);
    QCOMPARE(p.props.value(P::MeasureUnit).toInt(), 0); // format setting 4: units go with positions
    QCOMPARE(p.markingCode, SampleMarkingCode);
    // reqId and reqTimestamp from the item are joined into one string and sent along with the
    // position.
    QVERIFY(p.industryTlv.contains("UUID=a1b2&Time=1700000000"));
    QVERIFY(p.industryTlv.contains("21.11.2023"));
    // The e-mail only, the paper receipt switched off, the cashier's number.
    QCOMPARE(doc.contact, QStringLiteral("a@b.ru"));
    // Switching off the paper is done through a register table, so it is looked up there and not
    // in the document.
    QCOMPARE(m_sim->table(17, 1, 7).toInt(), 1);
    QCOMPARE(doc.cashierInn, QStringLiteral("500100732259"));
    QCOMPARE(doc.closing.value(P::Summ1).toLongLong(), 15000);
    QCOMPARE(doc.closing.value(P::RoundingSumm).toInt(), 98);
    // "usn" from the request arrives as 2.
    QCOMPARE(doc.closing.value(P::TaxType).toInt(), 2);

    // The code is checked and accepted before it goes with its position.
    const QStringList calls = m_sim->log();
    // The log keeps the calls in the order they were made, so comparing positions shows what came
    // first: the position, then the check, the acceptance directly after it, and then the sending
    // of the code.
    const qsizetype check = calls.indexOf("FNCheckItemBarcode2");
    QVERIFY(check > calls.indexOf("FNOperation"));
    // The odd spelling is the method's name in the log, and correcting it here would break the
    // comparison.
    QCOMPARE(calls.at(check + 1), QStringLiteral("FNAcceptMakringCode"));
    QVERIFY(calls.indexOf("FNSendItemBarcode") > check);
    QVERIFY(calls.contains("Set_ItemStatus 1"));
}

// The same marked item on a register with an older format, and then a refund, with the cash in the
// drawer followed through both.
void TestShtrihm::olderFormatAndRefund()
{
    QVERIFY(startRegister([](ShtrihmSimulator *sim) {
        sim->setFfdCode(3);
        // The refund pays out cash, so the drawer is given some to begin with.
        sim->setCashInDrawer(100000);
    }));
    QCOMPARE(ask(printerPost("sale", saleBody(markedItem("shoes")))).json().value("error").toInt(-1), 0);
    ShtrihmSimulator::Position p = m_sim->documents().last().positions.first();
    // In this format the mark goes out as a product code. The full marking code stays empty and
    // the check of it is not called.
    QCOMPARE(p.productCode, QStringLiteral("444d042f4ef3b2d24a67584a352e54"));
    QVERIFY(p.markingCode.isEmpty());
    QVERIFY(!m_sim->log().contains("FNCheckItemBarcode2"));
    QVERIFY(!m_sim->log().contains("Set_MeasureUnit 0")); // format setting 2: no units

    // The check object is left empty here: unlike the sale, the refund brings no number with it.
    const QByteArray refund = R"({"type":1,"payment":15000,"additional":{},"messages":[],"check":{},"items":[)" + plainItem() + "]}";
    QCOMPARE(ask(printerPost("refund", refund)).json().value("error").toInt(-1), 0);
    QCOMPARE(m_sim->documents().last().checkType, 2);
    // The sale puts 15000 into the drawer and the refund takes the same sum out, so the amount
    // ends where it began.
    QCOMPARE(m_sim->cashInDrawer(), 100000 + 15000 - 15000);
}

// Shows which closing sum each kind of payment ends up in, first from a list and then from a
// single payment.
void TestShtrihm::payments()
{
    QVERIFY(startRegister());
    // A later element of the same type replaces the earlier sum; card on Summ3.
    const QByteArray list = R"(,"payments":[{"type":1,"summ":5000},{"type":1,"summ":6000},{"type":2,"summ":7000},)"
                            R"({"type":3,"summ":1000},{"type":4,"summ":1000}])";
    // The single payment of 15000 is in the body as well, but the list takes its place: Summ1 is
    // 6000. The sums that count are 6000 + 7000 + 1000 + 1000 = 15000, the price of the item.
    QCOMPARE(ask(printerPost("sale", saleBody(plainItem(), list))).json().value("error").toInt(-1), 0);
    ShtrihmSimulator::Document doc = m_sim->documents().last();
    QCOMPARE(doc.closing.value(P::Summ1).toLongLong(), 6000);
    QCOMPARE(doc.closing.value(P::Summ3).toLongLong(), 7000);
    // Summ2 belongs to a card code that is not set here, so it must stay at 0.
    QCOMPARE(doc.closing.value(P::Summ2).toLongLong(), 0);
    // Types 3 and 4 go to Summ14 and Summ15.
    QCOMPARE(doc.closing.value(P::Summ14).toLongLong(), 1000);
    QCOMPARE(doc.closing.value(P::Summ15).toLongLong(), 1000);

    // A single card payment with prepayment; 99 kopecks is no rounding.
    QCOMPARE(ask(printerPost("sale", saleBody(plainItem(), R"(,"prepayment":500,"trunc_discount":99)", 14500, 2)))
                 .json()
                 .value("error")
                 .toInt(-1),
             0);
    doc = m_sim->documents().last();
    QCOMPARE(doc.closing.value(P::Summ3).toLongLong(), 14500);
    QCOMPARE(doc.closing.value(P::Summ14).toLongLong(), 500);
    // The property must not be set at all; a rounding of 0 would fail this as well.
    QVERIFY(!doc.closing.contains(P::RoundingSumm));
}

// What goes wrong in a row. The data table holds it as an int, which spares registering the enum
// with Qt's meta types, and errorPaths turns it back.
enum Trouble { NoTrouble, BadCardCode, PostLine, PreLine, Position, Contact, PaperOut, Marking };

// One row for each place where a sale can stop, with the code and text the front end receives.
// Where the driver itself refuses, the register's last result is still added, hence "0: Ошибок
// нет".
void TestShtrihm::errorPaths_data()
{
    QTest::addColumn<int>("trouble");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("description");

    const QString sale = "Печать чека продажи";
    QTest::newRow("card code 5, single payment") << int(BadCardCode) << saleBody(plainItem(), {}, 15000, 2) << 1209 << sale
                                                 << "Неизвестный способ оплаты (5) 0: Ошибок нет";
    // The same wrong card code as in the row above, but a payment list is checked elsewhere and
    // has its own error code and text.
    QTest::newRow("card code 5, payment list") << int(BadCardCode)
                                               << saleBody(plainItem(), R"(,"payments":[{"type":2,"summ":15000}])") << 1222
                                               << sale << "Некорректно задан код оплаты безналичными (5 из 2..4)";
    QTest::newRow("unknown payment type") << int(NoTrouble) << saleBody(plainItem(), {}, 15000, 9) << 1210 << sale
                                          << "Неизвестный способ оплаты (9) 0: Ошибок нет";
    QTest::newRow("unknown type in the list") << int(NoTrouble) << saleBody(plainItem(), R"(,"payments":[{"type":8,"summ":1}])")
                                              << 1220 << sale << "Неизвестный тип оплаты (8) 0: Ошибок нет";
    QTest::newRow("post line") << int(PostLine) << saleBody(plainItem(R"(,"post_line":"после")")) << 1207 << sale
                               << "Ошибка печати строки после позиции 107: Нет бумаги";
    QTest::newRow("position") << int(Position) << saleBody(plainItem()) << 1226 << sale
                              << "Ошибка добавления позиции 51: Неверный параметр";
    // The client has a phone and no e-mail, so the phone is the contact that gets sent, and its
    // sending fails.
    QTest::newRow("contact") << int(Contact) << saleBody(plainItem(), R"(,"client":{"phone":"+7999"})") << 1203 << sale
                             << "Ошибка передачи контакта клиента для ОФД 51: Неверный контакт";
    QTest::newRow("paper out at the close") << int(PaperOut) << saleBody(plainItem()) << 1231 << sale
                                            << "Ошибка закрытия чека 107: Нет бумаги";
    // Marking errors come with a message of their own in place of the usual one for a sale.
    QTest::newRow("marking code refused") << int(Marking) << saleBody(markedItem("shoes")) << 1551
                                          << "Ошибка маркировки товара 205!" << "Ошибка 205: Код маркировки не проверен";
}

// Sets up one fault, makes a sale and compares the reply, the log line and the state of the
// register after it.
void TestShtrihm::errorPaths()
{
    QFETCH(int, trouble);
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(QString, message);
    QFETCH(QString, description);

    // Has to come before startRegister, which copies the code into the driver.
    if (trouble == BadCardCode)
        m_bench->settings().crm()->setCodeCard(5);
    // The faults below are set after the start. A failure set earlier could be used up by the
    // driver's own calls while it connects.
    QVERIFY(startRegister());
    switch (Trouble(trouble)) {
    // failNext applies to the next call of that method, here the line printed after the position.
    case PostLine:
        m_sim->failNext(ShtrihmMethod::PrintString, ShtrihmSimulator::PaperOut, "Нет бумаги");
        break;
    case Position:
        m_sim->failNext(ShtrihmMethod::FNOperation, ShtrihmSimulator::BadParameter, "Неверный параметр");
        break;
    case Contact:
        m_sim->failNext(ShtrihmMethod::FNSendCustomerEmail, ShtrihmSimulator::BadParameter, "Неверный контакт");
        break;
    case PaperOut:
        // The close fails, and the status after it shows the receipt open.
        m_sim->setPaperOut(true);
        break;
    case Marking:
        // The reply is expected to carry the register's text for 205, "Код маркировки не
        // проверен", and not the one given here.
        m_sim->failNext(ShtrihmMethod::FNAcceptMakringCode, ShtrihmSimulator::MarkingNotChecked, "Не принят");
        break;
    // Nothing to arm for the rows where the driver itself refuses the payment.
    default:
        break;
    }
    LogCapture log;
    const RawReply r = ask(printerPost("sale", body));
    QCOMPARE(r.status, 500);
    const QJsonObject reply = r.json();
    QCOMPARE(reply.value("error").toInt(), error);
    QCOMPARE(reply.value("message").toString(), message);
    QCOMPARE(reply.value("description").toString(), description);
    // The log line is put together from the same parts as the reply: message, error code in
    // brackets, description.
    QVERIFY(log.contains(message + QStringLiteral("(%1): ").arg(error) + description));
    // A failed sale leaves nothing behind. No document is registered and, as the next line checks,
    // none is left open to block the next receipt.
    QVERIFY(m_sim->documents().isEmpty());
    QVERIFY(!m_sim->openDocument());
}

// Goes through the reports, the drawer and the correction on one register, so the later steps
// depend on the shift and the cash left by the earlier ones.
void TestShtrihm::reportsCashCorrection()
{
    QVERIFY(startRegister());
    // The shift is closed: the Z report opens one first.
    m_sim->clearLog();
    // The test opens a shift dated now, so the report has one to close, and shiftOpen is checked
    // after it.
    m_sim->openShiftAt(QDateTime::currentDateTime());
    const QJsonObject z = ask(printerPost("z-report")).json();
    QCOMPARE(z.value("error").toInt(-1), 0);
    QCOMPARE(z.value("doc_num_ccm").toString(), QString());
    QVERIFY(!m_sim->shiftOpen());
    QCOMPARE(ask(printerPost("x-report")).json().value("message").toString(), QStringLiteral("Печать X-отчета"));
    QVERIFY(m_sim->log().contains("FNOpenSession")); // the X report found the shift closed

    // The drawer starts empty, so it holds exactly 12345 afterwards. Taking out 20000 is more than
    // that and is refused by the register with error 70.
    const RawReply in = ask(printerPost("cash-in", R"({"amount":12345})"));
    QCOMPARE(in.json().value("message").toString(), QStringLiteral("Печать чека внесения."));
    QCOMPARE(m_sim->cashInDrawer(), 12345);
    const QJsonObject tooMuch = ask(printerPost("cash-out", R"({"amount":20000})")).json();
    QCOMPARE(tooMuch.value("description").toString(), QStringLiteral("Ошибка 70: Недостаточно наличности в кассе"));

    // The six tax sums are all different, so two of them swapped on the way would show.
    const QByteArray correction = R"({"type":1,"initiated_by":1,"summ":1,"summ_cash":12345,"summ_cashless":55,)"
                                  R"("summ_tax_18":1,"summ_tax_10":2,"summ_tax_0":3,"summ_tax_none":4,"summ_tax_118":5,"summ_tax_110":6})";
    QCOMPARE(ask(printerPost("correction", correction)).status, 200);
    const ShtrihmSimulator::Document doc = m_sim->documents().last();
    // Type 1 of the request goes to the register as 3.
    QCOMPARE(doc.closing.value(P::CalculationSign).toInt(), 3);
    QCOMPARE(doc.closing.value(P::CorrectionType).toInt(), 1);
    // The total is worked out from the parts, 12345 + 55 = 12400. The summ of 1 in the request is
    // not used for it.
    QCOMPARE(doc.closing.value(P::Summ1).toLongLong(), 12400);
    QCOMPARE(doc.closing.value(P::Summ2).toLongLong(), 12345);
    QCOMPARE(doc.closing.value(P::Summ3).toLongLong(), 55);
    const QList<qlonglong> vat{doc.closing.value(P::TaxValue1).toLongLong(), doc.closing.value(P::TaxValue2).toLongLong(),
                               doc.closing.value(P::TaxValue3).toLongLong(), doc.closing.value(P::TaxValue4).toLongLong(),
                               doc.closing.value(P::TaxValue5).toLongLong(), doc.closing.value(P::TaxValue6).toLongLong()};
    QCOMPARE(vat, (QList<qlonglong>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(ask(printerPost("correction", R"({"type":5,"summ":0})")).json().value("description").toString(),
             QStringLiteral("Неизвестный тип чека коррекции: 5\n  Данным драйвером поддерживается только коррекция прихода(0) и "
                            "коррекция расхода(1)"));

    // Set last, because the lack of paper stays on and would make the steps above fail too.
    m_sim->setPaperOut(true);
    QCOMPARE(ask(printerPost("x-report")).json().value("description").toString(), QStringLiteral("Ошибка 107: Нет бумаги"));
}

// The password found for the request's operator_email is used for that request, and a request
// without one goes back to the driver's own.
void TestShtrihm::operatorPassword()
{
    // The register knows the cashier's password 14; the driver's own is 30.
    QVERIFY(startRegister([](ShtrihmSimulator *sim) { sim->setPassword(30); }));
    m_bench->handler()->setOperators({{"kassir@shop.ru", "14"}});
    m_sim->clearLog();
    const QJsonObject byCashier = ask(printerPost("cash-in", R"({"amount":100,"operator_email":"kassir@shop.ru"})")).json();
    QCOMPARE(byCashier.value("description").toString(), QStringLiteral("Ошибка 79: Неверный пароль"));
    QVERIFY(m_sim->log().contains("Set_Password 14"));
    // The cashier's 14 must not stay in the driver after the request that used it, or this one
    // would fail as well.
    QCOMPARE(ask(printerPost("cash-in", R"({"amount":100})")).json().value("error").toInt(-1), 0);
}

// Writes the texts for the top and bottom of the receipt, then asks for the status and finds them
// there with the other figures.
void TestShtrihm::statusAndCliche()
{
    // Single-digit parts are chosen so that the zeros in "05.03.2024 07:08:09" are tested.
    const QDateTime first(QDate(2024, 3, 5), QTime(7, 8, 9));
    QVERIFY(startRegister([&](ShtrihmSimulator *sim) {
        sim->setUnsent(2, first);
        sim->setCashInDrawer(123456);
    }));
    const QByteArray cliche = R"({"lines":{"header":[{"line":0,"text":"ООО Ромашка"},{"line":2,"text":"Добро пожаловать"}],)"
                              R"("trailer":[{"line":0,"text":"Спасибо"},{"line":5,"text":"До встречи"}]}})";
    QCOMPARE(ask(printerPost("set_options", cliche)).json().value("message").toString(), QStringLiteral("Установка клише чека"));
    QCOMPARE(m_sim->table(4, 13, 1).toString(), QStringLiteral("ООО Ромашка"));
    QCOMPARE(m_sim->table(4, 14, 1).toString(), QStringLiteral("Добро пожаловать"));
    QCOMPARE(m_sim->table(4, 3, 1).toString(), QStringLiteral("До встречи"));

    const QJsonObject s = ask(printerPost("status")).json();
    QCOMPARE(s.value("driver").toString(), QStringLiteral("ShtrihMClassic"));
    QCOMPARE(s.value("54fz").toBool(), true);
    QCOMPARE(s.value("document_lines").toObject(), (QJsonObject{{"header", 2}, {"trailer", 3}}));
    QCOMPARE(s.value("not_push_ofd_doc").toObject(), (QJsonObject{{"count", 2}, {"first_doc_date", "05.03.2024 07:08:09"}}));
    const QJsonObject additional = s.value("additional").toObject();
    QCOMPARE(additional.value("header").toObject().value("line_1").toString(), QStringLiteral("ООО Ромашка"));
    QCOMPARE(additional.value("trailer").toObject().value("line_1").toString(), QStringLiteral("Спасибо"));
    QCOMPARE(additional.value("trailer").toObject().value("print").toBool(), true);
    QCOMPARE(s.value("ccm_info").toObject().value("cash_drawer_sum").toObject().value("sum").toInteger(), 123456);
    QCOMPARE(s.value("ccm_info").toObject().value("fdf_version").toString(), QStringLiteral("1.2"));
    // The name set in init, which the driver wrote into the register when it started.
    QCOMPARE(s.value("ccm_info").toObject().value("cashier_name").toString(), QStringLiteral("Петрова А.А."));
}

// Compares whole printouts, since the simulator keeps every printed line and notes codes, trailer
// and header in square brackets.
void TestShtrihm::slips()
{
    QVERIFY(startRegister());
    // The amount is in kopecks, so 123450 is printed as 1234.50.
    const QByteArray card = R"({"amount":123450,"auth_code":"A1","rrn":"R2","terminal":"T3","pan":"**** 1234",)"
                            R"("card_holder":"IVANOV","cheque_number":"42","additional":["Спасибо"]})";
    const RawReply r = ask(printerPost("paycard", card));
    QCOMPARE(r.json().value("message").toString(), QStringLiteral("Печать слип-чека платежного терминала"));
    QStringList printed = m_sim->printed();
    QVERIFY(printed.at(8).startsWith("Чек N: 42         "));
    // Just the start of this line is checked, above. It is then replaced by a fixed text so that
    // the whole list can be compared at once.
    printed[8] = "Чек N: 42";
    // The slip is 32 characters wide. A label and its value fill it together: "Терминал: " has 10
    // characters, so the value is padded to 22. The amount is centred by padding to half its
    // length plus 18, here 11 / 2 + 18 = 23.
    const QStringList layout = {
        " ", "         Оплата покупки", QString("1234.50 RUB").rightJustified(11 / 2 + 18), "", "            ОДОБРЕНО",
        "Терминал: " + QString("T3").rightJustified(22), "Карта: " + QString("**** 1234").rightJustified(25),
        QString("IVANOV").rightJustified(32), "Чек N: 42", "Комиссия эквайрера: " + QString("0 RUB").rightJustified(12), "",
        "", "     ______________________", "        подпись клиента", "", "Спасибо", "",
        "Номер ссылки: " + QString("R2").rightJustified(18), "Код авторизации: " + QString("A1").rightJustified(15), "",
        "[подвал]", "[клише]"};
    QCOMPARE(printed, layout);

    // A line that does not print names its place in the layout.
    m_sim->failNext(ShtrihmMethod::PrintString, ShtrihmSimulator::PaperOut, "Нет бумаги");
    QCOMPARE(ask(printerPost("paycard", card)).json().value("description").toString(), QStringLiteral("Ошибка 1 107: Нет бумаги"));

    // The alcohol slip: the address and the signature in pieces of 32.
    const QString url = "https://check.egais.ru?id=" + QString(40, 'a');
    m_bench->handler()->setEgaisTestUrl(url);
    // The simulator's list keeps growing, so its length is noted to cut out the lines of this slip
    // alone.
    int before = m_sim->printed().size();
    QCOMPARE(ask(printerPost("egais-slip-test")).json().value("error").toInt(-1), 0);
    const QStringList egais = m_sim->printed().mid(before);
    QCOMPARE(egais.at(3), "[QR " + url + "]");
    QCOMPARE(egais.at(5), url.left(32));
    QCOMPARE(egais.at(6), url.mid(32, 32));
    QCOMPARE(egais.last(), QStringLiteral("[клише]"));
    m_sim->failNext(ShtrihmMethod::LoadAndPrint2DBarcode, ShtrihmSimulator::PaperOut, "Нет бумаги");
    QCOMPARE(ask(printerPost("egais-slip-test")).json().value("description").toString(),
             QStringLiteral("Ошибка печати QR кода 107: Нет бумаги"));
    // The first line of the slip is the one that fails, and the description counts from 0.
    m_sim->failNext(ShtrihmMethod::PrintString, ShtrihmSimulator::PaperOut, "Нет бумаги");
    QCOMPARE(ask(printerPost("egais-slip-test")).json().value("description").toString(),
             QStringLiteral("Ошибка печати строки (0) 107: Нет бумаги"));

    const QByteArray nonfiscal = R"({"nonfiscal":[{"type":"text","data":["Строка 1"]},{"type":"barcode","barcodeType":"QR","data":[65,66]}]})";
    // As in the receipt tests, a printed non-fiscal document is reported with 200 in the error
    // member.
    QCOMPARE(ask(printerPost("nonfiscal", nonfiscal)).json().value("error").toInt(), 200);
    m_sim->setPaperOut(true);
    QCOMPARE(ask(printerPost("nonfiscal", nonfiscal)).json().value("description").toString(),
             QStringLiteral("Ошибка печати строки 107: Нет бумаги"));
}

// The columns are what the simulated register answers and what the driver should make of it: the
// success for the front end and a line in the log.
void TestShtrihm::markingCheck_data()
{
    QTest::addColumn<int>("storageFails");
    QTest::addColumn<int>("serverError");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("line");

    QTest::newRow("checked everywhere") << 0 << 0 << 15 << true << "От ОИСМ получены сведения, что планируемый статус товара корректен";
    // 7 is 15 without the bit of 8. With that bit gone the planned status no longer counts as
    // correct and the check fails.
    QTest::newRow("wrong status") << 0 << 0 << 7 << false
                                  << "От ОИСМ получены сведения, что планируемый статус товара некорректен или сведения о статусе товара от ОИСМ не получены";
    // A timeout is no verdict on the good, so the result is success and the reason is in the log.
    QTest::newRow("server timed out") << 0 << 255 << 0 << true << "Таймаут проверки";
    QTest::newRow("bad answer from the server") << 0 << 32 << 4 << false << "Неверный номер ФН";
    // The storage refused to check: result 0, nothing declined.
    QTest::newRow("storage refused") << 1 << 0 << 15 << true << "Validation error: Ошибка ФН (1)";
}

// Sends the marking code alone, without a sale, and looks at the answer and at what the driver did
// with the code afterwards.
void TestShtrihm::markingCheck()
{
    QFETCH(int, storageFails);
    QFETCH(int, serverError);
    QFETCH(int, status);
    QFETCH(bool, success);
    QFETCH(QString, line);

    QVERIFY(startRegister([&](ShtrihmSimulator *sim) { sim->setMarkingCheck(3, 0, serverError, status); }));
    // Set after the start and aimed at the check itself, so the values given to setMarkingCheck do
    // not come into play.
    if (storageFails)
        m_sim->failNext(ShtrihmMethod::FNCheckItemBarcode2, 1, "Ошибка ФН");
    m_sim->clearLog();
    LogCapture log;
    const QByteArray body = R"({"marked_good":{"good_mark_group":"furs","marking_code":)" + markingCodeJson(SampleMarkingCode) + "}}";
    const QJsonObject reply = ask(printerPost("checkMarkedGoods", body)).json();
    // The default is the opposite of what is expected, so a reply without the success member fails
    // in every row.
    QCOMPARE(reply.value("success").toBool(!success), success);
    QVERIFY2(log.contains(line), qPrintable(log.messages().join('\n').right(1500)));
    // This is a check without a sale, so the code is not accepted. It is declined instead, unless
    // the storage refused the check and there is nothing to decline.
    QVERIFY(!m_sim->log().contains("FNAcceptMakringCode"));
    QCOMPARE(m_sim->log().contains("FNDeclineMarkingCode"), !storageFails);
}

// Sends several kinds of commands with a password that is easy to find and then searches every
// captured message for it.
void TestShtrihm::passwordNeverLogged()
{
    // Created before the register starts, so the messages of the start are searched too.
    LogCapture log;
    QVERIFY(startRegister([](ShtrihmSimulator *sim) { sim->setPassword(31337); }));
    // Must be the same number as in the simulator, otherwise the commands below would be refused.
    m_crm->setPassword(31337);
    QCOMPARE(ask(printerPost("sale", saleBody(markedItem("tobacco", R"(,"reqId":"r","reqTimestamp":"1")")))).json().value("error").toInt(-1), 0);
    QCOMPARE(ask(printerPost("cash-in", R"({"amount":100})")).json().value("error").toInt(-1), 0);
    // The answers to these two do not matter here; they are sent for the log lines they cause.
    ask(printerPost("status"));
    ask(printerPost("z-report"));
    // Without this the search below could pass just because the password had not been sent.
    QVERIFY(m_sim->log().contains("Set_Password 31337")); // it was used
    for (const QString &message : log.messages())
        QVERIFY2(!message.contains("31337"), qPrintable(message));
}

// Loads a library from a directory given at build time in place of the simulator, so strings and
// numbers cross a real library boundary. m_sim is not set in this test.
void TestShtrihm::installedLibrary()
{
    // The path has to be in the settings before fromSettings reads them.
    m_bench->settings().crmShtrihm()->setLibraryPath(QStringLiteral(QB_FAKE_SHTRIHM_DIR));
    m_bench->settings().crmShtrihm()->setPassword(30);
    LogCapture log;
    m_crm = ShtrihmCRMClassic::fromSettings(nullptr);
    // No startRegister here to hand over the card code, so fromSettings has to bring it from the
    // settings itself.
    QCOMPARE(m_crm->cardPaymentCode(), 3);
    QVERIFY(m_bench->serve(m_crm));
    QVERIFY(log.contains("Библиотека Штрих-М: " QB_FAKE_SHTRIHM_DIR));
    // 21 characters repeated 20 times give 420, far more than a receipt line, to show that a long
    // text comes back whole.
    const QString longLine = QStringLiteral("Длинная строка клише ").repeated(20);
    const QByteArray cliche = R"({"lines":{"header":[{"line":0,"text":")" + longLine.toUtf8() + R"("}],"trailer":[]}})";
    QCOMPARE(ask(printerPost("set_options", cliche)).status, 200);
    const QJsonObject status = ask(printerPost("status")).json();
    QCOMPARE(status.value("additional").toObject().value("header").toObject().value("line_1").toString(), longLine);
    const QJsonObject sale = ask(printerPost("sale", saleBody(markedItem("tobacco", R"(,"reqId":"r","reqTimestamp":"1")")))).json();
    QCOMPARE(sale.value("error").toInt(-1), 0);
    QVERIFY(!sale.value("doc_fpd").toString().isEmpty());
}

// Uses a second library that lacks some functions. The sale works with it, and the missing ones
// are reported when a command calls for them.
void TestShtrihm::leanerLibrary()
{
    // A library without functions no receipt needs is taken; what needs
    // them fails and names the function.
    m_bench->settings().crmShtrihm()->setLibraryPath(QStringLiteral(QB_FAKE_SHTRIHM_LEAN_DIR));
    LogCapture log;
    m_crm = ShtrihmCRMClassic::fromSettings(nullptr);
    QVERIFY(m_bench->serve(m_crm));
    QVERIFY(log.contains("Библиотека Штрих-М: " QB_FAKE_SHTRIHM_LEAN_DIR));
    // A marked sale is the fullest receipt in these tests, so its success shows that the missing
    // functions are not needed for one.
    const QJsonObject sale = ask(printerPost("sale", saleBody(markedItem("tobacco", R"(,"reqId":"r","reqTimestamp":"1")")))).json();
    QCOMPARE(sale.value("error").toInt(-1), 0);
    QVERIFY(!sale.value("doc_fpd").toString().isEmpty());

    const QByteArray nonfiscal = R"({"nonfiscal":[{"type":"barcode","barcodeType":"QR","data":[65,66]}]})";
    // -1000 stands where the register's own error code would be, and the text names the function
    // that is missing.
    QCOMPARE(ask(printerPost("nonfiscal", nonfiscal)).json().value("description").toString(),
             QStringLiteral("Ошибка печати QR кода -1000: В библиотеке Штрих-М нет функции Set_BarcodeParameter5"));
    // The slip is given as ready lines here, so it gets through its text and fails where the
    // trailer is to be printed.
    const QByteArray card = R"({"amount":15000,"lines":["Оплата"]})";
    QCOMPARE(ask(printerPost("paycard", card)).json().value("description").toString(),
             QStringLiteral("Ошибка 21 -1000: В библиотеке Штрих-М нет функции PrintTrailer"));
    // The next receipt is not held up by the last failure.
    QCOMPARE(ask(printerPost("sale", saleBody(markedItem("tobacco", R"(,"reqId":"r","reqTimestamp":"1")")))).json().value("error").toInt(-1), 0);
}

// As in the receipt tests, the .moc file follows because the Q_OBJECT class is defined in this
// .cpp file.
QB_REGISTER_TEST(TestShtrihm)
#include "tst_shtrihm.moc"
