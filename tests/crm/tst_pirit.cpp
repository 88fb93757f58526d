// The Pirit driver over the printer commands, against the simulated register
// behind the library's interface: what the front end gets back, what the
// register was asked in which order, what it recorded, and the register's
// codes and status words in words.
#include "crm/crmhandler.h"
#include "crm/pirit/piritcrm.h"
#include "crm/pirit/piritprinter.h"
#include "crm/pirit/piritsimulator.h"
#include "logcapture.h"
#include "registerbench.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QtTest>

namespace {
// Builds the body of a sale request by joining raw JSON text. `item` goes inside the items array;
// `extra` goes after it and must start with its own comma, as in `,"prepayment":3000`. Money is in
// kopecks: 15000 is 150.00.
QByteArray saleBody(const QByteArray &item, const QByteArray &extra = {}, int payment = 15000, int type = 1)
{
    return R"({"type":)" + QByteArray::number(type) + R"(,"payment":)" + QByteArray::number(payment)
           + R"(,"additional":{},"messages":[],"check":{"doc_num":"77"},"items":[)" + item + "]" + extra + "}";
}

// Quantity is in thousandths, so 1000 is one piece and 500 would be half of one. The default price
// of one piece equals the default payment of saleBody, so the two together make a receipt paid in
// full.
QByteArray plainItem(const QByteArray &name = "Хлеб", int price = 15000, int quantity = 1000)
{
    return R"({"description":")" + name + R"(","quantity":)" + QByteArray::number(quantity) + R"(,"unit_price":)"
           + QByteArray::number(price) + R"(,"vat":20})";
}

// A marked item with GTIN and serial: it carries a product code.
QByteArray markedItem(const QByteArray &group, const QByteArray &more = {})
{
    // `more` lands just before the closing brace and so needs a leading comma, like `extra` in
    // saleBody. Price and quantity again add up to the default payment of 15000.
    return R"({"description":"Сигареты","quantity":1000,"unit_price":15000,"vat":20,"payment_item_sign":1,)"
           R"("payment_type_sign":4,"good_mark_group":")"
           + group + R"(","good_mark_gtin":"4601234567890","good_mark_serial":"JgXJ5.T","marking_code":)"
           + markingCodeJson(SampleMarkingCode) + more + "}";
}
} // namespace

// Tests call startRegister themselves, so that they can prepare the simulator before the driver
// opens it. They then send printer commands through ask and compare the reply with what m_sim
// logged, recorded or printed. installedLibrary differs: it serves a driver built from the
// settings and leaves m_sim null.
class TestPirit : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void initialisation_data();
    void initialisation();
    void saleCallsInOrder();
    void olderFormatAndFractions();
    void paymentsAndRefund();
    void errorPaths_data();
    void errorPaths();
    void statusWordsInWords();
    void closeThatWentThrough();
    void codePage();
    void cashCorrectionReports();
    void statusAndOptions();
    void slips();
    void markingCheckAnswersWithoutRegister();
    void installedLibrary();

private:
    // Returns what the bench's serve returns: false when the driver cannot open its register.
    bool startRegister(const std::function<void(PiritSimulator *)> &configure = {});
    RawReply ask(const QByteArray &raw) { return m_bench->ask(raw); }

    // Made anew for each test. It comes first in cleanup, before the two plain pointers below are
    // dropped.
    std::unique_ptr<RegisterBench> m_bench;
    // Filled by simulatedDriver in startRegister, so it must not be touched before that call. This
    // class never deletes it, nor m_crm.
    PiritSimulator *m_sim = nullptr;
    PiritCRM *m_crm = nullptr;
};

// Qt Test runs this before each test function and before each data row, so a trouble planted by
// one row cannot reach the next. The port and speed set here come back in the first logged call,
// `openPort /dev/ttyS3 57600`, and card code 7 in the recorded payments.
void TestPirit::init()
{
    testEnv().clearSettings();
    testEnv().setSetting("crm_pirit/portname", "/dev/ttyS3");
    testEnv().setSetting("crm_pirit/baudrate", 57600);
    m_bench = std::make_unique<RegisterBench>();
    m_bench->settings().crm()->setOperatorName(QStringLiteral("Петрова А.А."));
    m_bench->settings().crm()->setCodeCard(7);
}

// Runs after a failed test too. The pointers are nulled once the bench is gone, so a test that
// forgets startRegister meets a null pointer, not the simulator of the test before.
void TestPirit::cleanup()
{
    m_bench.reset();
    m_crm = nullptr;
    m_sim = nullptr;
}

// `configure` takes effect before the port is opened: that is how initialisation can make openPort
// itself fail. Anything that must spoil a later command is set on m_sim after this returns.
bool TestPirit::startRegister(const std::function<void(PiritSimulator *)> &configure)
{
    m_crm = simulatedDriver<PiritCRM>(configure, &m_sim);
    // A driver made by simulatedDriver gets its card code here; PiritCRM::fromSettings takes it
    // from the settings on its own, as installedLibrary checks.
    m_crm->setCardPaymentCode(m_bench->settings().crm()->codeCard());
    return m_bench->serve(m_crm);
}

// `trouble` names the simulator call that is to fail once, and an empty string means none. `line`
// is text the log must contain, which tells apart the two rows that end in the same refusal to
// start.
void TestPirit::initialisation_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("line");

    // The register's tax systems are set as the bit mask 0b101. Bits 0 and 2 are logged counting
    // from one, hence 1 and 3.
    QTest::newRow("ready") << "" << true << "Зарегестрированные СНО: (1, 3)";
    QTest::newRow("port will not open") << "openPort" << false
                                        << "Ошибка инициализации Pirit: Невозможно подключиться через /dev/ttyS3";
    // An open port is not enough: when the options cannot be written, the driver does not start.
    QTest::newRow("options refused") << "libWriteSettingsTable" << false
                                     << "Ошибка инициализации Pirit: Невозможно установить настройки ККМ";
    // A status that fails once: the port is opened again and work begun anew.
    QTest::newRow("status fails once") << "getStatusFlags" << true << "CCM reconnected!";
}

void TestPirit::initialisation()
{
    QFETCH(QString, trouble);
    QFETCH(bool, opens);
    QFETCH(QString, line);

    // Set before the start, because the driver writes this option to the register while starting;
    // the settings table is read for it below.
    m_bench->settings().crm()->setAutoEncashment(true);
    LogCapture log;
    const bool started = startRegister([&](PiritSimulator *sim) {
        sim->setTaxSystems(0b101);
        // The failure is spent on the next call of that name. In the "status fails once" row the
        // later status calls therefore succeed, and the driver can get through its second attempt.
        if (!trouble.isEmpty())
            sim->failNext(trouble, 3);
    });
    QCOMPARE(started, opens);
    QVERIFY2(log.contains(line), qPrintable(log.messages().join('\n').right(2000)));
    // Holds for the failing rows as well: even a refused openPort is logged, and nothing comes
    // before it.
    QCOMPARE(m_sim->log().first(), QStringLiteral("openPort /dev/ttyS3 57600"));
    if (opens) {
        // Masked with 4, so the check does not depend on the other bits of this setting.
        QCOMPARE(m_sim->settingsValue(5, 0) & 4, 4); // auto-encashment on
        QVERIFY(m_sim->log().contains("commandStart"));
    }
}

void TestPirit::saleCallsInOrder()
{
    QVERIFY(startRegister());
    // Drops the calls made while starting, so that the whole log can be compared with the sale's
    // own calls below.
    m_sim->clearLog();
    // These two fields come back joined in the permit requisite, as `UUID=a1b2&Time=1700000000`.
    const QByteArray item = markedItem("tobacco", R"(,"reqId":"a1b2","reqTimestamp":"1700000000")");
    const QByteArray extra = R"(,"tax_system":"usn","trunc_discount":50,"operator_inn":"500100732259",)"
                             R"("client":{"email":"a@b.ru","phone":"+79990000000"})";
    // Payment type 2 is the card: it leaves as `libAddPayment 7 15000`, where 7 is the card code
    // from init.
    const RawReply r = ask(printerPost("sale", saleBody(item, extra, 15000, 2)));
    QCOMPARE(r.status, 200);
    const QJsonObject reply = r.json();
    QCOMPARE(reply.value("error").toInt(-1), 0);
    QCOMPARE(reply.value("message").toString(), QStringLiteral("Продажа проведена успешно"));
    // The simulator is new for this test, so its first document has number 1.
    QCOMPARE(reply.value("doc_num_ccm").toString(), QStringLiteral("1"));
    QVERIFY(!reply.value("doc_fpd").toString().isEmpty());

    const QString hex = QString::fromLatin1(SampleMarkingCode.toHex());
    // Compared as a whole list: a call too many, a missing one or two swapped ones fail the test.
    // Adding a library call to the driver's sale path means adding it here at its place.
    const QStringList expected = {
        "getStatusFlags", // connected?
        "getStatusFlags", "libCleanBuyerAddress", "libOpenDocumentEx 2 1 Петрова А.А. 1",
        // the marked position: format, check, confirm, the code with its
        // control character spelt out, the permit requisite
        "libGetInfoFromECT 22", "libMarkCodeValidation " + hex + " 1 1 0", "libConfirmMarkCode 1",
        "libAddMarkCode 010460043993125621JgXJ5.T$1d91EE06 1 0 15",
        "libSetExtraRequisiteEx 030 21112023 1944 UUID=a1b2&Time=1700000000",
        "libAddPositionLarge Сигареты 1 150 0 4 1 0",
        // rounding discount between two subtotals, the card payment
        "libSubTotal", "libAddDiscount 1  50", "libSubTotal", "libAddPayment 7 15000 ",
        // buyer contact, cashier's taxpayer number, close, number and sign
        "libCleanBuyerAddress", "libSetBuyerAddress a@b.ru +79990000000",
        "libPrintRequsitOFD 128 1203 ИНН кассира: 500100732259", "libCloseDocument 0", "libGetReceiptData 2",
        "libGetReceiptData 2"};
    QCOMPARE(m_sim->log(), expected);
    const PiritSimulator::Document doc = m_sim->documents().last();
    // The requested "usn" is recorded as tax index 1.
    QCOMPARE(doc.taxIndex, 1);
    QCOMPARE(doc.discount, 50);
    QCOMPARE(doc.contact, QStringLiteral("a@b.ru +79990000000"));
    // The same 15 that was passed last to libAddMarkCode: the result of the check travels with the
    // code into the document.
    QCOMPARE(doc.marks.first().result, 15);
}

void TestPirit::olderFormatAndFractions()
{
    // Code 3 puts the register in format 1.1; code 4, set further down, is 1.2.
    QVERIFY(startRegister([](PiritSimulator *sim) { sim->setFfdCode(3); }));
    // Format 1.1: the product code goes as "$hh" pairs, nothing is checked.
    QCOMPARE(ask(printerPost("sale", saleBody(markedItem("shoes")))).status, 200);
    PiritSimulator::Document doc = m_sim->documents().last();
    QVERIFY(doc.marks.isEmpty());
    // A byte is written as a dollar sign and two lower-case hex digits, so the 15 bytes here take
    // 45 characters.
    QCOMPARE(doc.productCodes.first(), QByteArray("$44$4d$04$2f$4e$f3$b2$d2$4a$67$58$4a$35$2e$54"));
    // Log entries carry their arguments, so a search in the list for the bare name would find no
    // equal entry. Joining the log first makes it a search for part of the text.
    QVERIFY(!m_sim->log().join(' ').contains("libMarkCodeValidation"));

    // A fraction of a pack is one position of the whole price only under 1.2.
    const QByteArray fractional = R"({"description":"Лекарство","quantity":500,"unit_price":10000,"vat":10,)"
                                  R"("fractional_quantity":"1/2"})";
    // Half a pack at 100.00 costs 50.00, hence the payment of 5000.
    QCOMPARE(ask(printerPost("sale", saleBody(fractional, {}, 5000))).status, 200);
    PiritSimulator::Position p = m_sim->documents().last().positions.first();
    // Quantity 500 becomes 0.5 and the price stays that of the full pack: 0.5 × 100.00 = 50.00.
    QCOMPARE(p.quantity, 0.5);
    QCOMPARE(p.price, 100.0);
    // Changed under a running driver, with no restart. The next sale must already follow the new
    // format, so the driver may not rely on the format it found when it started.
    m_sim->setFfdCode(4);
    QCOMPARE(ask(printerPost("sale", saleBody(fractional, {}, 5000))).status, 200);
    p = m_sim->documents().last().positions.first();
    // Now the position is one piece at 50.00. The total is the same as before, only split
    // differently between quantity and price.
    QCOMPARE(p.quantity, 1.0);
    QCOMPARE(p.price, 50.0);
    QCOMPARE(p.tax, 1);
}

void TestPirit::paymentsAndRefund()
{
    // A known sum in the drawer lets the last check of this test account for all cash moves.
    QVERIFY(startRegister([](PiritSimulator *sim) { sim->setCashInDrawer(100000); }));
    // The list: every element, also one of 0; prepayment and credit codes.
    const QByteArray list = R"(,"payments":[{"type":1,"summ":10000},{"type":2,"summ":0},{"type":3,"summ":3000},)"
                            R"({"type":4,"summ":2000}])";
    // The body still has its own `payment` of 15000, but a list replaces it: no fifth payment
    // shows up in the record.
    QCOMPARE(ask(printerPost("sale", saleBody(plainItem(), list))).status, 200);
    // Pairs of register payment code and kopecks. Types 1 to 4 go out as codes 0, 7, 13 and 14,
    // and the sums make 10000 + 0 + 3000 + 2000 = 15000.
    const QList<std::pair<int, qint64>> expected{{0, 10000}, {7, 0}, {13, 3000}, {14, 2000}};
    QCOMPARE(m_sim->documents().last().payments, expected);

    // Without a list: the payment, then prepayment and credit only when above 0.
    const QByteArray single = R"(,"prepayment":3000,"postpayment":0)";
    // 12000 in cash and 3000 prepaid cover the 15000. The postpayment of 0 leaves no entry, unlike
    // the zero in the list above.
    QCOMPARE(ask(printerPost("sale", saleBody(plainItem(), single, 12000))).status, 200);
    const QList<std::pair<int, qint64>> expectedSingle{{0, 12000}, {13, 3000}};
    QCOMPARE(m_sim->documents().last().payments, expectedSingle);

    const QByteArray refund = R"({"type":1,"payment":15000,"additional":{},"messages":[],"check":{},"items":[)"
                              + plainItem() + "]}";
    QCOMPARE(ask(printerPost("refund", refund)).json().value("message").toString(),
             QStringLiteral("Продажа проведена успешно"));
    // A refund is answered with the same words as a sale, so the recorded document type is what
    // shows that it was one.
    QCOMPARE(m_sim->documents().last().type, 3);
    // Just the amounts under code 0 move the drawer: 100000 + 10000 + 12000 - 15000 = 107000. The
    // card, prepayment and credit parts of both sales do not.
    QCOMPARE(m_sim->cashInDrawer(), 100000 + 10000 + 12000 - 15000);
}

// The data rows carry these as int, and errorPaths casts them back to choose what to spoil.
// NoTrouble is for rows where the request itself is wrong.
enum Trouble { NoTrouble, Fatal, ShiftOver24h, PositionRefused, PaymentRefused, PaperOut, ContactRefused, CodeRefused, Impossible };

// `error` is the driver's number for the step that failed. A refusal by the register is described
// by that number, the step, the register's own code, its text and the code again. The unknown
// payment types, found without the register's help, have a message and a description of their own.
void TestPirit::errorPaths_data()
{
    QTest::addColumn<int>("trouble");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("description");

    const QString sale = "Печать чека продажи";
    const QByteArray plain = saleBody(plainItem());
    QTest::newRow("shift over 24 hours")
        << int(ShiftOver24h) << plain << 1402 << sale
        << "1402 Ошибка открытия документа (10): Текущая смена больше 24 часов. Установка даты времени больше чем на 24 часа. (10)";
    // The register's code stays 0 here: the open is refused because of the fatal status, not
    // because of an error code.
    QTest::newRow("fatal status") << int(Fatal) << plain << 1402 << sale
                                  << "1402 Ошибка открытия документа (0): Команда выполнена без ошибок (0)";
    QTest::newRow("position refused") << int(PositionRefused) << plain << 1401 << sale
                                      << "1401 Ошибка добавления позиции (3): Некорректный формат или параметр команды (3)";
    // The second number given to failNext, 20, is what adds the last brackets with the reason.
    // Other refusals in this table have no such part.
    QTest::newRow("impossible in this state, with the reason")
        << int(Impossible) << plain << 1401 << sale
        << "1401 Ошибка добавления позиции (1): Функция невыполнима при данном статусе ККТ (1) (Смена не открыта)";
    QByteArray unknownType = saleBody(plainItem(), {}, 15000, 9);
    QTest::newRow("unknown payment type") << int(NoTrouble) << unknownType << 1403 << "Ошибка выбора способа оплаты (1403)"
                                          << "Неизвестный способ оплаты";
    QTest::newRow("unknown type in the list")
        << int(NoTrouble) << saleBody(plainItem(), R"(,"payments":[{"type":8,"summ":15000}])") << 1403
        << "Ошибка выбора способа оплаты (1403)" << "Неизвестный способ оплаты";
    // The same refusal has two numbers: 1404 for the single payment and, in the next row, 1424 for
    // one from the list.
    QTest::newRow("payment refused") << int(PaymentRefused) << plain << 1404 << sale
                                     << "1404 Ошибка при регистрации оплаты (8): Конец бумаги (8)";
    QTest::newRow("list payment refused") << int(PaymentRefused) << saleBody(plainItem(), R"(,"payments":[{"type":1,"summ":15000}])")
                                          << 1424 << sale << "1424 Ошибка регистрации оплаты (8): Конец бумаги (8)";
    // `payment` is 0 and the planted failure hits the first libAddPayment call. That it is
    // reported as 1407 shows that the zero payment was not sent ahead of the prepayment.
    QTest::newRow("prepayment refused") << int(PaymentRefused) << saleBody(plainItem(), R"(,"prepayment":100)", 0) << 1407
                                        << sale
                                        << "1407 Ошибка регистрации предоплаты (возможно старая версия прошивки ККТ) (8): Конец бумаги (8)";
    QTest::newRow("contact refused") << int(ContactRefused) << saleBody(plainItem(), R"(,"client":{"phone":"+7999"})") << 1406
                                     << sale << "1406 Ошибка передачи контакта клиента в электронный чек (73): Некорректные параметры команды (73)";
    QTest::newRow("marking code refused") << int(CodeRefused) << saleBody(markedItem("shoes")) << 1409 << sale
                                          << "1409 Ошибка добавления  кода маркировки (81): Нет транспортного соединения (81)";
    // Lack of paper shows only when the document is closed, and the close answers 4. Reports
    // without paper answer 8, as cashCorrectionReports checks.
    QTest::newRow("paper out at the close") << int(PaperOut) << plain << 1405 << sale
                                            << "1405 Ошибка закрытия документа (4): Переполнение буфера коммуникационного порта (4)";
}

// Runs one sale per row with a single thing spoiled, and checks three places: the HTTP reply, the
// log, and that the register kept no trace of the receipt.
void TestPirit::errorPaths()
{
    QFETCH(int, trouble);
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(QString, message);
    QFETCH(QString, description);

    QVERIFY(startRegister());
    // The trouble is planted after the start, so the driver is already serving and the failure
    // falls on the sale.
    switch (Trouble(trouble)) {
    case Fatal:
        m_sim->setFatalStatus(0x60);
        break;
    case ShiftOver24h:
        // 25 hours, an hour past the limit, so the time the test itself takes cannot matter.
        m_sim->openShiftAt(QDateTime::currentDateTime().addSecs(-25 * 3600));
        break;
    case PositionRefused:
        m_sim->failNext("libAddPositionLarge", PiritSimulator::BadParameter);
        break;
    case Impossible:
        m_sim->failNext("libAddPositionLarge", PiritSimulator::WrongState, 20);
        break;
    case PaymentRefused:
        m_sim->failNext("libAddPayment", PiritSimulator::PaperOut);
        break;
    case ContactRefused:
        m_sim->failNext("libSetBuyerAddress", 73);
        break;
    case CodeRefused:
        m_sim->failNext("libAddMarkCode", 81);
        break;
    case PaperOut:
        // A lasting state, unlike failNext, which is spent on one call.
        m_sim->setPaperOut(true);
        break;
    default:
        break;
    }
    // Begun after the start, so the line found below comes from the sale.
    LogCapture log;
    const RawReply r = ask(printerPost("sale", body));
    // The HTTP status is 500 whatever the step; the number that tells the steps apart is `error`
    // in the body.
    QCOMPARE(r.status, 500);
    const QJsonObject reply = r.json();
    QCOMPARE(reply.value("error").toInt(), error);
    QCOMPARE(reply.value("message").toString(), message);
    QCOMPARE(reply.value("description").toString(), description);
    // `arg` applies to the middle piece alone. For the unknown payment type the line therefore has
    // the number twice: `(1403)(1403): `.
    QVERIFY(log.contains(message + QStringLiteral("(%1): ").arg(error) + description));
    // Nothing fiscalised, nothing left open.
    QVERIFY(m_sim->documents().isEmpty());
    // A document left open would block the receipts after it, so the failed sale must also have
    // cancelled or closed its own.
    QVERIFY(!m_sim->openDocumentNow());
}

void TestPirit::statusWordsInWords()
{
    // 0b1101 has bits 0, 2 and 3 set. Texts come lowest bit first, each ended by a semicolon, the
    // last one too.
    QCOMPARE(PiritPrinter::flagTexts(0b1101),
             QStringLiteral("Не была вызвана функция “Начало работы”;Смена открыта;Смена больше 24 часов;"));
    // 0x60 is bits 5 and 6, the same word errorPaths uses for its fatal status.
    QCOMPARE(PiritPrinter::fatalTexts(0x60), QStringLiteral("ККТ не авторизовано;Фатальная ошибка ФН;"));
    // 0x9C is bits 2, 3, 4 and 7. Reserved bits are named as well, one text for each, so a set bit
    // is not dropped silently.
    QCOMPARE(PiritPrinter::fatalTexts(0x9C), QStringLiteral("Зарезервировано;Зарезервировано;Зарезервировано;Зарезервировано;"));
    QCOMPARE(PiritPrinter::flagTexts(0), QString());

    // The open refused: the three lines say why.
    QVERIFY(startRegister([](PiritSimulator *sim) { sim->openShiftAt(QDateTime::currentDateTime().addDays(-2)); }));
    LogCapture log;
    ask(printerPost("sale", saleBody(plainItem())));
    QVERIFY(log.contains("Ошибка открытия документа(10): Текущая смена больше 24 часов"));
    QVERIFY(log.contains("Фатальная ошибка (0): "));
    // 12 is 0b1100: bits 2 and 3, an open shift that has run over its 24 hours. The fatal word
    // above is 0 and so has no text after the colon.
    QVERIFY(log.contains("Флаги состояния (12): Смена открыта;Смена больше 24 часов;"));

    // A code without a text shows as the code alone.
    m_sim->openShiftAt(QDateTime::currentDateTime());
    // The shift was just opened afresh, so the report fails from this planted code and not from
    // the old shift.
    m_sim->failNext("libPrintXReport", 19);
    // The empty text leaves two spaces between the colon and the bracket.
    QCOMPARE(ask(printerPost("x-report", "{}")).json().value("description").toString(),
             QStringLiteral("Ошибка печати X-отчета (19):  (19)"));
}

void TestPirit::closeThatWentThrough()
{
    QVERIFY(startRegister());
    // The close answers failure, the status shows no document open: the
    // receipt is a sale made.
    m_sim->closeFailsButCloses();
    LogCapture log;
    const QJsonObject reply = ask(printerPost("sale", saleBody(plainItem()))).json();
    // The driver must ask for the status after a failed close. Taking the failure at its word
    // would report an error for a receipt that is already recorded.
    QCOMPARE(reply.value("error").toInt(-1), 0);
    QCOMPARE(reply.value("doc_num_ccm").toString(), QStringLiteral("1"));
    QVERIFY(log.contains("Check error on document closing."));
    QCOMPARE(m_sim->documents().size(), 1);
}

void TestPirit::codePage()
{
    QVERIFY(startRegister());
    // Cyrillic passes through the register's code page; a character it
    // does not have arrives as "?" and the receipt still prints.
    QCOMPARE(ask(printerPost("sale", saleBody(plainItem("Ёлка ёлочная €5")))).status, 200);
    // The loss is confined to the one character: the 5 after it and both forms of ё come through.
    QCOMPARE(m_sim->documents().last().positions.first().name, QStringLiteral("Ёлка ёлочная ?5"));
}

void TestPirit::cashCorrectionReports()
{
    QVERIFY(startRegister());
    const RawReply in = ask(printerPost("cash-in", R"({"amount":12345})"));
    QCOMPARE(in.status, 200);
    QCOMPARE(in.json().value("message").toString(), QStringLiteral("Печать чека внесения"));
    QCOMPARE(m_sim->cashInDrawer(), 12345);
    QCOMPARE(m_sim->documents().last().type, 4);
    QCOMPARE(m_sim->documents().last().operatorName, QStringLiteral("Петрова А.А."));
    // 20000 is more than the 12345 in the drawer, so the register refuses and the drawer stays as
    // it was.
    const QJsonObject tooMuch = ask(printerPost("cash-out", R"({"amount":20000})")).json();
    QCOMPARE(tooMuch.value("description").toString(), QStringLiteral("Ошибка изъятия (14): Отрицательный результат (14)"));
    // The refused withdrawal must not leave its document open, or the next one could not start.
    QVERIFY(!m_sim->openDocumentNow());
    QCOMPARE(ask(printerPost("cash-out", R"({"amount":345})")).status, 200);
    // 12345 - 345 = 12000: the refused 20000 took nothing.
    QCOMPARE(m_sim->cashInDrawer(), 12000);

    // `summ` is deliberately far from the sum of its parts: the recorded figures come from the
    // separate fields, not from it.
    const QByteArray correction = R"({"type":1,"initiated_by":1,"summ":1,"summ_cash":12345,"summ_cashless":55,)"
                                  R"("summ_tax_118":200,"reason_doc":"12","description":"Не пробит"})";
    QCOMPARE(ask(printerPost("correction", correction)).status, 200);
    const PiritApi::Correction c = m_sim->documents().last().correction;
    QCOMPARE(c.kind, 3);
    // The request is in kopecks and the library takes roubles: 12345 becomes 123.45, 55 becomes
    // 0.55 and 200 becomes 2.0.
    QCOMPARE(c.cash, 123.45);
    QCOMPARE(c.cashless, 0.55);
    QCOMPARE(c.tax118, 2.0);
    QCOMPARE(c.date, QDate::currentDate()); // no date in the request: today
    m_sim->failNext("libDoCheckCorrectionEx", PiritSimulator::PaperOut);
    QCOMPARE(ask(printerPost("correction", R"({"type":0,"summ":1})")).json().value("description").toString(),
             QStringLiteral("Ошибка печати чека коррекции (8): Конец бумаги (8)"));

    QCOMPARE(ask(printerPost("x-report", "{}")).json().value("message").toString(), QStringLiteral("Печать X-отчета"));
    m_sim->setPaperOut(true);
    QCOMPARE(ask(printerPost("z-report", "{}")).json().value("description").toString(),
             QStringLiteral("Ошибка печати Z-отчета (8): Конец бумаги (8)"));
    // With paper back, the same command succeeds: a refused Z-report can simply be repeated.
    m_sim->setPaperOut(false);
    const QJsonObject z = ask(printerPost("z-report", "{}")).json();
    QCOMPARE(z.value("error").toInt(-1), 0);
    QVERIFY(!z.value("doc_num_ccm").toString().isEmpty());
    // The report is what closes the shift, so this tells a real Z-report from a mere successful
    // answer.
    QVERIFY(!m_sim->shiftOpen());
}

void TestPirit::statusAndOptions()
{
    QVERIFY(startRegister([](PiritSimulator *sim) {
        sim->setUnsent(2, QDate(2024, 3, 5));
        sim->setCashInDrawer(123456);
    }));
    const QJsonObject s = ask(printerPost("status", "{}")).json();
    QCOMPARE(s.value("driver").toString(), QStringLiteral("Pirit-lib"));
    QCOMPARE(s.value("line_length").toInt(), 32);
    // The simulator was given a date without a time, which comes out as midnight.
    QCOMPARE(s.value("not_push_ofd_doc").toObject(), (QJsonObject{{"count", 2}, {"first_doc_date", "05.03.2024 00:00:00"}}));
    // The sum is passed on in kopecks, not turned into roubles.
    QCOMPARE(s.value("ccm_info").toObject().value("cash_drawer_sum").toObject().value("sum").toDouble(), 123456.0);
    QCOMPARE(s.value("ccm_info").toObject().value("fdf_version").toString(), QStringLiteral("1.2"));
    // The default is true, so a reply without this field fails too.
    QCOMPARE(s.value("day_opened").toBool(true), false);

    // The cliché is not the driver's: answered, nothing written.
    m_sim->clearLog();
    const RawReply cliche = ask(printerPost("set_options", R"({"lines":{"header":[{"line":0,"text":"ООО"}],"trailer":[]}})"));
    QCOMPARE(cliche.json().value("message").toString(), QStringLiteral("Установка клише ККТ"));
    QVERIFY(!m_sim->log().join(' ').contains("libWriteSettingsTable"));

    // Auto-encashment is bit 2 of table 5; the other bits stay.
    m_sim->writeSettings(5, 0, "3");
    // The table held 3, and setting bit 2 makes 3 + 4 = 7.
    QCOMPARE(ask(printerPost("set_crm_options", R"({"operator_name":"Сидоров","auto_encashment":true})")).status, 200);
    QCOMPARE(m_sim->settingsValue(5, 0), 7);
    QCOMPARE(ask(printerPost("set_crm_options", R"({"operator_name":"Сидоров","auto_encashment":false})")).status, 200);
    // Clearing bit 2 of 7 gives 3 back, with bits 0 and 1 untouched.
    QCOMPARE(m_sim->settingsValue(5, 0), 3);
    // The new cashier opens the next receipt.
    QCOMPARE(ask(printerPost("sale", saleBody(plainItem()))).status, 200);
    QCOMPARE(m_sim->documents().last().operatorName, QStringLiteral("Сидоров"));
}

void TestPirit::slips()
{
    QVERIFY(startRegister());
    QCOMPARE(ask(printerPost("paycard", R"({"amount":100,"lines":["ОПЛАТА","ИТОГ 1.00"]})")).status, 200);
    QCOMPARE(m_sim->printed(), (QStringList{"ОПЛАТА", "ИТОГ 1.00"}));
    // Without lines there is nothing to print. The reply says so, and the printed count below
    // stays at 2.
    const QJsonObject noLines = ask(printerPost("paycard", R"({"amount":100})")).json();
    QCOMPARE(noLines.value("error").toInt(), 500);
    QCOMPARE(noLines.value("description").toString(), QStringLiteral("Не реализовано"));
    QCOMPARE(m_sim->printed().size(), 2);

    // A missing line is a failed slip, and the service document is closed.
    m_sim->failNext("libPrintString", PiritSimulator::PaperOut);
    // The first of the two lines fails. One lost line spoils the slip, since a slip without it
    // cannot be told from a complete one.
    const QJsonObject gap = ask(printerPost("paycard", R"({"amount":100,"lines":["ПОДПИСЬ","ИТОГ"]})")).json();
    QCOMPARE(gap.value("description").toString(), QStringLiteral("Ошибка печати слип-чека эквайринга (8): Конец бумаги (8)"));

    // The alcohol slip: a URL too long for one line goes in pieces of 70.
    CRMHandler *handler = m_bench->handler();
    // 26 characters and 80 more make 106, so the pieces are 70 and 36 long.
    const QString url = "https://check.egais.ru?id=" + QString(80, 'a');
    handler->setEgaisTestUrl(url);
    // What was printed so far is skipped, so the positions below count from the start of this
    // slip.
    int before = m_sim->printed().size();
    QCOMPARE(ask(printerPost("egais-slip-test", "{}")).status, 200);
    QStringList egais = m_sim->printed().mid(before);
    // The QR code holds the URL whole; just its printed text is split.
    QCOMPARE(egais.at(3), "[QR " + url + "]");
    QCOMPARE(egais.at(5), url.left(70));
    QCOMPARE(egais.at(6), url.mid(70));

    m_sim->failNext("libPrintBarCode", PiritSimulator::PaperOut);
    const QJsonObject noQr = ask(printerPost("egais-slip-test", "{}")).json();
    QCOMPARE(noQr.value("error").toInt(), 500);
    QCOMPARE(noQr.value("description").toString(),
             QStringLiteral("Ошибка печати чека ЕГАИС (1): Функция невыполнима при данном статусе ККТ (1)"));
    // Closed after the failure: the next receipt opens.
    QCOMPARE(ask(printerPost("sale", saleBody(plainItem()))).status, 200);

    // The barcode's data are character codes: 65 and 66 print as AB.
    const QByteArray nonfiscal = R"({"nonfiscal":[{"type":"text","data":["Строка 1"]},{"type":"barcode","barcodeType":"QR","data":[65,66]}]})";
    // Success of this command is `error` 200, where a sale answers 0.
    QCOMPARE(ask(printerPost("nonfiscal", nonfiscal)).json().value("error").toInt(), 200);
    QCOMPARE(m_sim->printed().mid(m_sim->printed().size() - 2), (QStringList{"Строка 1", "[QR AB]"}));
    m_sim->setPaperOut(true);
    QCOMPARE(ask(printerPost("nonfiscal", nonfiscal)).json().value("description").toString(),
             QStringLiteral("Ошибка печати нефискального документа (8): Конец бумаги (8)"));
}

// The positive answer here says nothing about the code itself: as the text states, the status of
// the goods was not checked. The empty log apart from the connection check proves that the
// register was not asked.
void TestPirit::markingCheckAnswersWithoutRegister()
{
    QVERIFY(startRegister());
    m_sim->clearLog();
    const QByteArray body = R"({"marked_good":{"good_mark_group":"furs","marking_code":)" + markingCodeJson(SampleMarkingCode) + "}}";
    const QJsonObject reply = ask(printerPost("checkMarkedGoods", body)).json();
    QCOMPARE(reply.value("success").toBool(), true);
    QCOMPARE(reply.value("message").toString(),
             QStringLiteral("Проверка КП КМ выполнена с положительным результатом, статус товара ОИСМ не проверен."));
    QCOMPARE(m_sim->log(), QStringList{"getStatusFlags"}); // only the connection check
}

// The same driver on a library loaded from a directory, not on the simulator behind the interface.
// There is no m_sim to look into, so the test judges by replies and log lines alone.
void TestPirit::installedLibrary()
{
    // Must come before fromSettings, which reads the path.
    m_bench->settings().crmPirit()->setLibraryPath(QStringLiteral(QB_FAKE_PIRIT_DIR));
    LogCapture log;
    m_crm = PiritCRM::fromSettings(nullptr);
    // The 7 put into the settings by init, this time picked up without startRegister's help.
    QCOMPARE(m_crm->cardPaymentCode(), 7);
    QVERIFY(m_bench->serve(m_crm));
    QVERIFY(log.contains("Библиотека Pirit: " QB_FAKE_PIRIT_DIR));
    QVERIFY(log.contains("Код оплаты картой: "));
    const QJsonObject sale = ask(printerPost("sale", saleBody(markedItem("tobacco", R"(,"reqId":"r","reqTimestamp":"1")"),
                                                                   R"(,"client":{"email":"a@b.ru"})"))).json();
    QCOMPARE(sale.value("error").toInt(-1), 0);
    QVERIFY(!sale.value("doc_fpd").toString().isEmpty());
    const QJsonObject status = ask(printerPost("status", "{}")).json();
    // The one sale made above is the one document waiting to be sent.
    QCOMPARE(status.value("not_push_ofd_doc").toObject().value("count").toInt(), 1);
    QCOMPARE(status.value("day_opened").toBool(), true);
    // A million roubles, far more than the drawer holds. The refusal reads exactly as it does with
    // the simulator in cashCorrectionReports.
    const QJsonObject refused = ask(printerPost("cash-out", R"({"amount":100000000})")).json();
    QCOMPARE(refused.value("description").toString(), QStringLiteral("Ошибка изъятия (14): Отрицательный результат (14)"));
}

QB_REGISTER_TEST(TestPirit)
#include "tst_pirit.moc"
