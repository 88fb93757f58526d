// The receipt commands' bodies as the register receives them: the sale's
// rules (payments, numbering, tax systems, VAT, quantities, carry-out), the
// stock check and update, the refund's number, and the other documents.
#include "settings/settings.h"
#include "crm/crmhandler.h"
#include "crm/emulator/testcrm.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "offline/outcomehandler.h"
#include "sync/eventqueue.h"
#include "rawclient.h"
#include "registerworker.h"
#include "store/generatereferencesid.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtTest>
#include <atomic>

namespace {
// The emulator without its pauses, keeping what it was given.
class CapturingCRM : public TestCRM
{
public:
    // An empty pause function takes out the emulator's own waits, so how long a sale lasts is set
    // by saleDelayMs and a test can rely on it.
    CapturingCRM() { setPause([](int) {}); }
    // Raises printing first, then waits, records the receipt and lets the emulator decide. A test
    // that sees printing set knows the handler has already given the sale its number and passed it
    // to the register.
    CrmResult sale(Receipt &r) override
    {
        printing = true;
        // With a delay of 0 the sale goes straight through. The overlap test sets 400 to leave
        // time for a second request while this one is still printing.
        DeviceWorker::pause(saleDelayMs);
        // Recorded before the emulator answers, so a receipt it refuses is kept as well. A test
        // that expects a refusal can still look at what was sent.
        sales << r;
        const CrmResult result = TestCRM::sale(r);
        printing = false;
        return result;
    }
    // Same order as in sale: the refund is kept first and judged after, which lets
    // refundUsesUpANumber read the number of a refund that failed.
    CrmResult refund(Receipt &r) override { refunds << r; return TestCRM::refund(r); }
    CrmResult correction(const CorrectionData &d) override { corrections << d; return TestCRM::correction(d); }
    CrmResult paycardSlip(const PaycardSlipData &s) override { slips << s; return TestCRM::paycardSlip(s); }
    CrmResult printNonFiscal(const NonFiscalItems &items) override
    {
        nonFiscal = items;
        return TestCRM::printNonFiscal(items);
    }
    // Answers from the list the test filled in, so a row can decide how many tax systems the
    // register claims to have.
    QList<int> registeredTaxSystems() override { return taxSystems; }
    // The lists here are plain containers without a lock. The tests fill or read them before a
    // request is sent or after its reply has arrived, and new tests must keep to that.
    QList<Receipt> sales;
    QList<Receipt> refunds;
    QList<CorrectionData> corrections;
    QList<PaycardSlipData> slips;
    NonFiscalItems nonFiscal;
    QList<int> taxSystems;
    // Atomic, like printing below, because the test sets and polls them while a sale may be
    // running on the register's worker.
    std::atomic<int> saleDelayMs{0};
    std::atomic<bool> printing{false};
};

// Marks a member the row takes away (an undefined value cannot be stored).
const QJsonValue Remove(QStringLiteral("<remove>"));

// A cash sale that the emulator accepts as it stands. Quantities are in thousandths, so 2000 at
// 7500 is 2 x 7500 = 15000, the same as payment. The {doc_num} marks show where the number is put
// in, and good_id 11 matches the good that the stock tests insert.
QJsonObject baseSale()
{
    return QJsonObject{{"payment", 15000},
                       {"type", 1},
                       {"additional", QJsonObject{{"header", "Шапка"}, {"trailer", "Подвал"}}},
                       {"messages", QJsonArray{"Чек {doc_num}"}},
                       {"items", QJsonArray{QJsonObject{{"description", "Хлеб {doc_num}"},
                                                        {"quantity", 2000},
                                                        {"unit_price", 7500},
                                                        {"vat", 20},
                                                        {"good_id", 11}}}}};
}
} // namespace

class TestReceipts : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void saleBodyRules_data();
    void saleBodyRules();
    void numbering();
    void negativeStock_data();
    void negativeStock();
    void stockLoweredForAllLines();
    void refundUsesUpANumber();
    void saleMadeWhilePrintingGetsItsOwnNumber();
    void otherDocuments();
    void nonFiscalElements();

private:
    // Sends a JSON object; postRaw below takes the bytes as they are, so that a body that is not
    // JSON can be sent too.
    QJsonObject post(const QByteArray &path, const QJsonObject &body, int *status = nullptr)
    {
        return postRaw(path, QJsonDocument(body).toJson(QJsonDocument::Compact), status);
    }
    // Speaks plain HTTP to the server's port, so the whole way from request text to reply text is
    // covered. A reply body that is not a JSON object comes back as an empty object, in which
    // error reads as 0; where 0 is expected, check something else as well, such as the status or
    // the receipt.
    QJsonObject postRaw(const QByteArray &path, const QByteArray &body, int *status = nullptr)
    {
        const QByteArray raw = rawExchange(m_server->serverPort(), "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
                                                                       + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
        if (status)
            *status = raw.mid(9, 3).toInt();
        // The body starts four characters after the start of the first blank line's \r\n\r\n.
        return QJsonDocument::fromJson(raw.mid(raw.indexOf("\r\n\r\n") + 4)).object();
    }
    // The stock is given in thousandths of a unit, and unitMultiply is how many units the good is
    // sold by.
    void addGood(int id, qint64 avial, bool ignoreCount, double unitMultiply = 1);
    qint64 avialOf(int id);

    Settings *m_settings = nullptr;
    TestDatabases *m_dbs = nullptr;
    HttpServer *m_server = nullptr;
    // Handed to startOnWorker together with the server; cleanup does not delete it, so a test must
    // not do so either.
    CapturingCRM *m_crm = nullptr;
};

// Qt Test runs this before each test function and each data row, so every row gets new databases
// and its numbers start from 1. The settings are cleared before the Settings object is made, so
// that nothing from an earlier row is read.
void TestReceipts::init()
{
    testEnv().clearSettings();
    m_settings = new Settings;
    m_dbs = new TestDatabases;
    m_server = new HttpServer;
    m_crm = new CapturingCRM;
    auto *handler = registerHandler(m_crm, startOnWorker(m_crm, m_server), m_dbs->set, nullptr, m_server);
    handler->setOperators({{"kassir@shop.ru", "30"}});
    m_server->addHandler(handler);
    // Port 0 lets the system choose a free port, and serverPort() then tells the tests which one
    // it was.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

// The reverse of init: the server goes first, because its handler was given the databases and must
// not outlive them.
void TestReceipts::cleanup()
{
    delete m_server;
    delete m_dbs;
    delete m_settings;
}

// Stores the stock twice, as the goods table does: in the avial column in thousandths and inside
// the good's JSON in whole units. A QVERIFY that fails here leaves this helper but not the calling
// test, which runs on although it is already marked as failed.
void TestReceipts::addGood(int id, qint64 avial, bool ignoreCount, double unitMultiply)
{
    QSqlQuery q = m_dbs->goods().query();
    q.prepare("INSERT INTO goods (session, client_id, good_id, good, good_name, good_name_lower, is_alcohol, is_beer, "
              "avial, ignore_good_count) VALUES ('', 'id5', :id, :good, 'g', 'g', 0, 0, :avial, :ignore);");
    q.bindValue(":id", id);
    // 10000 in the column becomes 10 in the JSON. stockLoweredForAllLines checks that a sale keeps
    // the two in step.
    q.bindValue(":good", QString::fromUtf8(QJsonDocument(QJsonObject{{"avial", double(avial) / 1000}, {"unit_multiply", unitMultiply}}).toJson()));
    q.bindValue(":avial", avial);
    q.bindValue(":ignore", ignoreCount ? 1 : 0);
    QVERIFY(m_dbs->goods().exec(q, "test"));
}

// Returns -999 when the query fails or the good is missing. No test expects that value; the lowest
// real one is -1000, from selling 3000 out of 2000 with the stock ignored.
qint64 TestReceipts::avialOf(int id)
{
    QSqlQuery q = m_dbs->goods().query();
    q.prepare("SELECT avial FROM goods WHERE good_id = :id;");
    q.bindValue(":id", id);
    return m_dbs->goods().exec(q, "test") && m_dbs->goods().first(q, "test") ? q.value(0).toLongLong() : -999;
}

// Each row changes the base sale a little and names what to look for. In change, the key "two" is
// a switch for the test itself and is not sent.
void TestReceipts::saleBodyRules_data()
{
    QTest::addColumn<QJsonObject>("change"); // members replaced in the base sale
    QTest::addColumn<QJsonObject>("itemChange");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("check"); // what to look at in the receipt

    const QJsonObject none;
    // The stray 7 in the list is not an object. It is skipped rather than refused, which is why
    // one payment is expected.
    QTest::newRow("payments without payment")
        << QJsonObject{{"payment", Remove}, {"payments", QJsonArray{QJsonObject{{"type", 2}, {"summ", 15000}}, 7}}}
        << none << 0 << "payments";
    // The sum is sent as a string. It does not count as a payment, and with no payments list
    // either the request is refused.
    QTest::newRow("neither payment nor payments") << QJsonObject{{"payment", "15000"}} << none << 400 << "";
    QTest::newRow("type missing") << QJsonObject{{"type", Remove}} << none << 400 << "";
    QTest::newRow("no items") << QJsonObject{{"items", QJsonArray()}} << none << 400 << "";
    // The register has one tax system here, 3, and the receipt is expected to carry it. With two
    // systems, as in the next row, there is no single one to take and the answer is 400.
    QTest::newRow("ausn, one simplified system") << QJsonObject{{"tax_system", "ausn"}} << none << 0 << "ausn";
    QTest::newRow("ausn, two systems") << QJsonObject{{"tax_system", "ausn"}, {"two", true}} << none << 400 << "";
    QTest::newRow("unknown tax system") << QJsonObject{{"tax_system", "bartering"}} << none << 400 << "";
    QTest::newRow("psn") << QJsonObject{{"tax_system", "psn"}} << none << 0 << "psn";
    // The old rate of 18 is turned into 20. The rows after it show the other cases: a rate that is
    // not known and an explicit null both give -1, while a missing vat gives 0.
    QTest::newRow("vat 18") << none << QJsonObject{{"vat", 18}} << 0 << "vat20";
    QTest::newRow("vat 15") << none << QJsonObject{{"vat", 15}} << 0 << "vat-1";
    QTest::newRow("vat null") << none << QJsonObject{{"vat", QJsonValue::Null}} << 0 << "vat-1";
    QTest::newRow("vat absent") << none << QJsonObject{{"vat", Remove}} << 0 << "vat0";
    // Null and absent differ: a null price clears the quantity along with the price, while a
    // missing price leaves the quantity at 2000.
    QTest::newRow("price null") << none << QJsonObject{{"unit_price", QJsonValue::Null}} << 0 << "q0p0";
    QTest::newRow("price absent") << none << QJsonObject{{"unit_price", Remove}} << 0 << "q2000p0";
    QTest::newRow("electronic only") << QJsonObject{{"print_invoice", false}} << none << 0 << "noprint";
    // Type 0 stays invalid even though the list holds a proper payment. The code 1301 is neither 0
    // nor 400, so it goes out with HTTP status 500.
    QTest::newRow("paid only through payments") << QJsonObject{{"type", 0}, {"payments", QJsonArray{QJsonObject{{"type", 1}, {"summ", 1}}}}}
                                                << none << 1301 << "";
}

// Builds the body in two steps, first the sale's members and then those of its one item, sends it,
// and compares the reply. For accepted rows it goes on to the receipt the emulator was given.
void TestReceipts::saleBodyRules()
{
    QFETCH(QJsonObject, change);
    QFETCH(QJsonObject, itemChange);
    QFETCH(int, error);
    QFETCH(QString, check);

    QJsonObject body = baseSale();
    for (auto it = change.begin(); it != change.end(); ++it) {
        // Skipped here because it is read further down, where the tax systems are set.
        if (it.key() == "two")
            continue;
        // The marker is a string, so a real null is told apart from it and is inserted as null.
        // The "vat null" and "price null" rows depend on that.
        if (it.value() == Remove)
            body.remove(it.key());
        else
            body.insert(it.key(), it.value());
    }
    // Taken from the body after the changes, so a row that replaces items is respected.
    QJsonObject item = body.value("items").toArray().first().toObject();
    for (auto it = itemChange.begin(); it != itemChange.end(); ++it) {
        if (it.value() == Remove)
            item.remove(it.key());
        else
            item.insert(it.key(), it.value());
    }
    // Without this check the "no items" row would get an item put back into its empty list and
    // would no longer test an empty list.
    if (!body.value("items").toArray().isEmpty())
        body.insert("items", QJsonArray{item});
    // Set after init has started the handler, so the sale has to ask the register for its systems
    // at the time it is made.
    m_crm->taxSystems = change.contains("two") ? QList<int>{1, 2} : QList<int>{3};

    int status = 0;
    const QJsonObject reply = post("/api/printer/sale", body, &status);
    QCOMPARE(reply.value("error").toInt(), error);
    // The HTTP status follows the error: 0 gives 200, 400 gives 400, and other codes such as 1301
    // give 500.
    QCOMPARE(status, error == 0 ? 200 : (error == 400 ? 400 : 500));
    // A refused sale may not have reached the register at all, so there may be no receipt to look
    // at.
    if (error != 0)
        return;
    QCOMPARE(m_crm->sales.size(), 1);
    const Receipt r = m_crm->sales.first();
    QCOMPARE(r.header, QStringLiteral("Шапка"));
    // The databases are new for this row, so the first number is 1. It replaces {doc_num} in the
    // messages and in the item descriptions.
    QCOMPARE(r.messages, QStringList{"Чек 1"});
    QCOMPARE(r.items.first().description, QStringLiteral("Хлеб 1"));
    if (check == "payments") {
        QCOMPARE(r.payment, 0);
        QCOMPARE(r.payments.size(), 1);
        QCOMPARE(r.payments.first().type, 2);
    } else if (check == "ausn") {
        QCOMPARE(r.taxSystem, 3);
    } else if (check == "psn") {
        QCOMPARE(r.taxSystem, 6);
    } else if (check.startsWith("vat")) {
        // The expected rate is the rest of the name: "vat20" gives 20 and "vat-1" gives -1.
        QCOMPARE(r.items.first().vat, check.mid(3).toInt());
    } else if (check == "q0p0") {
        QCOMPARE(r.items.first().quantity, 0);
        QCOMPARE(r.items.first().unitPrice, 0);
    } else if (check == "q2000p0") {
        QCOMPARE(r.items.first().quantity, 2000);
        QCOMPARE(r.items.first().unitPrice, 0);
    } else if (check == "noprint") {
        QCOMPARE(r.noPrint, 1);
    }
}

// Follows the sequence through a printed sale, a refused one, another printed one and one that
// brings its own number. Here getId shows the last number used and does not take a new one.
void TestReceipts::numbering()
{
    // Without a number: the next one, taken only when the register printed.
    QCOMPARE(post("/api/printer/sale", baseSale()).value("doc_num").toString(), QStringLiteral("1"));
    QCOMPARE(GenerateReferencesId::getId(&m_dbs->sys()), 1);
    QJsonObject failing = baseSale();
    failing.insert("type", 9); // the emulator refuses it
    // The reply to a refused sale still names the number it was tried with, 2, although the
    // sequence is back at 1 on the next line.
    QCOMPARE(post("/api/printer/sale", failing).value("doc_num").toString(), QStringLiteral("2"));
    QCOMPARE(GenerateReferencesId::getId(&m_dbs->sys()), 1);
    QCOMPARE(post("/api/printer/sale", baseSale()).value("doc_num").toString(), QStringLiteral("2"));
    QCOMPARE(GenerateReferencesId::getId(&m_dbs->sys()), 2);

    // With a number from the sale: that one, and the sequence stays.
    QJsonObject given = baseSale();
    // The number need not be numeric: "A-77" is used as it is, both in the reply and in the texts.
    given.insert("check", QJsonObject{{"doc_num", "A-77"}});
    QCOMPARE(post("/api/printer/sale", given).value("doc_num").toString(), QStringLiteral("A-77"));
    QCOMPARE(m_crm->sales.last().messages, QStringList{"Чек A-77"});
    QCOMPARE(GenerateReferencesId::getId(&m_dbs->sys()), 2);
}

// Holds a receipt in the register with saleDelayMs and meanwhile sends an offline sale through
// OutcomeHandler. Both draw from the same sequence, so the number has to be taken before printing
// starts and not after it ends.
void TestReceipts::saleMadeWhilePrintingGetsItsOwnNumber()
{
    EventQueue queue(m_dbs->set);
    // Far longer than the test runs, so the queue does not start an upload in the middle of it.
    queue.setUploadDelay(3600000);
    m_server->addHandler(new OutcomeHandler(&queue, m_dbs->set, m_server));
    // Makes an offline sale and waits for its reply, in which id is the number the sale was given.
    auto offlineSale = [this](const QString &uid) {
        const QByteArray body = QJsonDocument(QJsonObject{{"outcome", QJsonObject{{"uid", uid}}}}).toJson();
        return parseReply(rawExchange(m_server->serverPort(), "POST /id5/store/outcomeeditnull.php HTTP/1.1\r\nContent-Length: "
                                                                   + QByteArray::number(body.size()) + "\r\n\r\n" + body))
            .json();
    };
    // Sends the sale but does not wait for the reply. It returns once sale() has raised printing,
    // so what the caller does next falls inside the print.
    auto startPrint = [this](RawClient &client, const QJsonObject &sale) {
        const QByteArray body = QJsonDocument(sale).toJson(QJsonDocument::Compact);
        client.send("POST /api/printer/sale HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
                    + body);
        QTRY_VERIFY(m_crm->printing);
    };
    // Long enough for the offline request to be answered while the receipt is held. With no delay
    // the two would not overlap and the test would prove nothing.
    m_crm->saleDelayMs = 400;

    // An offline sale made while a receipt without a number prints takes the
    // number after the receipt's, never the same one.
    RawClient printing(m_server->serverPort());
    startPrint(printing, baseSale());
    QCOMPARE(offlineSale("3.1").value("id").toString(), QStringLiteral("2"));
    const RawReply printed = parseReply(printing.readReply());
    // The default of -1 makes a reply without an error member fail the comparison, where a plain
    // toInt() would read it as 0.
    QCOMPARE(printed.json().value("error").toInt(-1), 0);
    QCOMPARE(printed.json().value("doc_num").toString(), QStringLiteral("1"));
    QCOMPARE(m_crm->sales.last().messages, QStringList{"Чек 1"});
    // The receipt finished after the offline sale took 2, and it must not set the sequence back to
    // its own 1.
    QCOMPARE(GenerateReferencesId::getId(&m_dbs->sys()), 2);

    // A receipt that fails to print after a later document took the next
    // number leaves its own unused: a gap, not a duplicate.
    QJsonObject failing = baseSale();
    failing.insert("type", 9); // the emulator refuses it
    RawClient refused(m_server->serverPort());
    // The delay comes before the emulator's check, so even a receipt it refuses is seen printing
    // first.
    startPrint(refused, failing);
    QCOMPARE(offlineSale("3.2").value("id").toString(), QStringLiteral("4"));
    QCOMPARE(parseReply(refused.readReply()).json().value("doc_num").toString(), QStringLiteral("3"));
    QCOMPARE(GenerateReferencesId::getId(&m_dbs->sys()), 4);
    m_crm->saleDelayMs = 0;
    // The refused receipt had 3 and the offline sale 4, so the next one is 5 and nothing falls
    // back to 3.
    QCOMPARE(post("/api/printer/sale", baseSale()).value("doc_num").toString(), QStringLiteral("5"));
}

// The test sells 3000 in each row. With 2000 in stock that is too much, with 5000 it is not, and
// the remaining rows give reasons why the stock does not matter.
void TestReceipts::negativeStock_data()
{
    QTest::addColumn<qint64>("avial");
    QTest::addColumn<bool>("ignoreCount");
    QTest::addColumn<QJsonObject>("check");
    QTest::addColumn<int>("error");

    QTest::newRow("beyond the stock") << qint64(2000) << false << QJsonObject() << 500;
    QTest::newRow("stock ignored for the good") << qint64(2000) << true << QJsonObject() << 0;
    QTest::newRow("enough stock") << qint64(5000) << false << QJsonObject() << 0;
    QTest::newRow("carried out") << qint64(2000) << false << QJsonObject{{"is_carry_out", true}} << 0;
    QTest::newRow("repeat print") << qint64(2000) << false << QJsonObject{{"current_state", 15}} << 0;
}

// Turns the ban on negative sales on, then checks the reply and also the stock left afterwards.
void TestReceipts::negativeStock()
{
    QFETCH(qint64, avial);
    QFETCH(bool, ignoreCount);
    QFETCH(QJsonObject, check);
    QFETCH(int, error);

    m_settings->pos()->setDisableNegativeSales(true);
    addGood(11, avial, ignoreCount);
    QJsonObject body = baseSale();
    QJsonObject item = body.value("items").toArray().first().toObject();
    item.insert("quantity", 3000);
    body.insert("items", QJsonArray{item});
    // An empty object stands for an ordinary sale; a filled one carries the flag that frees the
    // sale from the stock check.
    body.insert("check", check);
    const QJsonObject reply = post("/api/printer/sale", body);
    QCOMPARE(reply.value("error").toInt(), error);
    if (error == 500) {
        // The good is named as "Хлеб 1", so the number is already put into the description when
        // the stock is checked.
        QCOMPARE(reply.value("description").toString(),
                 QStringLiteral("Ошибка регистрации позиции: Продажи в минус запрещены (Хлеб 1)"));
        QVERIFY(m_crm->sales.isEmpty());
    }
    // Carried out and repeated sales leave the stock alone.
    const bool lowered = error == 0 && check.isEmpty();
    // For the row with enough stock 5000 - 3000 leaves 2000. With the stock ignored the sale still
    // counts, and 2000 - 3000 leaves -1000.
    QCOMPARE(avialOf(11), lowered ? avial - 3000 : avial);
}

// Two goods on three lines, with one good split over two of them. Lowering by line without adding
// up, or in the column but not in the JSON, would show here.
void TestReceipts::stockLoweredForAllLines()
{
    addGood(11, 10000, false);
    // Sold by 2, so a quantity of 2000 takes 2000 / 2 = 1000 from the stock.
    addGood(12, 10000, false, 2);
    QJsonObject body = baseSale();
    body.insert("items", QJsonArray{QJsonObject{{"description", "a"}, {"quantity", 2000}, {"unit_price", 1}, {"good_id", 12}},
                                    QJsonObject{{"description", "b"}, {"quantity", 2000}, {"unit_price", 1}, {"good_id", 11}},
                                    QJsonObject{{"description", "c"}, {"quantity", 1000}, {"unit_price", 1}, {"good_id", 11}}});
    QCOMPARE(post("/api/printer/sale", body).value("error").toInt(), 0);
    QCOMPARE(avialOf(11), qint64(7000)); // 2 + 1 units on two lines
    QCOMPARE(avialOf(12), qint64(9000)); // 2 units of a good sold by 2
    QSqlQuery q = m_dbs->goods().query();
    q.prepare("SELECT good FROM goods WHERE good_id = 11;");
    QVERIFY(m_dbs->goods().exec(q, "test") && m_dbs->goods().first(q, "test"));
    QCOMPARE(QJsonDocument::fromJson(q.value(0).toByteArray()).object().value("avial").toDouble(), 7.0);

    // With negative sales off, the check adds up the lines as well.
    m_settings->pos()->setDisableNegativeSales(true);
    // Either line alone fits into the 7000 left, but together they ask for 8000.
    body.insert("items", QJsonArray{QJsonObject{{"description", "b"}, {"quantity", 4000}, {"unit_price", 1}, {"good_id", 11}},
                                    QJsonObject{{"description", "c"}, {"quantity", 4000}, {"unit_price", 1}, {"good_id", 11}}});
    QCOMPARE(post("/api/printer/sale", body).value("error").toInt(), 500);
    // The refused sale leaves the stock as it was, with no line taken off on its own.
    QCOMPARE(avialOf(11), qint64(7000));
}

// Returns have a sequence of their own. A request refused for its content uses up its number,
// while a refund that fails in the register gives it back.
void TestReceipts::refundUsesUpANumber()
{
    int status = 0;
    QCOMPARE(postRaw("/api/printer/refund", "not json", &status).value("description").toString(),
             QStringLiteral("Неправильно сформирован запрос"));
    QCOMPARE(status, 400);
    QJsonObject empty = baseSale();
    empty.insert("items", QJsonArray());
    QCOMPARE(post("/api/printer/refund", empty).value("description").toString(), QStringLiteral("В запросе нет позиций."));
    QJsonObject body = baseSale();
    // The partner's name has to arrive as the client's name on the refund.
    body.insert("check", QJsonObject{{"partner", QJsonObject{{"legal_type_id", 1}, {"name", "ООО Ромашка"}, {"inn", ""}}}});
    QCOMPARE(post("/api/printer/refund", body).value("error").toInt(), 0);
    // Two refused and one printed: the third return number.
    QCOMPARE(m_crm->refunds.first().messages, QStringList{"Чек 3"});
    QCOMPARE(m_crm->refunds.first().clientName, QStringLiteral("ООО Ромашка"));

    // A refund the register fails to print gives its number back: the next
    // printed one is number 4 again.
    QJsonObject unprintable = body;
    unprintable.insert("type", 3); // the emulator knows no payment type 3
    QCOMPARE(post("/api/printer/refund", unprintable).value("error").toInt(), 400);
    // The failed refund is there because the capture keeps it before the emulator refuses it.
    QCOMPARE(m_crm->refunds.last().messages, QStringList{"Чек 4"});
    QCOMPARE(post("/api/printer/refund", body).value("error").toInt(), 0);
    QCOMPARE(m_crm->refunds.last().messages, QStringList{"Чек 4"});
    // This call takes a number itself, so 5 shows that 4 was the last one used.
    QCOMPARE(GenerateReferencesId::generateReturnId(&m_dbs->sys()), 5);
}

void TestReceipts::otherDocuments()
{
    int status = 0;
    // The date is written day first. 05-03-2024 is 5 March, and reading it month first would give
    // 3 May.
    post("/api/printer/correction", QJsonObject{{"summ", 100}, {"type", 1}, {"summ_cash", 100}, {"reason_doc", "№5"},
                                                {"reason_doc_date", "05-03-2024"}}, &status);
    QCOMPARE(status, 200);
    QCOMPARE(m_crm->corrections.first().type, 1);
    QCOMPARE(m_crm->corrections.first().reasonDocDate, QDate(2024, 3, 5));
    // As with a sale's payment, a sum sent as a string is not accepted as a number.
    QCOMPARE(post("/api/printer/correction", QJsonObject{{"summ", "100"}}).value("description").toString(),
             QStringLiteral("Неправильно составлен запрос."));

    post("/api/printer/paycard", QJsonObject{{"amount", 5000}, {"rrn", "123"}, {"lines", QJsonArray{"ОДОБРЕНО"}}}, &status);
    QCOMPARE(status, 200);
    QCOMPARE(m_crm->slips.first().lines, QStringList{"ОДОБРЕНО"});
    // There is neither an amount nor any lines, so there is nothing to print.
    QCOMPARE(post("/api/printer/paycard", QJsonObject{{"rrn", "1"}}).value("error").toInt(), 400);
}

// Of the four elements the text and the QR code are kept. The EAN13 barcode and the picture are
// logged and left out, and the rest of the document still prints.
void TestReceipts::nonFiscalElements()
{
    LogCapture log;
    int status = 0;
    const QJsonObject reply = post("/api/printer/nonfiscal",
                                   QJsonObject{{"nonfiscal", QJsonArray{QJsonObject{{"type", "text"}, {"data", QJsonArray{"a", "b"}}},
                                                                         QJsonObject{{"type", "barcode"}, {"barcodeType", "EAN13"}, {"data", QJsonArray{1}}},
                                                                         QJsonObject{{"type", "barcode"}, {"barcodeType", "QR"}, {"data", QJsonArray{72, 255}}},
                                                                         QJsonObject{{"type", "picture"}}}}},
                                   &status);
    // The register reports success of a non-fiscal document as 200.
    QCOMPARE(reply.value("error").toInt(), 200);
    // The 200 above stands in the error member. As it is neither 0 nor 400, the HTTP status is 500
    // like for other non-zero codes.
    QCOMPARE(status, 500);
    QCOMPARE(int(m_crm->nonFiscal.size()), 2);
    QCOMPARE(m_crm->nonFiscal.at(0)->type, AbstractCRM::NonFiscalItemType::Text);
    QCOMPARE(m_crm->nonFiscal.at(0).staticCast<AbstractCRM::Text>()->lines, (QStringList{"a", "b"}));
    // The numbers 72 and 255 become the bytes 0x48 and 0xff. The length is given so that the
    // comparison covers exactly two bytes, and 255 shows that values above 127 get through.
    QCOMPARE(m_crm->nonFiscal.at(1).staticCast<AbstractCRM::Barcode>()->data, QByteArray("\x48\xff", 2));
    QVERIFY(log.contains("Неизвестный тип штрихкода: EAN13"));
    QVERIFY(log.contains("Неизвестный тип: picture"));
    QCOMPARE(post("/api/printer/nonfiscal", QJsonObject{{"nonfiscal", "x"}}).value("error").toInt(), 400);
}

// The class has Q_OBJECT and lives in a .cpp file, so the .moc file must be included after it or
// the test will not link.
QB_REGISTER_TEST(TestReceipts)
#include "tst_receipts.moc"
