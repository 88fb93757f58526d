// The goods catalogue download in its own thread against the fake backend:
// full and change runs, paging, deletions, the stored columns, the mark of
// the last complete run, a page that never comes, and no session.
#include "settings/settings.h"
#include "backendsettings.h"
#include "fakebackend.h"
#include "inthread.h"
#include "logcapture.h"
#include "sync/goodsupdater.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QThread>
#include <QUrlQuery>
#include <QtTest>

namespace {
const QString GoodsPath = QStringLiteral("/id5/dedovo/off/cache/goods");

QJsonObject good(int id, const QJsonObject &extra = {})
{
    // The number is padded to 11 digits after "46", so good 1 gets the 13-digit barcode
    // 4600000000001.
    QJsonObject g{{"id", id}, {"name", QStringLiteral("Товар %1").arg(id)}, {"article", QStringLiteral("A-%1").arg(id)},
                  {"barcode", QStringLiteral("46%1").arg(id, 11, 10, QLatin1Char('0'))}, {"avial", 1}};
    // insert() replaces a key that is already there, so `extra` can override a default as well as
    // add to it; good 11 below gets a null barcode this way.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        g.insert(it.key(), it.value());
    return g;
}
} // namespace

class TestGoodsUpdater : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstRunPagesThrough();
    void changesFromTheMark();
    void pageThatNeverComes();
    void emptyCatalogueAndNoSession();
    void failedWriteEndsTheRun();
    void searchColumnsKeepWordCharacters_data();
    void searchColumnsKeepWordCharacters();

private:
    // One run in the updater's thread; false when it did not finish.
    bool run();
    QVariantMap row(int id);
    // Answers page N of `total` goods (ids from `firstId`), at `serverTime`.
    void serveCatalogue(int total, qint64 serverTime, int firstId = 1);

    Settings *m_settings = nullptr;
    TestDatabases *m_dbs = nullptr;
    FakeBackend *m_fake = nullptr;
    std::unique_ptr<InThread<GoodsUpdater>> m_worker;
    // Borrowed from m_worker->object, so it must not be used after m_worker is reset.
    GoodsUpdater *m_updater = nullptr;
};

// The order matters: the settings file is emptied before Settings is made, the backend is started
// before the shop is bound to it, and the databases exist before the updater is given the goods
// one.
void TestGoodsUpdater::init()
{
    testEnv().clearSettings();
    m_fake = new FakeBackend;
    QVERIFY(m_fake->start());
    m_settings = new Settings;
    bindShop(m_settings, *m_fake, "goods-session");
    m_settings->references()->setGoodsUpdatePageSize(500);
    m_dbs = new TestDatabases;
    m_worker = std::make_unique<InThread<GoodsUpdater>>(&m_dbs->goods());
    m_updater = m_worker->object;
}

void TestGoodsUpdater::cleanup()
{
    // The worker goes first because its updater was given the goods database, which is deleted
    // next.
    m_worker.reset();
    delete m_dbs;
    delete m_settings;
    delete m_fake;
}

// True only when exactly one start and one finish signal arrived, so a run that ends early for an
// error still has to send both.
bool TestGoodsUpdater::run()
{
    // The signals come from the updater's thread, queued to this one.
    int started = 0;
    int finished = 0;
    // With `this` as the context the lambdas run in the test's thread, so the plain counters need
    // no locking.
    const auto onStart = connect(m_updater, &GoodsUpdater::startUpdate, this, [&started] { ++started; });
    const auto onFinish = connect(m_updater, &GoodsUpdater::finishUpdate, this, [&finished] { ++finished; });
    // Queued, so update() runs in the updater's thread and this call returns at once, leaving this
    // thread free to enter the wait below.
    QMetaObject::invokeMethod(m_updater, &GoodsUpdater::update, Qt::QueuedConnection);
    // This thread serves the fake backend while the updater waits for it.
    const bool done = QTest::qWaitFor([&finished] { return finished > 0; }, 20000);
    // Both lambdas hold references to locals of this function; after a timeout a late signal would
    // otherwise write to variables that no longer exist.
    disconnect(onStart);
    disconnect(onFinish);
    return done && started == 1 && finished == 1;
}

// Gives an empty map when the good is not stored, which is how a deletion is checked.
QVariantMap TestGoodsUpdater::row(int id)
{
    QSqlQuery q = m_dbs->goods().query();
    q.prepare("SELECT * FROM goods WHERE good_id = :id;");
    q.bindValue(":id", id);
    QVariantMap out;
    if (m_dbs->goods().exec(q, "test") && m_dbs->goods().first(q, "test")) {
        for (const char *column : {"client_id", "good", "good_name", "article", "good_name_lower", "article_lower",
                                      "barcode", "barcode_lower", "tags", "avial", "marking_group", "is_favourite",
                                      "is_alcohol", "is_beer", "ignore_good_count"})
            out.insert(column, q.value(column));
    }
    return out;
}

void TestGoodsUpdater::serveCatalogue(int total, qint64 serverTime, int firstId)
{
    // The captures are by value because the responder is called long after this function has
    // returned.
    m_fake->setResponder([=](const FakeBackend::Request &r) -> std::optional<FakeBackend::Reply> {
        if (r.path != GoodsPath)
            return std::nullopt;
        const QUrlQuery q(r.query);
        const int size = q.queryItemValue("page_size").toInt();
        const int page = q.queryItemValue("page_num").toInt();
        QJsonArray goods;
        // The upper bound cuts the last page short: for 1200 goods at size 500, page 3 runs over i
        // = 1000 to 1199 and holds 200 goods. A total of 0 gives an empty page 1.
        for (int i = (page - 1) * size; i < qMin(total, page * size); ++i)
            goods.append(good(firstId + i));
        // "length" is the size of the whole catalogue, not of this page, and is the same on every
        // page.
        return FakeBackend::Reply{200, {}, QJsonDocument(QJsonObject{{"goods", goods}, {"length", total},
                                                                     {"server_time", serverTime}}).toJson()};
    });
}

void TestGoodsUpdater::firstRunPagesThrough()
{
    serveCatalogue(1200, 1700000100);
    LogCapture log;
    QVERIFY(run());
    const QList<FakeBackend::Request> asked = m_fake->requestsTo(GoodsPath);
    QCOMPARE(asked.size(), 3);
    // The whole query string is compared, so the order of the parameters counts too. No mark is
    // set yet, hence no ch_from.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(asked.at(i).query, QStringLiteral("page_size=500&page_num=%1&pos_id=3&return_suggestions=true").arg(i + 1));
    QCOMPARE(asked.first().header("Cookie"), QByteArray("session=goods-session"));
    QCOMPARE(m_dbs->count(m_dbs->goods(), "goods"), 1200);
    // The mark is the server_time of the answers, not the local clock.
    QCOMPARE(m_settings->pos()->lastUpdateGoods(), QStringLiteral("1700000100"));
    const QVariantMap first = row(1);
    QCOMPARE(first.value("client_id").toString(), QStringLiteral("5"));
    // The search columns are lower-cased and lose blanks and punctuation: "Товар 1" becomes
    // "товар1" and "A-1" becomes "a1".
    QCOMPARE(first.value("good_name_lower").toString(), QStringLiteral("товар1"));
    QCOMPARE(first.value("article_lower").toString(), QStringLiteral("a1"));
    // Quantities are stored in thousandths, so avial 1 reads back as 1000, and 2.5 in the next
    // test as 2500.
    QCOMPARE(first.value("avial").toLongLong(), 1000);
    // A good without tags stores a single bar; with tags, bars stand around and between them.
    QCOMPARE(first.value("tags").toString(), QStringLiteral("|"));
    // The session travels in the Cookie header and must not show up in any log line of the run.
    for (const QString &line : log.messages())
        QVERIFY(!line.contains("goods-session"));
}

void TestGoodsUpdater::changesFromTheMark()
{
    // A mark left by an earlier run turns this one into a change run, which adds ch_from to the
    // query.
    m_settings->pos()->setLastUpdateGoods("1700000000");
    // One change, one deletion, and a good with every column worth a look.
    QSqlQuery seed = m_dbs->goods().query();
    // Good 9 has to exist beforehand, or finding no row for it after the run would not show that
    // "fdel" deleted anything.
    QVERIFY(seed.exec("INSERT INTO goods (session, client_id, good_id, good, good_name, good_name_lower, is_alcohol, "
                      "is_beer) VALUES ('', '5', 9, '{}', 'old', 'old', 0, 0);"));
    seed.finish();
    const QJsonArray goods{
        good(9, {{"fdel", true}}),
        good(10, {{"name", "Молоко 2,5% «Домик»"}, {"barcode", "460-123 45"},
                  {"barcodes", QJsonArray{"ABC-1", ""}}, {"tags", QJsonArray{"молочное", "акция"}}, {"avial", 2.5},
                  {"marked_group_id", "milk"}, {"is_favourite", true}, {"is_alcohol", 1}, {"is_beer", 0},
                  {"ignore_good_count", 1}}),
        good(11, {{"barcode", QJsonValue::Null}}),
    };
    m_fake->route("GET", GoodsPath, {200, {}, QJsonDocument(QJsonObject{{"goods", goods}, {"length", 3},
                                                                        {"server_time", 1700000500}}).toJson()});
    LogCapture log;
    QVERIFY(run());
    QCOMPARE(m_fake->requestsTo(GoodsPath).first().query,
             QStringLiteral("page_size=500&ch_from=1700000000&page_num=1&pos_id=3&return_suggestions=true"));
    QVERIFY(row(9).isEmpty());
    // The row is read once, then compared column by column.
    const QVariantMap milk = row(10);
    // Every column in its place; the good itself in its stored form.
    QCOMPARE(milk.value("good").toString(),
             QString::fromUtf8(QJsonDocument(goods.at(1).toObject()).toJson(QJsonDocument::Indented)));
    QCOMPARE(milk.value("good_name").toString(), QStringLiteral("Молоко 2,5% «Домик»"));
    QCOMPARE(milk.value("article").toString(), QStringLiteral("A-10"));
    QCOMPARE(milk.value("is_alcohol").toInt(), 1);
    QCOMPARE(milk.value("is_beer").toInt(), 0);
    QCOMPARE(milk.value("ignore_good_count").toInt(), 1);
    QCOMPARE(milk.value("good_name_lower").toString(), QStringLiteral("молоко25домик"));
    QCOMPARE(milk.value("barcode").toString(), QStringLiteral("460-123 45"));
    // The main barcode comes first, then the list, each entry normalised: "460-123 45" gives
    // 46012345 and "ABC-1" gives abc1. The empty entry is left out and logged once, as the next
    // check shows.
    QCOMPARE(milk.value("barcode_lower").toString(), QStringLiteral("|46012345|abc1|"));
    QCOMPARE(log.count("Empty barcode in barcodes list:"), 1);
    QCOMPARE(milk.value("tags").toString(), QStringLiteral("|молочное|акция|"));
    QCOMPARE(milk.value("avial").toLongLong(), 2500);
    QCOMPARE(milk.value("marking_group").toString(), QStringLiteral("milk"));
    QCOMPARE(milk.value("is_favourite").toInt(), 1);
    QVERIFY(row(11).value("barcode").isNull());
    QCOMPARE(m_settings->pos()->lastUpdateGoods(), QStringLiteral("1700000500"));
}

void TestGoodsUpdater::pageThatNeverComes()
{
    m_settings->references()->setGoodsUpdatePageSize(2);
    // Set before the run is queued, and far below the 20 seconds run() waits, so the updater gives
    // up on page 2 before the test does.
    m_updater->setTimeout(300);
    // Page 2 never answers.
    m_fake->setResponder([](const FakeBackend::Request &r) -> std::optional<FakeBackend::Reply> {
        const QUrlQuery q(r.query);
        if (q.queryItemValue("page_num") == "2")
            return FakeBackend::Reply{200, {}, {}, 0, false, true};
        // A length of 4 at two goods per page makes page 2 necessary. Page 1 already carries a
        // newer server_time, which must not become the mark while the run is incomplete.
        return FakeBackend::Reply{200, {}, QJsonDocument(QJsonObject{{"goods", QJsonArray{good(1), good(2)}},
                                                                     {"length", 4}, {"server_time", 1700000900}}).toJson()};
    });
    m_settings->pos()->setLastUpdateGoods("1700000000");
    LogCapture log;
    QVERIFY(run());
    QVERIFY(log.contains("Ошибка получения справочника товаров: timeout"));
    QCOMPARE(m_dbs->count(m_dbs->goods(), "goods"), 2); // page 1 stays written
    // With the old mark kept, the next run asks for changes from the same moment and so covers the
    // goods this one missed.
    QCOMPARE(m_settings->pos()->lastUpdateGoods(), QStringLiteral("1700000000"));
}

void TestGoodsUpdater::emptyCatalogueAndNoSession()
{
    serveCatalogue(0, 1700000700);
    QVERIFY(run());
    // One request is enough to learn that the catalogue is empty, and that counts as a complete
    // run, so the mark moves.
    QCOMPARE(m_fake->requestsTo(GoodsPath).size(), 1);
    QCOMPARE(m_settings->pos()->lastUpdateGoods(), QStringLiteral("1700000700"));

    m_settings->pos()->setLastSession(QString());
    LogCapture log;
    QVERIFY(run()); // both signals still come
    QVERIFY(log.contains("Невозможно обновить справочник товаров, пустая сессия!"));
    // Still the one request from the first half: without a session the updater does not contact
    // the backend.
    QCOMPARE(m_fake->requestsTo(GoodsPath).size(), 1);
}

// Expands to a static whose initialiser registers the class before main() runs, so the shared main
// finds it in its list.
QB_REGISTER_TEST(TestGoodsUpdater)
void TestGoodsUpdater::failedWriteEndsTheRun()
{
    // Three pages; the goods table is gone, so page 1 cannot be written.
    // Page 2 is already asked for by then (it is fetched while a page is
    // written); page 3 never is, and the mark stays for the next run.
    m_settings->references()->setGoodsUpdatePageSize(2);
    serveCatalogue(6, 1700000800);
    m_settings->pos()->setLastUpdateGoods("1700000000");
    QSqlQuery drop = m_dbs->goods().query();
    QVERIFY(drop.exec("DROP TABLE goods;"));
    LogCapture log;
    QVERIFY(run());
    QVERIFY(log.contains("DB insert error"));
    QStringList pages;
    // Pages are collected in the order they were asked for, so the comparison checks sequence as
    // well as number.
    for (const FakeBackend::Request &r : m_fake->requestsTo(GoodsPath))
        pages << QUrlQuery(r.query).queryItemValue("page_num");
    QCOMPARE(pages, QStringList({"1", "2"}));
    QCOMPARE(m_settings->pos()->lastUpdateGoods(), QStringLiteral("1700000000"));
}

void TestGoodsUpdater::searchColumnsKeepWordCharacters_data()
{
    // What the search columns keep is what a Unicode "\\w" is: letters and
    // digits of any script and "_", lower-cased; the rest goes.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept");
    QTest::newRow("Cyrillic, blanks, punctuation") << "Молоко 2,5% «Домик»" << "молоко25домик";
    QTest::newRow("Ё and Latin") << "ЁЛКА Tree-Top" << "ёлкаtreetop";
    QTest::newRow("underscore stays") << "a_b" << "a_b";
    // Numeric characters count even when they are not decimal digits, so ½ stays; only the blanks
    // go.
    QTest::newRow("other scripts' digits and letters") << QString::fromUtf8("٣٤ Ωμέγα ½") << QString::fromUtf8("٣٤ωμέγα½");
    // U+10400 takes two UTF-16 units, so lower-casing has to treat the pair as one character to
    // reach U+10428.
    QTest::newRow("a letter beyond the BMP") << QString::fromUtf8("x\U00010400y") << QString::fromUtf8("x\U00010428y");
    // A lone high surrogate makes the string invalid UTF-16. Nothing is removed then, not even the
    // blank, so the expected text equals the input.
    QTest::newRow("a broken name is left as the expression leaves it")
        << (QStringLiteral("a ") + QChar(0xD800) + QStringLiteral("b")) << (QStringLiteral("a ") + QChar(0xD800) + QStringLiteral("b"));
    QTest::newRow("symbols and controls go") << "a\t€$+b\n" << "ab";
}

void TestGoodsUpdater::searchColumnsKeepWordCharacters()
{
    QFETCH(QString, text);
    QFETCH(QString, kept);
    // normalised() is static and is called directly in this thread, with no run and no backend
    // request.
    QCOMPARE(GoodsUpdater::normalised(text), kept);
}

#include "tst_goodsupdater.moc"
