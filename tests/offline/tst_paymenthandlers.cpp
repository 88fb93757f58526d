// Payments and comments to sales and cash expenses made at the agent: what
// is stored, what is queued, the replies, bad input leaving nothing half
// stored, a failing queue or counter refusing the document whole.
#include "settings/settings.h"
#include "http/httpserver.h"
#include "offline/expensehandlers.h"
#include "offline/paymenthandlers.h"
#include "rawclient.h"
#include "sync/eventqueue.h"
#include "store/generatereferencesid.h"
#include "offlinetill.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtTest>

namespace {
// The sale sits two levels deep, at app.outcome.outcome, with payments and goods beside it. The id
// is a QJsonValue so that a test can send it as a number or as text. The payments 100 and 50.5 add
// up to the pay_summ of 150.5, and the default uid is that of the row made by storeSale().
QByteArray payBody(const QJsonValue &id, const QString &uid = "3.100")
{
    const QJsonObject outcome{{"uid", uid}, {"id", id}, {"pay_summ", 150.5}, {"summ", "150.50"}, {"cr_date", 1765000000}};
    return QJsonDocument(QJsonObject{{"app", QJsonObject{{"outcome", QJsonObject{
                                                            {"outcome", outcome},
                                                            {"payments", QJsonArray{QJsonObject{{"summ", 100}},
                                                                                    QJsonObject{{"summ", 50.5}}}},
                                                            {"goods", QJsonArray{QJsonObject{{"good_id", 7}}}}}}}}})
        .toJson(QJsonDocument::Compact);
}

// The uid stands beside finop, not inside it. The tests rely on this, as the uid and the finop
// object end up in different columns.
const QByteArray ExpenseBody = R"({"finop":{"summ":"300.00","type_id":3,"comment":"Вода"},"uid":"3.900"})";
} // namespace

// Sends payments, comments and expenses to a running server and compares the reply, the stored
// rows and the queue. Databases and server are new for each test function and each data row, so a
// queue count of 0 or 1 refers to that test alone.
class TestPaymentHandlers : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void paymentUpdatesTheSaleAndQueues();
    void paymentForAnUnknownSale();
    void badPayments_data();
    void badPayments();
    void paymentNotQueuedLeavesTheSale();
    void comments();
    void firstExpense();
    void badExpenses_data();
    void badExpenses();
    void expenseWithoutItsEventIsNotStored();
    void failingCounterRefusesTheExpense();
    void expenseForm();

private:
    RawReply send(const QByteArray &raw) { return parseReply(rawExchange(m_server->serverPort(), raw)); }
    // QVERIFY2 returns from the function it stands in, which is this helper: a failed statement
    // marks the test as failed and prints the SQL, but the calling test runs on.
    void exec(ThreadDb &db, const QString &sql) { QVERIFY2(TestDatabases::run(db, sql), qPrintable(sql)); }
    QVariant value(ThreadDb &db, const QString &sql) { return TestDatabases::scalar(db, sql); }
    // The starting point of the payment tests: number 12, uid 3.100, shop 5, no payments. The
    // tests for refused payments recognise an untouched sale by outcome_id = 12 and payments =
    // '[]', so a change of these values has to be made there too.
    void storeSale()
    {
        exec(m_dbs->reference(), "INSERT INTO outcomes (session, client_id, outcome_id, uid, outcome, payments, goods, "
                                 "pay_summ, summ, date) VALUES ('s', '5', 12, '3.100', '{}', '[]', '[]', '0', '0', 1);");
    }
    // Every insert into the queue fails from now on, as on a full disk.
    void breakTheQueue()
    {
        // A trigger, unlike a renamed table, leaves events_queue readable and lets other tables of
        // the same database accept rows. ABORT undoes the failing statement but not an open
        // transaction, so undoing earlier statements is left to the code under test.
        exec(m_dbs->queue(), "CREATE TRIGGER broken BEFORE INSERT ON events_queue BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    }

    // Only the till is owned and deleted. The other pointers are borrowed from it and end with it
    // in cleanup().
    OfflineTill *m_till = nullptr;
    Settings *m_settings = nullptr;
    TestDatabases *m_dbs = nullptr;
    EventQueue *m_queue = nullptr;
    HttpServer *m_server = nullptr;
};

void TestPaymentHandlers::init()
{
    m_till = new OfflineTill;
    m_settings = m_till->settings.get();
    m_dbs = m_till->dbs.get();
    m_queue = m_till->queue.get();
    m_server = m_till->server.get();
    // Two of these handlers serve /fin/editnull.php: a POST there makes an expense and a GET
    // fetches the form. The method decides between them.
    m_server->addHandler(new EditnullCreateHandler(m_queue, m_dbs->set, m_server));
    m_server->addHandler(new OutcomePayHandler(m_queue, &m_dbs->reference(), m_server));
    m_server->addHandler(new CommentHandler(m_queue, m_server));
    m_server->addHandler(new EditnullHandler(m_dbs->set, m_server));
    QVERIFY(m_till->listen());
}

void TestPaymentHandlers::cleanup()
{
    delete m_till;
}

void TestPaymentHandlers::paymentUpdatesTheSaleAndQueues()
{
    storeSale();
    // The path says 12 and the body 57. The difference shows which number goes where: the sale is
    // found by its uid and takes 57, while the event keeps the 12 of the path.
    const QByteArray body = payBody(57);
    const RawReply reply = send(jsonRequest("POST", "/id5/store/outcomepay12.php", body));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("{}"));
    // All the columns are checked in one condition, so a count of 1 means that one row has all the
    // new values. pay_summ comes from a JSON number and becomes 150.5, summ comes from text and
    // keeps its trailing zero.
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes",
                          "uid = '3.100' AND outcome_id = 57 AND pay_summ = '150.5' AND summ = '150.50' "
                          "AND date = '1765000000'"),
             1);
    // No WHERE is needed, as storeSale() put in the only row.
    const QJsonArray payments = QJsonDocument::fromJson(value(m_dbs->reference(), "SELECT payments FROM outcomes;")
                                                            .toString().toUtf8()).array();
    QCOMPARE(payments.size(), 2);
    QCOMPARE(QJsonDocument::fromJson(value(m_dbs->reference(), "SELECT goods FROM outcomes;").toString().toUtf8())
                 .array().first().toObject().value("good_id").toInt(),
             7);
    const QList<Event> queued = m_queue->notUploadedEventList();
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().event_type, int(Event::OUTCOME_PAY));
    QCOMPARE(queued.first().object_uid, QStringLiteral("12"));
    QCOMPARE(queued.first().client_id, QStringLiteral("5"));
    QCOMPARE(queued.first().session, QStringLiteral("sess-1"));
    // The event holds the whole request, not just the parts written to the sale. Documents are
    // compared by content, so the order of keys does not matter.
    QCOMPARE(queued.first().json, QJsonDocument::fromJson(body));

    // A payment that names no date stores an empty one (the column refuses
    // NULL), and a sale number given as text is no number: the id becomes 0.
    QJsonObject undated = QJsonDocument::fromJson(payBody("57")).object();
    QJsonObject app = undated.value("app").toObject();
    QJsonObject envelope = app.value("outcome").toObject();
    QJsonObject sale = envelope.value("outcome").toObject();
    sale.remove("cr_date");
    envelope.insert("outcome", sale);
    app.insert("outcome", envelope);
    undated.insert("app", app);
    // The stored sale has number 57 by now, yet the path with 12 still works, because the row is
    // looked up by uid.
    QCOMPARE(send(jsonRequest("POST", "/id5/store/outcomepay12.php", QJsonDocument(undated).toJson())).status, 200);
    QCOMPARE(value(m_dbs->reference(), "SELECT outcome_id FROM outcomes;").toInt(), 0);
    QCOMPARE(value(m_dbs->reference(), "SELECT date FROM outcomes;").toString(), QString(""));
}

void TestPaymentHandlers::paymentForAnUnknownSale()
{
    storeSale();
    // No row has uid 3.999. Changing no sale is not an error here: the reply is 200 and the
    // payment is queued for the backend all the same.
    QCOMPARE(send(jsonRequest("POST", "/id5/store/outcomepay40.php", payBody(40, "3.999"))).status, 200);
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid = '3.100' AND outcome_id = 12 AND payments = '[]'"), 1);
    QCOMPARE(m_queue->count(), 1);
}

// Two kinds of refusal: 500 when there is no app.outcome object to read, and 400 with the name of
// the field when the object is there but one of its parts has the wrong type.
void TestPaymentHandlers::badPayments_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray notFound = "app.outcome object not found";
    QTest::newRow("empty") << QByteArray() << 500 << notFound;
    QTest::newRow("not JSON") << QByteArray("pay=1") << 500 << notFound;
    QTest::newRow("array") << QByteArray("[1]") << 500 << notFound;
    QTest::newRow("no app") << QByteArray(R"({"outcome":{}})") << 500 << notFound;
    QTest::newRow("app without outcome") << QByteArray(R"({"app":{}})") << 500 << notFound;
    QTest::newRow("outcome not an object") << QByteArray(R"({"app":{"outcome":[1]}})") << 500 << notFound;
    // The uid is that of the stored sale, so a handler that ignored the wrong type would change
    // that row and badPayments() would notice.
    QTest::newRow("payments not a list") << QByteArray(R"({"app":{"outcome":{"outcome":{"uid":"3.100"},"payments":"150"}}})")
                                         << 400 << QByteArray("app.outcome.payments has a wrong type");
    QTest::newRow("goods not a list") << QByteArray(R"({"app":{"outcome":{"outcome":{"uid":"3.100"},"goods":{}}}})")
                                      << 400 << QByteArray("app.outcome.goods has a wrong type");
    QTest::newRow("sale not an object") << QByteArray(R"({"app":{"outcome":{"outcome":"3.100"}}})") << 400
                                        << QByteArray("app.outcome.outcome has a wrong type");
}

void TestPaymentHandlers::badPayments()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    // The sale has to be there first, otherwise the check that it was left alone would have
    // nothing to look at.
    storeSale();
    const RawReply reply = send(jsonRequest("POST", "/id5/store/outcomepay12.php", body));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, answer);
    QCOMPARE(m_queue->count(), 0);
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "outcome_id = 12 AND payments = '[]'"), 1);
}

void TestPaymentHandlers::paymentNotQueuedLeavesTheSale()
{
    storeSale();
    breakTheQueue();
    const RawReply reply = send(jsonRequest("POST", "/id5/store/outcomepay12.php", payBody(57)));
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.body, QByteArray("Error adding outcomepay to queue"));
    // The sale is as it was: the cashier pays again, nothing counts twice.
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "outcome_id = 12 AND payments = '[]'"), 1);
}

void TestPaymentHandlers::comments()
{
    const QByteArray body = R"({"comment":"Без сдачи"})";
    const RawReply reply = send(jsonRequest("POST", "/id5/store/outcomecomment12.php", body));
    QCOMPARE(reply.status, 200);
    // The inner parentheses keep the commas of the braces from being read as further arguments of
    // the QCOMPARE macro.
    QCOMPARE(reply.json(), (QJsonObject{{"action", ""}}));
    const QList<Event> queued = m_queue->notUploadedEventList();
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().event_type, int(Event::OUTCOME_COMMENT));
    // A comment has no uid of its own in the body, so the event points at the sale by the number
    // in the path.
    QCOMPARE(queued.first().object_uid, QStringLiteral("12"));
    QCOMPARE(queued.first().json, QJsonDocument::fromJson(body));

    // Valid JSON, but a list. It gets 400 and does not reach the queue, which the count at the end
    // confirms.
    const RawReply array = send(jsonRequest("POST", "/id5/store/outcomecomment12.php", "[1]"));
    QCOMPARE(array.status, 400);
    QCOMPARE(array.body, QByteArray("Valid json object not found"));
    // A GET is not a comment (nobody here answers it).
    QCOMPARE(send(jsonRequest("GET", "/id5/store/outcomecomment12.php", {})).status, 500);
    QCOMPARE(m_queue->count(), 1);
}

void TestPaymentHandlers::firstExpense()
{
    const RawReply reply = send(jsonRequest("POST", "/id5/fin/editnull.php", ExpenseBody));
    QCOMPARE(reply.status, 200);
    const QJsonObject answer = reply.json();
    // The id is text with the number 1 set between two marks, while doc_num carries the same 1 as
    // a plain JSON number.
    QCOMPARE(answer.value("id").toString(), QStringLiteral("off_1_off"));
    QCOMPARE(answer.value("doc_num").toInt(), 1);
    QVERIFY(answer.value("doc_num").isDouble());
    QCOMPARE(answer.value("is_offline").toBool(), true);
    QCOMPARE(answer.value("action").toString(), QString());
    QCOMPARE(answer.value("doc_date").toString(), QDate::currentDate().toString("yyyy-MM-dd"));
    // Expenses are kept in the queue's database and not in reference.db, next to the events that
    // upload them.
    QCOMPARE(m_dbs->count(m_dbs->queue(), "cost", "client_id = '5' AND cost_id = 1 AND uid = '3.900' AND session = 'sess-1'"),
             1);
    // The cost column holds only the finop object. The full request, with its uid, is in the
    // event.
    const QJsonObject finop = QJsonDocument::fromJson(value(m_dbs->queue(), "SELECT cost FROM cost;").toString().toUtf8()).object();
    QCOMPARE(finop.value("comment").toString(), QStringLiteral("Вода"));
    const QList<Event> queued = m_queue->notUploadedEventList();
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().event_type, int(Event::COST));
    QCOMPARE(queued.first().object_uid, QStringLiteral("3.900"));
    QCOMPARE(queued.first().json, QJsonDocument::fromJson(ExpenseBody));

    // The next one, without a uid of its own, gets one and the next number.
    const RawReply second = send(jsonRequest("POST", "/id5/fin/editnull.php", R"({"finop":{"summ":"1.00"}})"));
    QCOMPARE(second.json().value("doc_num").toInt(), 2);
    // The uid is made up by the agent, so its value cannot be known here; it only has to be there.
    QVERIFY(!m_queue->notUploadedEventList().last().object_uid.isEmpty());
}

void TestPaymentHandlers::badExpenses_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("finop=1");
    QTest::newRow("finop an array") << QByteArray(R"({"finop":[1]})");
    QTest::newRow("no finop") << QByteArray(R"({"uid":"3.1"})");
}

// All four bodies lack a finop object and share one answer, which differs from the one for a
// failing queue.
void TestPaymentHandlers::badExpenses()
{
    QFETCH(QByteArray, body);
    const RawReply reply = send(jsonRequest("POST", "/id5/fin/editnull.php", body));
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.body, QByteArray("error 2"));
    // No number taken, nothing stored, nothing queued.
    QCOMPARE(value(m_dbs->sys(), "SELECT id_cost FROM id_seq;").toInt(), 0);
    QCOMPARE(m_dbs->count(m_dbs->queue(), "cost"), 0);
    QCOMPARE(m_queue->count(), 0);
    // A PUT is neither handler's.
    QCOMPARE(send(jsonRequest("PUT", "/id5/fin/editnull.php", ExpenseBody)).status, 500);
    QCOMPARE(m_dbs->count(m_dbs->queue(), "cost"), 0);
}

void TestPaymentHandlers::expenseWithoutItsEventIsNotStored()
{
    // Both tables are in one database and the trigger is on the events only, so the row in cost
    // could be written by itself. The count of 0 below shows that it does not stay.
    breakTheQueue();
    const RawReply reply = send(jsonRequest("POST", "/id5/fin/editnull.php", ExpenseBody));
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.body, QByteArray("error 4"));
    // Stored and queued together or not at all: an expense kept without its
    // event would never reach the backend.
    QCOMPARE(m_dbs->count(m_dbs->queue(), "cost"), 0);
}

void TestPaymentHandlers::failingCounterRefusesTheExpense()
{
    // An earlier expense 0 of this shop, as a counter failure used to leave.
    exec(m_dbs->queue(), "INSERT INTO cost (session, client_id, cost_id, cost, uid) VALUES ('s', '5', 0, '{}', 'old');");
    // Without its table the counter cannot give a number. A failure taken for the number 0 would
    // meet the expense 0 stored just above.
    exec(m_dbs->sys(), "DROP TABLE id_seq;");
    const RawReply reply = send(jsonRequest("POST", "/id5/fin/editnull.php", ExpenseBody));
    QCOMPARE(reply.status, 500);
    QVERIFY(QString::fromUtf8(reply.body).contains("номер денежного расхода"));
    // Two counts are needed: the first shows that the old expense was not replaced, the second
    // that no new one was added beside it.
    QCOMPARE(m_dbs->count(m_dbs->queue(), "cost", "uid = 'old'"), 1);
    QCOMPARE(m_dbs->count(m_dbs->queue(), "cost"), 1);
    QCOMPARE(m_queue->count(), 0);
}

void TestPaymentHandlers::expenseForm()
{
    exec(m_dbs->reference(), "INSERT INTO finoptypes (session, client_id, id, name) VALUES ('s', '5', 3, 'Rent');");
    exec(m_dbs->reference(), "INSERT INTO finoptypes (session, client_id, id, name) VALUES ('s', '5', 5, 'Fuel');");
    // Belongs to shop 6 and must not show up in the form of shop 5.
    exec(m_dbs->reference(), "INSERT INTO finoptypes (session, client_id, id, name) VALUES ('s', '6', 9, 'Other shop');");
    const RawReply reply = send(jsonRequest("GET", "/id5/fin/editnull.php", {}));
    QCOMPARE(reply.status, 200);
    const QJsonObject form = reply.json();
    // Arrays are compared in order, so the types have to come as 3 and then 5. The keys within
    // each object may come in any order.
    QCOMPARE(form.value("types").toArray(), (QJsonArray{QJsonObject{{"id", 3}, {"name", "Rent"}},
                                                        QJsonObject{{"id", 5}, {"name", "Fuel"}}}));
    // The four keys have to be present with the value null. An empty finop object would not be
    // equal to this one.
    QCOMPARE(form.value("finop").toObject(), (QJsonObject{{"payment_type_id", QJsonValue::Null},
                                                          {"doc_num", QJsonValue::Null},
                                                          {"doc_date", QJsonValue::Null},
                                                          {"type_id", QJsonValue::Null}}));
    QCOMPARE(form.value("cur_name").toString(), QStringLiteral("руб."));
    QCOMPARE(form.value("partners").toArray(), QJsonArray());
    QCOMPARE(form.value("pay_types").toArray(), QJsonArray());
    // A shop without categories gets an empty list.
    QCOMPARE(send(jsonRequest("GET", "/id7/fin/editnull.php", {})).json().value("types").toArray(), QJsonArray());
}

// Adds the class to the tests run by the shared main. The moc file is included here because the
// Q_OBJECT class is defined in this source file.
QB_REGISTER_TEST(TestPaymentHandlers)
#include "tst_paymenthandlers.moc"
