// The buyers at the agent: the offline buyer list (filter, paging, the count
// of all matches, the query read item by item), a buyer created offline
// showing at once and queued for the backend, and the stored rows kept
// apart by shop.
#include "http/httpserver.h"
#include "offline/clienthandlers.h"
#include "offlinetill.h"
#include "rawclient.h"
#include "settings/settings.h"
#include "store/client.h"
#include "store/transaction.h"
#include "sync/eventqueue.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {
// Makes a buyer whose code, phone and e-mail follow from its id: 35 gives C35 and +790035, which
// the search rows rely on. Entries of extra go in last, so they replace a default of the same
// name.
QJsonObject buyer(const QString &uid, const QString &id, const QString &name, const QJsonObject &extra = {})
{
    QJsonObject b{{"uid", uid}, {"id", id}, {"name", name}, {"code", "C" + id}, {"phone", "+7900" + id},
                  {"email", id + "@mail.ru"}, {"description", ""}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        b.insert(it.key(), it.value());
    return b;
}

QStringList namesOf(const QJsonArray &partners)
{
    QStringList names;
    for (const QJsonValue &p : partners)
        names << p.toObject().value("name").toString();
    return names;
}
} // namespace

// Runs the buyer list and buyer creation against real databases and a server reached over a
// socket. The two handlers share the reference database: what store() or a create request writes
// there is what the list request reads back. ClientCreateHandler also gets the event queue, whose
// entries the tests compare. The list answers only while offline, a state init() sets with
// inetDisconnected(), and a row belongs to the shop named in the settings when it is written.
class TestClientHandlers : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void queryIsSplitBeforeItIsDecoded_data();
    void queryIsSplitBeforeItIsDecoded();
    void listFiltersAndPages_data();
    void listFiltersAndPages();
    void searchTextNeverChangesTheStatement();
    void listOnlyWhileOffline();
    void upsertDeletesOrStores_data();
    void upsertDeletesOrStores();
    void createdBuyerShowsAtOnceAndIsQueued();
    void createWithDeletionStillQueues();
    void createRefusesWhatIsNotAnObject_data();
    void createRefusesWhatIsNotAnObject();

private:
    RawReply get(const QByteArray &target)
    {
        return parseReply(rawExchange(m_till->server->serverPort(),
                                      "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    }
    RawReply create(const QByteArray &body)
    {
        return parseReply(rawExchange(m_till->server->serverPort(),
                                      jsonRequest("POST", "/id5/partner/editnull.php", body)));
    }
    void store(const QList<QJsonObject> &buyers);

    OfflineTill *m_till = nullptr;
    // Kept so that a test can switch the list between online and offline; cleanup() deletes only
    // m_till.
    ClientHandler *m_list = nullptr;
};

void TestClientHandlers::init()
{
    m_till = new OfflineTill;
    m_list = new ClientHandler(&m_till->dbs->reference(), m_till->server.get());
    m_till->server->addHandler(m_list);
    m_till->server->addHandler(
        new ClientCreateHandler(m_till->queue.get(), &m_till->dbs->reference(), m_till->server.get()));
    m_list->inetDisconnected();
    m_till->settings->quillbox()->setClientId("id5");
    QVERIFY(m_till->listen());
}

void TestClientHandlers::cleanup()
{
    delete m_till;
}

// Writes all the buyers in one transaction, under the shop the settings name at that moment. A
// refused buyer ends the helper before commit().
void TestClientHandlers::store(const QList<QJsonObject> &buyers)
{
    ThreadDb *db = &m_till->dbs->reference();
    Transaction transaction(db, "test");
    for (const QJsonObject &b : buyers)
        QVERIFY(Client(db).upsert(b, transaction));
    QVERIFY(transaction.commit());
}

void TestClientHandlers::queryIsSplitBeforeItIsDecoded_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("pageSize");
    QTest::newRow("plus is a space") << "search=ivan+petrov&page_size=5" << "ivan petrov" << "5";
    // %26 is the ampersand inside the name. Decoding the whole query first would turn it into a
    // separator and cut the search text short after "Иванов".
    QTest::newRow("encoded ampersand stays in the value")
        << "search=%D0%98%D0%B2%D0%B0%D0%BD%D0%BE%D0%B2+%26+%D1%81%D1%8B%D0%BD&page_size=7"
        << QStringLiteral("Иванов & сын") << "7";
    QTest::newRow("encoded equals sign stays in the value") << "search=a%3Db&page_size=2" << "a=b" << "2";
    QTest::newRow("encoded plus is a plus") << "page_size=3&search=%2B7900" << "+7900" << "3";
    // An item without an equals sign still counts as an item, with an empty value, which is why
    // the size stays 2.
    QTest::newRow("empty value, no value") << "search=&page_size" << "" << "";
}

void TestClientHandlers::queryIsSplitBeforeItIsDecoded()
{
    QFETCH(QString, query);
    QFETCH(QString, search);
    QFETCH(QString, pageSize);
    const Client::Items items = ClientHandler::queryItems(query);
    QCOMPARE(Client::item(items, "search"), search);
    QCOMPARE(Client::item(items, "page_size"), pageSize);
    QCOMPARE(items.size(), 2);
}

void TestClientHandlers::listFiltersAndPages_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("length");
    // 35 buyers of this shop, ids 1..35 (text order: 1, 10, 11, ... 19, 2, 20, ...).
    QStringList first20;
    QStringList ids;
    for (int i = 1; i <= 35; ++i)
        ids << QString::number(i);
    // As text the ids run 1, 10 to 19, 2, 20 to 29, 3, 30 to 35, 4 to 9. The first 20 therefore
    // end at 27, and rows 21 to 30 are 28, 29, 3, 30 to 35 and 4. Ivan Petrov's 900 sorts last, so
    // he is on neither page.
    ids.sort();
    for (int i = 0; i < 20; ++i)
        first20 << "Buyer " + ids.at(i);
    QStringList rows21to30;
    for (int i = 20; i < 30; ++i)
        rows21to30 << "Buyer " + ids.at(i);
    // The length is that of the whole match, 35 buyers and Ivan Petrov, not of the page.
    QTest::newRow("no items: first 20 by id as text") << QByteArray() << first20 << 36;
    QTest::newRow("page 0 is page 1") << QByteArray("page_num=0") << first20 << 36;
    QTest::newRow("page 3 of 10: rows 21 to 30") << QByteArray("page_size=10&page_num=3") << rows21to30 << 36;
    QTest::newRow("search by name, with a space")
        << QByteArray("search=ivan+petrov&page_size=5") << QStringList{"Ivan Petrov"} << 1;
    QTest::newRow("search by phone") << QByteArray("search=%2B790035") << QStringList{"Buyer 35"} << 1;
    // C1 is matched as a part of the code: C1 and C10 to C19 make 11, of which the page shows two.
    QTest::newRow("search by code, all pages counted")
        << QByteArray("search=C1&page_size=2") << QStringList{"Buyer 1", "Buyer 10"} << 11;
    // Matched whole: 17 and 27 also hold a 7 but stay out.
    QTest::newRow("by backend id") << QByteArray("pid=7") << QStringList{"Buyer 7"} << 1;
    QTest::newRow("by uid") << QByteArray("uid=u-12") << QStringList{"Buyer 12"} << 1;
    QTest::newRow("another shop's buyer is not seen") << QByteArray("search=Other") << QStringList{} << 0;
}

void TestClientHandlers::listFiltersAndPages()
{
    QFETCH(QByteArray, query);
    QFETCH(QStringList, names);
    QFETCH(int, length);
    QList<QJsonObject> buyers;
    for (int i = 1; i <= 35; ++i)
        buyers << buyer(QStringLiteral("u-%1").arg(i), QString::number(i), QStringLiteral("Buyer %1").arg(i));
    buyers << buyer("u-ivan", "900", "Ivan Petrov");
    store(buyers);
    // A buyer stored while the till was bound to another shop.
    m_till->settings->quillbox()->setClientId("id6");
    store({buyer("u-other", "901", "Other Shop Buyer")});
    // The shop is taken from the settings at the time of the write, so the binding is put back
    // before the request; otherwise the list would be read for id6.
    m_till->settings->quillbox()->setClientId("id5");

    const RawReply reply = get("/id5/data/clients.php" + (query.isEmpty() ? QByteArray() : "?" + query));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.values("X-Type"), QList<QByteArray>{"Application"});
    QCOMPARE(reply.values("Content-Type"), QList<QByteArray>{"application/json; charset=UTF-8"});
    const QJsonObject answer = reply.json();
    QCOMPARE(answer.value("is_offline").toBool(), true);
    QCOMPARE(namesOf(answer.value("partners").toArray()), names);
    QCOMPARE(answer.value("length").toInt(), length);
}

void TestClientHandlers::searchTextNeverChangesTheStatement()
{
    store({buyer("u-1", "1", "O'Brien"), buyer("u-2", "2", "Smith")});
    // A quote finds the name holding it; a would-be injection is text to look for.
    QCOMPARE(namesOf(get("/id5/data/clients.php?search=O'B").json().value("partners").toArray()),
             QStringList{"O'Brien"});
    // Decodes to ' OR 1=1 --. As part of the statement it could match both rows; as text it is
    // found in neither buyer, so the count is 0.
    const QJsonObject injected = get("/id5/data/clients.php?search=%27+OR+1%3D1+--").json();
    QCOMPARE(injected.value("length").toInt(), 0);
    QCOMPARE(injected.value("partners").toArray().size(), 0);
    QCOMPARE(m_till->dbs->count(m_till->dbs->reference(), "clients"), 2);
}

void TestClientHandlers::listOnlyWhileOffline()
{
    m_list->inetConnected();
    // Online the list is the backend's: nobody here claims it.
    QCOMPARE(get("/id5/data/clients.php?search=x").status, 500);
    m_list->inetDisconnected();
    QCOMPARE(get("/id5/data/clients.php?search=x").status, 200);
}

void TestClientHandlers::upsertDeletesOrStores_data()
{
    QTest::addColumn<QJsonValue>("fdel");
    QTest::addColumn<bool>("kept");
    QTest::newRow("fdel 1 deletes") << QJsonValue(1) << false;
    QTest::newRow("fdel true deletes") << QJsonValue(true) << false;
    // The type counts: the number 1 deletes, while the text "1" is stored like an ordinary value.
    QTest::newRow("fdel \"1\" stores") << QJsonValue("1") << true;
    QTest::newRow("fdel 0 stores") << QJsonValue(0) << true;
}

void TestClientHandlers::upsertDeletesOrStores()
{
    QFETCH(QJsonValue, fdel);
    QFETCH(bool, kept);
    store({buyer("u-1", "1", "First")});
    ThreadDb *db = &m_till->dbs->reference();
    Transaction transaction(db, "test");
    QVERIFY(Client(db).upsert(buyer("u-1", "1", "Renamed", {{"fdel", fdel}}), transaction));
    // Without a uid there is nothing to store it under.
    QVERIFY(!Client(db).upsert(QJsonObject{{"name", "Nobody"}}, transaction));
    // The refused buyer does not spoil the transaction: the upsert before it is still committed.
    QVERIFY(transaction.commit());
    const QStringList found = Client(db).search({});
    // Both upserts used the uid u-1, so the second replaced the first row: 1, not 2.
    QCOMPARE(found.size(), kept ? 1 : 0);
    if (kept) {
        const QJsonObject stored = QJsonDocument::fromJson(found.first().toUtf8()).object();
        QCOMPARE(stored.value("name").toString(), QStringLiteral("Renamed"));
        // QJsonValue compares the type as well, so fdel must come back as it was sent, text as
        // text.
        QCOMPARE(stored.value("fdel"), fdel);
    }
}

void TestClientHandlers::createdBuyerShowsAtOnceAndIsQueued()
{
    const QJsonObject partner{{"uid", "new-buyer-1"}, {"name", QStringLiteral("Иванов & сын")}, {"phone", "+79001234567"}};
    const QByteArray body = QJsonDocument(QJsonObject{{"partner", partner}}).toJson(QJsonDocument::Compact);
    const RawReply reply = create(body);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json(), (QJsonObject{{"id", ""}}));

    const QJsonObject list =
        get("/id5/data/clients.php?search=%D0%98%D0%B2%D0%B0%D0%BD%D0%BE%D0%B2+%26+%D1%81%D1%8B%D0%BD").json();
    QCOMPARE(list.value("length").toInt(), 1);
    // The whole object is compared: the list returns the buyer as it was sent, with no field added
    // or lost.
    QCOMPARE(list.value("partners").toArray().first().toObject(), partner);

    const QList<Event> queued = m_till->queue->notUploadedEventList();
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().event_type, int(Event::CLIENT_CREATE));
    // The buyer's uid lies only inside the queued JSON; the event's own object_uid stays empty.
    QCOMPARE(queued.first().object_uid, QString(""));
    QCOMPARE(queued.first().session, QStringLiteral("sess-1"));
    QCOMPARE(queued.first().client_id, QStringLiteral("5"));
    // The request is queued whole, with its partner wrapper. Comparing bytes works because
    // QJsonObject keeps its keys sorted, so compact JSON reads the same after a round trip.
    QCOMPARE(queued.first().json.toJson(QJsonDocument::Compact), body);
}

// fdel works on this path too: the row leaves the local list at once, while the queued event keeps
// the deletion for the backend.
void TestClientHandlers::createWithDeletionStillQueues()
{
    store({buyer("u-gone", "3", "Leaving")});
    const RawReply reply = create(R"({"partner":{"uid":"u-gone","fdel":1}})");
    QCOMPARE(reply.status, 200);
    QCOMPARE(m_till->dbs->count(m_till->dbs->reference(), "clients"), 0);
    QCOMPARE(m_till->queue->notUploadedEventList().size(), 1);
}

void TestClientHandlers::createRefusesWhatIsNotAnObject_data()
{
    QTest::addColumn<QByteArray>("body");
    // Valid JSON, but its top level is an array: the partner inside must not be picked out.
    QTest::newRow("array") << QByteArray(R"([{"partner":{"uid":"x"}}])");
    QTest::newRow("not JSON") << QByteArray("partner=x");
}

void TestClientHandlers::createRefusesWhatIsNotAnObject()
{
    QFETCH(QByteArray, body);
    const RawReply reply = create(body);
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.body, QByteArray("Valid json object not found"));
    QCOMPARE(m_till->dbs->count(m_till->dbs->reference(), "clients"), 0);
    QCOMPARE(m_till->queue->notUploadedEventList().size(), 0);
}

QB_REGISTER_TEST(TestClientHandlers)
#include "tst_clienthandlers.moc"
