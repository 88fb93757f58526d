// The goods search from the in-memory index against the plain statement on
// the same table: a generated catalogue with tricky names, loaded through
// the updater as in the agent, searched as a cashier would and then some;
// every answer (rows, their order, the count) must be the same byte for
// byte. A change to the table is never answered from an index behind it.
#include "settings/settings.h"
#include "backendsettings.h"
#include "fakebackend.h"
#include "inthread.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "offline/goodshandler.h"
#include "offline/goodsindex.h"
#include "rawclient.h"
#include "samplecatalogue.h"
#include "sync/goodsupdater.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QtTest>

namespace {
constexpr int CatalogueSize = 3000;

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
} // namespace

class TestGoodsIndex : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void sameAsPlainStatement_data();
    void sameAsPlainStatement();
    void typedSearchesSameAsPlainStatement();
    void changesNeverAnsweredFromAStaleIndex();

private:
    QByteArray ask(HttpServer *server, const QString &shop, const QString &query);
    // Both answers to one query; fails the test on any difference.
    void compare(const QString &query, const QString &shop = QStringLiteral("5"));
    void exec(const QString &sql, const QVariantList &values = {});
    bool rebuilt();

    Settings *m_settings = nullptr;
    TestDatabases *m_dbs = nullptr;
    GoodsIndex *m_index = nullptr;
    HttpServer *m_indexed = nullptr;
    HttpServer *m_plain = nullptr;
};

void TestGoodsIndex::initTestCase()
{
    testEnv().clearSettings();
    m_settings = new Settings;
    m_dbs = new TestDatabases;

    // The catalogue arrives as in the agent: the updater in its own thread.
    FakeBackend backend;
    QVERIFY(backend.start());
    const SampleCatalogue catalogue(CatalogueSize, SampleCatalogue::Flavour::Tricky);
    backend.setResponder([&catalogue](const FakeBackend::Request &r) { return catalogue.reply(r); });
    useBackend(m_settings, backend);
    m_settings->quillbox()->setClientId("id5");
    m_settings->quillbox()->setPosId("1");
    m_settings->pos()->setLastSession("index-session");
    m_settings->references()->setGoodsUpdatePageSize(700);
    {
        InThread<GoodsUpdater> updater(&m_dbs->goods());
        QSignalSpy finished(updater.object, &GoodsUpdater::finishUpdate);
        QMetaObject::invokeMethod(updater.object, &GoodsUpdater::update, Qt::QueuedConnection);
        QVERIFY(finished.wait(30000));
    }
    QCOMPARE(m_dbs->count(m_dbs->goods(), "goods"), CatalogueSize);

    // Rows no updater writes, with the NULLs an older version or a hand
    // edit may leave, and another shop sharing names with this one.
    const QString insert = QStringLiteral(
        "INSERT INTO goods (session, client_id, good_id, good, good_name, is_favourite, barcode, article, "
        "good_name_lower, barcode_lower, article_lower, tags, avial, is_alcohol, is_beer, marking_group, "
        "ignore_good_count) VALUES ('', ?, ?, ?, ?, ?, NULL, NULL, ?, ?, ?, ?, ?, 0, 0, ?, ?);");
    const QVariant null;
    exec(insert, {"5", 900001, R"({"id":900001})", "Молоко без кода", null, "молокобезкода", null, null, null, null,
                  "keg_beer", null});
    exec(insert, {"5", 900002, R"({"id":900002})", "Молоко без кода", 1, "молокобезкода", "|123|", null, "|акция|",
                  5000, null, null});
    exec(insert, {"6", 900003, R"({"id":900003})", "Молоко чужое", 1, "молокочужое", "|4600000000001|", "m1",
                  "|акция|", 1000, null, 0});

    m_index = new GoodsIndex(&m_dbs->goods());
    m_indexed = new HttpServer;
    m_indexed->addHandler(new GoodsHandler(&m_dbs->goods(), m_index, m_indexed));
    QVERIFY(m_indexed->listen(QHostAddress::LocalHost, 0));
    m_plain = new HttpServer;
    m_plain->addHandler(new GoodsHandler(&m_dbs->goods(), nullptr, m_plain));
    QVERIFY(m_plain->listen(QHostAddress::LocalHost, 0));
    m_index->refresh();
    QVERIFY(rebuilt());
    QCOMPARE(m_index->snapshot()->size(), CatalogueSize + 3);
}

void TestGoodsIndex::cleanupTestCase()
{
    delete m_indexed;
    delete m_plain;
    delete m_index;
    delete m_dbs;
    delete m_settings;
}

bool TestGoodsIndex::rebuilt()
{
    QSignalSpy spy(m_index, &GoodsIndex::rebuilt);
    return spy.wait(20000);
}

void TestGoodsIndex::exec(const QString &sql, const QVariantList &values)
{
    QSqlQuery q = m_dbs->goods().query();
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    QVERIFY(m_dbs->goods().exec(q, "test"));
}

QByteArray TestGoodsIndex::ask(HttpServer *server, const QString &shop, const QString &query)
{
    const QByteArray target = "/id" + shop.toLatin1() + "/data/store_goods.php?" + query.toLatin1();
    const RawReply reply =
        parseReply(rawExchange(server->serverPort(), "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    return QByteArray::number(reply.status) + ' ' + reply.body;
}

void TestGoodsIndex::compare(const QString &query, const QString &shop)
{
    QByteArray fromIndex;
    {
        // The index answers alone: no statement searches the table.
        LogCapture log;
        fromIndex = ask(m_indexed, shop, query);
        QVERIFY2(!log.contains("Executed query"), qPrintable("searched the table: " + query));
    }
    const QByteArray plain = ask(m_plain, shop, query);
    QVERIFY2(plain.startsWith("200 "), qPrintable(query));
    if (fromIndex != plain)
        QFAIL(qPrintable(QStringLiteral("%1\nindex: %2\nplain: %3")
                             .arg(query, QString::fromUtf8(fromIndex.left(600)), QString::fromUtf8(plain.left(600)))));
}

void TestGoodsIndex::sameAsPlainStatement_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("shop");
    const QString five = QStringLiteral("5");
    const QString tagSeparator = QStringLiteral("$%^|],");
    QTest::newRow("everything, first page") << QString() << five;
    QTest::newRow("empty search") << "search=" << five;
    QTest::newRow("only punctuation") << "search=" + encoded("%!?") << five;
    QTest::newRow("one letter") << "search=" + encoded("м") << five;
    QTest::newRow("two letters, capitals") << "search=" + encoded("МО") << five;
    QTest::newRow("ё in the name") << "search=" + encoded("Ёж") << five;
    QTest::newRow("underscore literal") << "search=a_b" << five;
    QTest::newRow("percent dropped") << "search=" + encoded("x%y") << five;
    QTest::newRow("letter outside the basic plane") << "search=" + encoded("𝔘") << five;
    QTest::newRow("ligature") << "search=" + encoded("ﬁ") << five;
    QTest::newRow("two words") << "search=" + encoded("молоко 1") << five;
    QTest::newRow("two words with plus") << "search=" + encoded("сыр") + "+" + encoded("домик") << five;
    QTest::newRow("double space") << "search=" + encoded("чай  lipton") << five;
    QTest::newRow("whole barcode") << "search=4600000079190" << five;
    QTest::newRow("part of a barcode") << "search=46000000791" << five;
    QTest::newRow("second barcode") << "search=2000000000010" << five;
    QTest::newRow("article") << "search=" + encoded("ар_т-12") << five;
    QTest::newRow("weight barcode of no good") << "search=2112345012344" << five;
    QTest::newRow("hand-made row's barcode") << "search=123" << five;
    QTest::newRow("tag") << "tags=" + encoded("акция") << five;
    QTest::newRow("tag with quotes") << "tags=" + encoded("без \"глютена\"") << five;
    QTest::newRow("tag with apostrophe") << "tags=" + encoded("it's") << five;
    QTest::newRow("tag with a bar") << "tags=" + encoded("a|b") << five;
    QTest::newRow("tag made to break the statement") << "tags=" + encoded("x') OR 1=1 --") << five;
    QTest::newRow("two tags") << "tags=" + encoded("акция" + tagSeparator + "новинка") << five;
    QTest::newRow("tags and search") << "tags=" + encoded("акция") + "&search=" + encoded("мол") << five;
    QTest::newRow("favourites") << "favourite_goods=1" << five;
    QTest::newRow("favourites found by name") << "favourite_goods=1&search=" + encoded("мол") << five;
    QTest::newRow("no keg beer") << "is_alcohol=false&search=" + encoded("к") << five;
    QTest::newRow("page three of twenty") << "page_size=20&page_num=3&search=" + encoded("о") << five;
    QTest::newRow("last, incomplete page") << "page_size=1000&page_num=3" << five;
    QTest::newRow("page past the end") << "page_size=1000&page_num=9" << five;
    QTest::newRow("page of one") << "page_size=1&page_num=17" << five;
    QTest::newRow("no limit") << "page_size=-1&search=" + encoded("кофе") << five;
    QTest::newRow("page of none") << "page_size=0&search=" + encoded("кофе") << five;
    QTest::newRow("negative page and size") << "page_size=-5&page_num=-1&search=" + encoded("кофе") << five;
    QTest::newRow("page size not a number") << "page_size=abc" << five;
    QTest::newRow("page number that overflows") << "page_size=1000&page_num=99999999999999999" << five;
    QTest::newRow("names shared by many goods") << "page_size=50&page_num=2&search=" + encoded("молоко") << five;
    QTest::newRow("another shop") << "search=" + encoded("молоко") << "6";
    QTest::newRow("a shop with no goods") << "search=" + encoded("молоко") << "7";
}

void TestGoodsIndex::sameAsPlainStatement()
{
    QFETCH(QString, query);
    QFETCH(QString, shop);
    // With and without the stock rule.
    for (int noStoreSales : {0, 1}) {
        m_settings->pos()->setNoStoreSales(noStoreSales);
        compare(query, shop);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestGoodsIndex::typedSearchesSameAsPlainStatement()
{
    // What a cashier types: the first letters of a word in any case, a
    // second word, a scanned barcode or the start of one, an article;
    // with the filters the till adds.
    QRandomGenerator random(7);
    const QStringList words = SampleCatalogue::words();
    const SampleCatalogue catalogue(CatalogueSize, SampleCatalogue::Flavour::Tricky);
    m_settings->pos()->setNoStoreSales(0);
    for (int i = 0; i < 300; ++i) {
        QString text;
        switch (random.bounded(5)) {
        case 0:
            text = catalogue.good(random.bounded(1, CatalogueSize + 1)).value("barcode").toString();
            text.truncate(random.bounded(3, 14));
            break;
        case 1:
            text = catalogue.good(random.bounded(1, CatalogueSize + 1)).value("article").toString();
            break;
        default: {
            const QString word = words.at(random.bounded(words.size()));
            text = word.left(random.bounded(1, 5));
            if (random.bounded(2) == 0)
                text = text.toUpper();
            if (random.bounded(4) == 0)
                text += QLatin1Char(' ') + words.at(random.bounded(words.size())).left(random.bounded(1, 4));
        }
        }
        QString query = "search=" + encoded(text);
        if (random.bounded(6) == 0)
            query += "&favourite_goods=1";
        if (random.bounded(3) == 0)
            query += "&is_alcohol=false";
        query += QStringLiteral("&page_size=%1&page_num=%2").arg(random.bounded(1, 30)).arg(random.bounded(1, 4));
        compare(query);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestGoodsIndex::changesNeverAnsweredFromAStaleIndex()
{
    m_settings->pos()->setNoStoreSales(0);
    const QString search = "search=" + encoded("новинкадня");
    QCOMPARE(ask(m_indexed, "5", search), ask(m_plain, "5", search));

    // A good arrives: the next search finds it (the index is behind, so the
    // table answers) and the index catches up.
    exec("INSERT INTO goods (session, client_id, good_id, good, good_name, is_favourite, good_name_lower, "
         "barcode_lower, article_lower, tags, avial, is_alcohol, is_beer) "
         "VALUES ('', '5', 900010, '{\"id\":900010}', 'Новинкадня', 0, 'новинкадня', '|', '', '|', 1000, 0, 0);");
    QSignalSpy rebuilt(m_index, &GoodsIndex::rebuilt);
    {
        LogCapture log;
        QVERIFY(ask(m_indexed, "5", search).contains("\"length\":1"));
        QVERIFY(log.contains("Индекс поиска товаров отстал от справочника, ищу по базе"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!rebuilt.isEmpty(), 20000);
    compare(search);

    // A favourite flag, a stock change and a removal, one after another.
    const QStringList changes{"UPDATE goods SET is_favourite = 1 WHERE good_id = 900010;",
                              "UPDATE goods SET avial = 0 WHERE good_id = 900010;",
                              "DELETE FROM goods WHERE good_id = 900010;"};
    for (const QString &change : changes) {
        rebuilt.clear();
        exec(change);
        const QByteArray after = ask(m_plain, "5", search + "&favourite_goods=1");
        QCOMPARE(ask(m_indexed, "5", search + "&favourite_goods=1"), after);
        QTRY_VERIFY_WITH_TIMEOUT(rebuilt.size() > 0, 20000);
        rebuilt.clear();
        compare(search + "&favourite_goods=1");
        compare(search);
    }
}

QB_REGISTER_TEST(TestGoodsIndex)
#include "tst_goodsindex.moc"
