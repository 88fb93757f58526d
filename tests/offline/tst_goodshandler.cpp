// The goods search and the favourite switch on a small local catalogue:
// matching by name, barcode and article, weight barcodes, stock, paging,
// tags taken literally, and the favourite flag handed on to the backend.
#include "settings/settings.h"
#include "backend/proxyhandler.h"
#include "fakebackend.h"
#include "http/httpserver.h"
#include "offline/favouritegoodshandler.h"
#include "offline/goodshandler.h"
#include "offline/goodsindex.h"
#include "rawclient.h"
#include "sync/goodsupdater.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QUrl>
#include <QtTest>

namespace {
struct Good
{
    int id;
    QString name;
    QString article;
    QStringList barcodes;
    QStringList tags;
    qint64 avial = 1000;
    bool ignoreCount = false;
    QString markingGroup{};
    bool favourite = false;
};

// Names, articles and barcodes as the catalogue stores them.
QString normalised(const QString &text)
{
    return GoodsUpdater::normalised(text);
}

QStringList names(const QJsonObject &reply)
{
    QStringList out;
    for (const QJsonValue &g : reply.value("goods").toArray())
        out << g.toObject().value("name").toString();
    return out;
}
} // namespace

class TestGoodsHandler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void search_data();
    void search();
    void weightBarcode();
    void stockRule();
    void paging();
    void alcoholRequestsNotTaken();
    void favouriteSwitch();

private:
    void add(const Good &good);
    RawReply get(const QString &query)
    {
        const QByteArray target = "/id5/data/store_goods.php" + (query.isEmpty() ? QByteArray() : "?" + query.toUtf8());
        return parseReply(rawExchange(m_server->serverPort(), "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    }

    Settings *m_settings = nullptr;
    TestDatabases *m_dbs = nullptr;
    FakeBackend *m_fake = nullptr;
    HttpServer *m_server = nullptr;
    GoodsIndex *m_index = nullptr;
};

void TestGoodsHandler::init()
{
    testEnv().clearSettings();
    m_settings = new Settings;
    m_dbs = new TestDatabases;
    m_fake = new FakeBackend;
    QVERIFY(m_fake->start());
    m_server = new HttpServer;
    auto *proxy = new ProxyHandler(nullptr, m_server);
    proxy->setBackendUrl(QUrl("http://" + m_fake->hostAndPort()));
    proxy->setTimeout(5000);
    m_index = new GoodsIndex(&m_dbs->goods(), m_server);
    m_server->addHandler(new GoodsHandler(&m_dbs->goods(), m_index, m_server));
    m_server->addHandler(new FavouriteGoodsHandler(proxy, &m_dbs->goods(), m_server));
    m_server->addHandler(proxy);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));

    add({1, "Молоко 2,5% 1 л", "M-100", {"4600000000011"}, {"молочное"}});
    add({2, "Хлеб Бородинский", "00123", {"4600000000028"}, {"хлеб", "без \"глютена\""}});
    add({3, "Кефир 2.5", "K_25", {}, {"молочное"}});
    add({4, "Сыр a_b", "S1", {}, {}});
    add({5, "Сыр axb", "S2", {}, {}});
    add({6, "Пиво разливное", "P1", {}, {}, 1000, false, "keg_beer"});
    add({7, "Соль", "C1", {}, {}, 0, false});
    add({8, "Пакет", "B1", {}, {}, 0, true});
    // Searches are answered from the index once it is built.
    QSignalSpy rebuilt(m_index, &GoodsIndex::rebuilt);
    m_index->refresh();
    QVERIFY(rebuilt.wait(10000));
}

void TestGoodsHandler::cleanup()
{
    delete m_server;
    delete m_fake;
    delete m_dbs;
    delete m_settings;
}

void TestGoodsHandler::add(const Good &g)
{
    QJsonObject good{{"id", g.id}, {"name", g.name}, {"article", g.article}, {"is_favourite", g.favourite}};
    QString barcodes = "|";
    for (const QString &b : g.barcodes)
        barcodes += normalised(b) + "|";
    QString tags = "|";
    for (const QString &t : g.tags)
        tags += t + "|";
    QSqlQuery q = m_dbs->goods().query();
    q.prepare("INSERT INTO goods (session, client_id, good_id, good, good_name, article, barcode, is_favourite, "
              "good_name_lower, article_lower, barcode_lower, tags, avial, is_alcohol, is_beer, marking_group, "
              "ignore_good_count) VALUES ('', '5', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?);");
    for (const QVariant &v : QVariantList{g.id, QString::fromUtf8(QJsonDocument(good).toJson(QJsonDocument::Compact)), g.name,
                                          g.article, g.barcodes.value(0), g.favourite ? 1 : 0, normalised(g.name),
                                          normalised(g.article), barcodes, tags, g.avial,
                                          g.markingGroup.isEmpty() ? QVariant() : QVariant(g.markingGroup),
                                          g.ignoreCount ? 1 : 0})
        q.addBindValue(v);
    QVERIFY(m_dbs->goods().exec(q, "test"));
}

void TestGoodsHandler::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("word and decimal, punctuation dropped")
        << "search=%D0%9C%D0%BE%D0%BB%D0%BE%D0%BA%D0%BE+2.5" << QStringList{"Молоко 2,5% 1 л"};
    QTest::newRow("whole barcode") << "search=4600000000028" << QStringList{"Хлеб Бородинский"};
    QTest::newRow("part of a barcode finds nothing") << "search=46000000000" << QStringList{};
    QTest::newRow("article") << "search=k_2" << QStringList{"Кефир 2.5"};
    QTest::newRow("underscore is a character, not a wildcard") << "search=a_b" << QStringList{"Сыр a_b"};
    QTest::newRow("tag") << "tags=%D0%BC%D0%BE%D0%BB%D0%BE%D1%87%D0%BD%D0%BE%D0%B5"
                         << QStringList{"Кефир 2.5", "Молоко 2,5% 1 л"};
    QTest::newRow("tag with quotes, taken literally")
        << "tags=" + QString::fromUtf8(QUrl::toPercentEncoding("без \"глютена\"")) << QStringList{"Хлеб Бородинский"};
    QTest::newRow("tag made to break out of the statement")
        << "tags=" + QString::fromUtf8(QUrl::toPercentEncoding("x') OR 1=1 --")) << QStringList{};
    QTest::newRow("no keg beer when alcohol is off") << "is_alcohol=false&search=%D0%BF%D0%B8%D0%B2%D0%BE" << QStringList{};
    QTest::newRow("keg beer otherwise") << "search=%D0%BF%D0%B8%D0%B2%D0%BE" << QStringList{"Пиво разливное"};
}

void TestGoodsHandler::search()
{
    QFETCH(QString, query);
    QFETCH(QStringList, found);
    const RawReply reply = get(query);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.values("X-Type"), QList<QByteArray>{"Application"});
    QCOMPARE(names(reply.json()), found);
    QCOMPARE(reply.json().value("length").toInt(), found.size());
    QCOMPARE(reply.json().value("is_offline").toBool(), false);
}

void TestGoodsHandler::weightBarcode()
{
    // Scale label: "21", article 00123, weight 01500 g, check digit.
    const RawReply hit = get("search=2100123015004");
    QCOMPARE(hit.status, 200);
    QCOMPARE(names(hit.json()), QStringList{"Хлеб Бородинский"});
    QCOMPARE(hit.json().value("goods").toArray().first().toObject().value("cnt").toDouble(), 1.5);
    QCOMPARE(hit.json().value("length").toInt(), 1);
    QVERIFY(hit.values("X-Type").isEmpty());
    // No weight: searched as ordinary text, which matches nothing.
    const RawReply noWeight = get("search=2100123000004");
    QCOMPARE(noWeight.json().value("length").toInt(), 0);
    QVERIFY(noWeight.json().value("goods").toArray().isEmpty());
}

void TestGoodsHandler::stockRule()
{
    QCOMPARE(names(get("search=%D1%81%D0%BE%D0%BB%D1%8C").json()), QStringList{}); // "соль": no stock
    QCOMPARE(names(get("search=%D0%BF%D0%B0%D0%BA%D0%B5%D1%82").json()), QStringList{"Пакет"}); // sold without stock
    m_settings->pos()->setNoStoreSales(1);
    QCOMPARE(names(get("search=%D1%81%D0%BE%D0%BB%D1%8C").json()), QStringList{"Соль"});
}

void TestGoodsHandler::paging()
{
    const QJsonObject first = get("page_size=3").json();
    QCOMPARE(first, get("page_size=3&page_num=1").json());
    QCOMPARE(first.value("goods").toArray().size(), 3);
    QCOMPARE(first.value("length").toInt(), 7); // all but the salt without stock
    const QStringList second = names(get("page_size=3&page_num=2").json());
    QCOMPARE(second.size(), 3);
    QVERIFY(!second.contains(names(first).first()));
    // Ten to a page by default.
    QCOMPARE(get(QString()).json().value("goods").toArray().size(), 7);
}

void TestGoodsHandler::alcoholRequestsNotTaken()
{
    // Left to other handlers: here the proxy forwards it.
    m_fake->route("GET", "/id5/data/store_goods.php", {200, {}, R"({"from":"backend"})"});
    QCOMPARE(get("is_alcohol=true").json().value("from").toString(), QStringLiteral("backend"));
}

void TestGoodsHandler::favouriteSwitch()
{
    m_fake->route("POST", "/id5/good2_set_favourite.php", {200, {}, R"({"ok":1})"});
    auto post = [this](const QByteArray &target, const QByteArray &body) {
        return parseReply(rawExchange(m_server->serverPort(), "POST " + target + " HTTP/1.1\r\nContent-Length: "
                                                                  + QByteArray::number(body.size()) + "\r\n\r\n" + body));
    };
    const RawReply on = post("/id5/good2_set_favourite.php", R"({"flag":"1"})");
    QCOMPARE(on.status, 200);
    QCOMPARE(on.json().value("ok").toInt(), 1); // the backend's answer
    QCOMPARE(m_fake->requestsTo("/id5/good2_set_favourite.php").size(), 1);
    QCOMPARE(names(get("favourite_goods=1").json()), QStringList{"Хлеб Бородинский"});
    QCOMPARE(get("favourite_goods=1").json().value("goods").toArray().first().toObject().value("is_favourite").toBool(),
             true);

    // A number is not the text the front end sends: it unmarks.
    QCOMPARE(post("/id5/good2_set_favourite.php", R"({"flag":1})").status, 200);
    QCOMPARE(names(get("favourite_goods=1").json()), QStringList{});

    // An unknown good is refused here and never reaches the backend.
    const RawReply missing = post("/id5/good99_set_favourite.php", R"({"flag":"1"})");
    QCOMPARE(missing.status, 500);
    QCOMPARE(missing.body, QByteArray("error"));
    QVERIFY(m_fake->requestsTo("/id5/good99_set_favourite.php").isEmpty());
}

QB_REGISTER_TEST(TestGoodsHandler)
#include "tst_goodshandler.moc"
