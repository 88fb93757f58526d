// The buyer list download in its own thread (paging by length, the change
// mark, failures that keep it, a save tried again), and the expense
// categories and shop settings refresh on the main thread (what changes,
// what is left alone, a list replaced as a whole, a request bounded by its
// time-out).
#include "app/quillbox.h"
#include "backendsettings.h"
#include "fakebackend.h"
#include "inthread.h"
#include "logcapture.h"
#include "settings/settings.h"
#include "store/client.h"
#include "store/expensestable.h"
#include "sync/clientlistupdater.h"
#include "sync/editnullupdater.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

namespace {
const QString ClientsPath = QStringLiteral("/id5/data/clients.php");
const QString TypesPath = QStringLiteral("/id5/dedovo/off/cache/finoptypes");
const QString SettingsPath = QStringLiteral("/id5/dedovo/off/cache/settings");

// Builds buyers numbered from "from" up to from + count - 1. buyers(500, 500) gives b-500 to
// b-999, so pages cut this way do not overlap and the row count can be checked exactly.
QJsonArray buyers(int from, int count)
{
    QJsonArray list;
    for (int i = from; i < from + count; ++i)
        list.append(QJsonObject{{"uid", QStringLiteral("b-%1").arg(i)}, {"id", QString::number(i)},
                                {"name", QStringLiteral("Buyer %1").arg(i)}});
    return list;
}

// The length here is the size of the whole list, not of this page: three pages of 500, 500 and 200
// all say 1200.
QByteArray page(const QJsonArray &partners, int length, qint64 serverTime)
{
    return QJsonDocument(QJsonObject{{"partners", partners}, {"length", length}, {"server_time", serverTime}}).toJson();
}
} // namespace

// Covers two updaters that work differently. The buyer list updater lives in a worker thread and
// is started by a queued call; the one for categories and settings is made in each test that needs
// it and runs on this thread. Both get their replies from a fake backend that needs this thread's
// event loop.
class TestReferenceUpdaters : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstRunPagesByLength();
    void emptyListStoresTheMark();
    void failedPageKeepsTheMark_data();
    void failedPageKeepsTheMark();
    void saveIsTriedAgain();
    void pageNeverSavedKeepsTheMark();

    void settingsTaken_data();
    void settingsTaken();
    void categoriesReplaceTheShopsList();
    void invalidCategoriesChangeNothing_data();
    void invalidCategoriesChangeNothing();
    void hungBackendEndsByTimeout();
    void noSessionNoRequest();

    void referenceMarkAge_data();
    void referenceMarkAge();

private:
    bool runClients();
    QList<ExpenseType> categories();

    Settings *m_settings = nullptr;
    TestDatabases *m_dbs = nullptr;
    FakeBackend *m_fake = nullptr;
    std::unique_ptr<InThread<ClientListUpdater>> m_worker;
    // Belongs to m_worker and must not be used after the worker is reset.
    ClientListUpdater *m_clients = nullptr;
};

void TestReferenceUpdaters::init()
{
    testEnv().clearSettings();
    m_fake = new FakeBackend;
    QVERIFY(m_fake->start());
    m_settings = new Settings;
    bindShop(m_settings, *m_fake, "ref-session");
    m_dbs = new TestDatabases;
    m_worker = std::make_unique<InThread<ClientListUpdater>>(&m_dbs->reference());
    m_clients = m_worker->object;
    // Long enough for the retry test to put the table back between two attempts, short enough not
    // to slow the run.
    m_clients->setRetryPause(300);
}

void TestReferenceUpdaters::cleanup()
{
    // The worker is stopped before the databases and settings it uses are deleted.
    m_worker.reset();
    delete m_dbs;
    delete m_settings;
    delete m_fake;
}

// True means that one finish signal came, not that the list was saved: failed runs return true as
// well. The tests read the mark and the row count to learn how a run ended.
bool TestReferenceUpdaters::runClients()
{
    // The spy is set up before the call is queued, so a run that ends at once is not missed.
    QSignalSpy finished(m_clients, &ClientListUpdater::finishUpdate);
    QMetaObject::invokeMethod(m_clients, &ClientListUpdater::update, Qt::QueuedConnection);
    // This thread serves the fake backend while the updater waits for it.
    return QTest::qWaitFor([&finished] { return finished.count() > 0; }, 20000) && finished.count() == 1;
}

QList<ExpenseType> TestReferenceUpdaters::categories()
{
    QList<ExpenseType> types;
    ExpenseTypesTable(&m_dbs->reference()).ofShop("5", "test", &types);
    // Sorted by id so that the tests can check by position without relying on the table's order.
    std::sort(types.begin(), types.end(), [](const ExpenseType &a, const ExpenseType &b) { return a.id < b.id; });
    return types;
}

void TestReferenceUpdaters::firstRunPagesByLength()
{
    m_fake->setResponder([](const FakeBackend::Request &r) -> std::optional<FakeBackend::Reply> {
        if (r.path != ClientsPath)
            return std::nullopt;
        const int n = QUrlQuery(r.query).queryItemValue("page_num").toInt();
        // Pages 1 and 2 carry 500 buyers each and page 3 the last 200, starting at b-1000. With a
        // length of 1200, the updater has to work out that three pages are enough. The server time
        // grows by 1 a page, which shows whose time becomes the mark.
        return FakeBackend::Reply{200, {}, page(buyers((n - 1) * 500, n < 3 ? 500 : 200), 1200, 1765000000 + n)};
    });
    LogCapture log;
    QVERIFY(runClients());
    const QList<FakeBackend::Request> asked = m_fake->requestsTo(ClientsPath);
    QCOMPARE(asked.size(), 3);
    // On a first run ch_from is sent empty, where the sales list sends 0.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(asked.at(i).query,
                 QStringLiteral("page_size=500&page_num=%1&search=&type=5&with_debts=1&show_archive=1&ch_from=")
                     .arg(i + 1));
    QCOMPARE(asked.first().header("Cookie"), QByteArray("session=ref-session"));
    QCOMPARE(m_dbs->count(m_dbs->reference(), "clients"), 1200);
    QCOMPARE(m_settings->pos()->lastUpdateClients(), QStringLiteral("1765000003"));
    // The session appears by its length: "ref-session" has 11 characters.
    QVERIFY(log.contains("Обновляю справочник клиентов для 5; session: 11"));
    for (const QString &line : log.messages())
        QVERIFY2(!line.contains("ref-session"), qPrintable(line));

    // The next run asks for the changes since the mark.
    QVERIFY(runClients());
    // The mark goes out exactly as stored; the sales list, in contrast, takes 1000 seconds off.
    QVERIFY(m_fake->requestsTo(ClientsPath).last().query.endsWith("&ch_from=1765000003"));
}

void TestReferenceUpdaters::emptyListStoresTheMark()
{
    // No buyers and a length of 0 is a complete answer: one request, nothing stored, and the mark
    // still moves so that the next run asks for changes.
    m_fake->route("GET", ClientsPath, {200, {}, page({}, 0, 1765000500)});
    QVERIFY(runClients());
    QCOMPARE(m_fake->requestsTo(ClientsPath).size(), 1);
    QCOMPARE(m_dbs->count(m_dbs->reference(), "clients"), 0);
    QCOMPARE(m_settings->pos()->lastUpdateClients(), QStringLiteral("1765000500"));
}

// Each row is the reply to the second page, with a piece of the log line that must name the
// trouble.
void TestReferenceUpdaters::failedPageKeepsTheMark_data()
{
    QTest::addColumn<FakeBackend::Reply>("second");
    QTest::addColumn<QString>("logged");
    QTest::newRow("status 500") << FakeBackend::Reply{500, {}, "oops"} << "status code: 500";
    QTest::newRow("not JSON") << FakeBackend::Reply{200, {}, "<html>"} << "похоже, что в ответе не JSON";
    QTest::newRow("partners not an array") << FakeBackend::Reply{200, {}, R"({"partners":{},"length":600})"}
                                           << "аттрибут partners должен быть массивом";
    // The length is not converted from text: "600" is refused although it could be read as a
    // number.
    QTest::newRow("length not a number") << FakeBackend::Reply{200, {}, R"({"partners":[],"length":"600"})"}
                                         << "аттрибут length должен быть числом";
}

void TestReferenceUpdaters::failedPageKeepsTheMark()
{
    QFETCH(FakeBackend::Reply, second);
    QFETCH(QString, logged);
    m_settings->pos()->setLastUpdateClients("1765000000");
    m_fake->setResponder([second](const FakeBackend::Request &r) -> std::optional<FakeBackend::Reply> {
        if (QUrlQuery(r.query).queryItemValue("page_num") == "1")
            return FakeBackend::Reply{200, {}, page(buyers(0, 500), 600, 1765009999)};
        return second;
    });
    LogCapture log;
    QVERIFY(runClients());
    QCOMPARE(m_fake->requestsTo(ClientsPath).size(), 2);
    QVERIFY2(log.contains(logged), qPrintable(log.messages().join('\n')));
    // The first page stays saved; the mark asks for the same changes again.
    QCOMPARE(m_dbs->count(m_dbs->reference(), "clients"), 500);
    QCOMPARE(m_settings->pos()->lastUpdateClients(), QStringLiteral("1765000000"));
}

void TestReferenceUpdaters::saveIsTriedAgain()
{
    m_fake->route("GET", ClientsPath, {200, {}, page(buyers(0, 3), 3, 1765000700)});
    // The table is away for the first attempt and back before the second.
    QVERIFY(TestDatabases::run(m_dbs->reference(), "ALTER TABLE clients RENAME TO clients_away;"));
    LogCapture log;
    // The test needs to step in between two attempts, so it starts the run itself in place of
    // runClients(), which waits for the end.
    QSignalSpy finished(m_clients, &ClientListUpdater::finishUpdate);
    QMetaObject::invokeMethod(m_clients, &ClientListUpdater::update, Qt::QueuedConnection);
    // This line is logged after the first attempt has failed, which makes it the signal to act.
    // Its text says 15 seconds, but the pause is the 300 set in init().
    QVERIFY(QTest::qWaitFor([&log] { return log.contains("Ошибка при сохранении клиентов, повторим через 15 сек"); },
                            10000));
    // Has to be done before the pause is over, or the next attempt fails as well.
    QVERIFY(TestDatabases::run(m_dbs->reference(), "ALTER TABLE clients_away RENAME TO clients;"));
    QVERIFY(QTest::qWaitFor([&finished] { return finished.count() > 0; }, 10000));
    QCOMPARE(m_dbs->count(m_dbs->reference(), "clients"), 3);
    QCOMPARE(m_settings->pos()->lastUpdateClients(), QStringLiteral("1765000700"));
}

void TestReferenceUpdaters::pageNeverSavedKeepsTheMark()
{
    // All the attempts fail here, so there is no reason to wait long between them.
    m_clients->setRetryPause(10);
    m_settings->pos()->setLastUpdateClients("1765000000");
    m_fake->route("GET", ClientsPath, {200, {}, page(buyers(0, 3), 3, 1765000800)});
    QVERIFY(TestDatabases::run(m_dbs->reference(), "DROP TABLE clients;"));
    LogCapture log;
    QVERIFY(runClients());
    const QStringList lines = log.messages();
    // The message announces a further attempt, so three attempts give two lines: none follows the
    // last.
    QCOMPARE(lines.filter("повторим через 15 сек").size(), 2);
    // Three attempts, then the run fails: the buyers of that page are asked
    // for again next time instead of being passed over for good.
    QCOMPARE(m_settings->pos()->lastUpdateClients(), QStringLiteral("1765000000"));
}

void TestReferenceUpdaters::settingsTaken_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("curName");
    QTest::addColumn<int>("noStoreSales");
    QTest::addColumn<bool>("autoupdateOn");
    // Before each row: "руб.", 0, auto-update on.
    QTest::newRow("all members") << QByteArray(R"({"cur_name":"тенге","no_store_sales":2,"disable_negative_sales":1,)"
                                               R"("autoupdate_on":false,"autoupdate_prerelease":true})")
                                 << QStringLiteral("тенге") << 2 << false;
    // A null currency name makes the whole reply be ignored: the 2 and the false next to it are
    // not taken either.
    QTest::newRow("cur_name null: nothing changes")
        << QByteArray(R"({"cur_name":null,"no_store_sales":2,"autoupdate_on":false})") << QStringLiteral("руб.") << 0
        << true;
    // Here the name is good, so the reply is used, but the other members have the wrong type. The
    // text "2" and the number 0 are passed over and the old values stay.
    QTest::newRow("switch as the number 0 is left as it was")
        << QByteArray(R"({"cur_name":"$","no_store_sales":"2","autoupdate_on":0})") << QStringLiteral("$") << 0
        << true;
}

void TestReferenceUpdaters::settingsTaken()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, curName);
    QFETCH(int, noStoreSales);
    QFETCH(bool, autoupdateOn);
    // Known starting values, so that "left alone" can be told from "set to a default".
    m_settings->pos()->setCurName(QStringLiteral("руб."));
    m_settings->pos()->setNoStoreSales(0);
    m_settings->quillbox()->setAutoupdateOn(true);
    m_fake->route("GET", SettingsPath, {200, {}, reply});
    // The same update() asks for the categories too. They get a plain 404, as this test waits for
    // the settings signal alone.
    m_fake->route("GET", TypesPath, {404, {}, ""});
    EditnullUpdater updater(m_dbs->set);
    QSignalSpy done(&updater, &EditnullUpdater::settingsDone);
    updater.update();
    QVERIFY(done.wait(10000));
    QCOMPARE(m_settings->pos()->curName(), curName);
    QCOMPARE(m_settings->pos()->noStoreSales(), noStoreSales);
    QCOMPARE(m_settings->quillbox()->autoupdateOn(), autoupdateOn);
    QCOMPARE(m_fake->requestsTo(SettingsPath).first().header("Cookie"), QByteArray("session=ref-session"));
}

void TestReferenceUpdaters::categoriesReplaceTheShopsList()
{
    // Rows of an earlier session: one the shop renamed since, one it removed.
    QVERIFY(TestDatabases::run(m_dbs->reference(),
                               "INSERT INTO finoptypes (session, client_id, id, name) VALUES "
                               "('old-session', '5', 1, 'Аренда'), ('old-session', '5', 2, 'Уборка'), "
                               "('old-session', '6', 1, 'Другой магазин');"));
    // Two of the five entries are good. The id "5" is text, one entry is not an object and the
    // last has no name, so they are skipped and the rest is still taken. Category 2 is not in the
    // reply and must disappear.
    m_fake->route("GET", TypesPath,
                  {200, {}, R"({"types":[{"id":1,"name":"Аренда помещения"},{"id":"5","name":"skipped"},)"
                            R"({"id":3,"name":"Вывоз мусора"},"not a type",{"id":4}]})"});
    m_fake->route("GET", SettingsPath, {404, {}, ""});
    EditnullUpdater updater(m_dbs->set);
    QSignalSpy done(&updater, &EditnullUpdater::finoptypesDone);
    updater.update();
    QVERIFY(done.wait(10000));
    QCOMPARE(done.first().first().toBool(), true);
    const QList<ExpenseType> types = categories();
    // The old rows came from another session, yet they are gone: the list is replaced by shop, not
    // by session.
    QCOMPARE(types.size(), 2);
    QCOMPARE(types.at(0).id, 1);
    QCOMPARE(types.at(0).name, QStringLiteral("Аренда помещения"));
    QCOMPARE(types.at(1).id, 3);
    QCOMPARE(types.at(1).name, QStringLiteral("Вывоз мусора"));
    // Another shop's list is not this shop's to replace.
    QCOMPARE(m_dbs->count(m_dbs->reference(), "finoptypes", "client_id = '6'"), 1);
}

void TestReferenceUpdaters::invalidCategoriesChangeNothing_data()
{
    QTest::addColumn<FakeBackend::Reply>("reply");
    // The body alone would be a valid empty list. If the status were ignored, it would wipe the
    // shop's categories.
    QTest::newRow("status 502") << FakeBackend::Reply{502, {}, R"({"types":[]})"};
    QTest::newRow("types not an array") << FakeBackend::Reply{200, {}, R"({"types":{"id":1}})"};
    QTest::newRow("not JSON") << FakeBackend::Reply{200, {}, "<html>"};
    QTest::newRow("dropped") << FakeBackend::Reply{200, {}, {}, 0, true};
}

void TestReferenceUpdaters::invalidCategoriesChangeNothing()
{
    QFETCH(FakeBackend::Reply, reply);
    QVERIFY(TestDatabases::run(m_dbs->reference(),
                               "INSERT INTO finoptypes (session, client_id, id, name) VALUES ('s', '5', 1, 'Аренда');"));
    m_fake->route("GET", TypesPath, reply);
    m_fake->route("GET", SettingsPath, {404, {}, ""});
    EditnullUpdater updater(m_dbs->set);
    QSignalSpy done(&updater, &EditnullUpdater::finoptypesDone);
    updater.update();
    QVERIFY(done.wait(10000));
    // The signal comes after a failure too, with false, so a caller that waits for it is released.
    QCOMPARE(done.first().first().toBool(), false);
    QCOMPARE(categories().size(), 1);
    QCOMPARE(categories().first().name, QStringLiteral("Аренда"));
}

void TestReferenceUpdaters::hungBackendEndsByTimeout()
{
    m_fake->route("GET", TypesPath, {200, {}, {}, 0, false, true});
    m_fake->route("GET", SettingsPath, {200, {}, {}, 0, false, true});
    EditnullUpdater updater(m_dbs->set);
    // Cuts the wait to 300 ms, far below the 5 seconds allowed for both signals.
    updater.setTimeout(300);
    QSignalSpy settingsDone(&updater, &EditnullUpdater::settingsDone);
    QSignalSpy typesDone(&updater, &EditnullUpdater::finoptypesDone);
    updater.update();
    // A second run while the first waits adds no request of its own.
    updater.update();
    // Both requests are still open at this point, since no event has been handled since update()
    // was called.
    QVERIFY(updater.isBusy());
    // Each part reports its own end, so the time-out has to close both requests and not just the
    // first.
    QVERIFY(QTest::qWaitFor([&] { return settingsDone.count() && typesDone.count(); }, 5000));
    QVERIFY(!updater.isBusy());
    QCOMPARE(m_fake->requestsTo(TypesPath).size(), 1);
    QCOMPARE(m_fake->requestsTo(SettingsPath).size(), 1);
}

void TestReferenceUpdaters::noSessionNoRequest()
{
    m_settings->pos()->setLastSession(QString());
    LogCapture log;
    EditnullUpdater updater(m_dbs->set);
    updater.update();
    // Besides checking the buyers, this turns the event loop, so a request wrongly sent by the
    // first updater has a chance to reach the fake before the last check.
    QVERIFY(runClients());
    QVERIFY(log.contains("Невозможно обновить списки категорий расходов, пустая сессия!"));
    QVERIFY(log.contains("Невозможно обновить справочник клиентов, пустая сессия!"));
    QVERIFY(m_fake->requests().isEmpty());
}

void TestReferenceUpdaters::referenceMarkAge_data()
{
    QTest::addColumn<QString>("mark");
    QTest::addColumn<bool>("old");
    // A fixed time that the test also passes in, so the result does not depend on the real clock.
    const qint64 now = 1765000000;
    QTest::newRow("never run") << QString() << true;
    // 360 seconds is old and 240 is not, so the limit lies between them. An empty or unreadable
    // mark counts as old, which leads to a refresh rather than to none.
    QTest::newRow("six minutes ago") << QString::number(now - 360) << true;
    QTest::newRow("four minutes ago") << QString::number(now - 240) << false;
    QTest::newRow("unreadable") << QStringLiteral("yesterday") << true;
}

void TestReferenceUpdaters::referenceMarkAge()
{
    QFETCH(QString, mark);
    QFETCH(bool, old);
    QCOMPARE(Quillbox::isReferenceMarkOld(mark, 1765000000), old);
}

QB_REGISTER_TEST(TestReferenceUpdaters)
#include "tst_referenceupdaters.moc"
