// The sales list download in its own thread against the fake backend: the
// request, paging, the stored columns, the change mark, a backend still
// preparing the list, failures that keep the mark, sales of this till not
// yet uploaded, and the till's writes getting in between the chunks.
#include "settings/settings.h"
#include "backendsettings.h"
#include "fakebackend.h"
#include "inthread.h"
#include "logcapture.h"
#include "store/event.h"
#include "sync/outcomelistupdater.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QUrlQuery>
#include <QtTest>

namespace {
// The 5 in the path is the shop number that the stored rows must carry in client_id. Requests are
// counted by comparing against this exact text.
const QString SalesPath = QStringLiteral("/id5/dedovo/off/cache/outcomes");

// Builds one sale as the backend would list it. The uid follows from the id alone, so sale(1)
// gives 3.1700000000001 each time and a test can call sale(1) again later to find the stored row.
QJsonObject sale(int id, const QJsonObject &extra = {})
{
    // The sum is sent as text and the paid sum as a number, so both forms pass through the updater
    // in ordinary rows. The document time is a JSON double, yet at about 1.76e15 it stays below
    // 2^53 and loses no digits.
    QJsonObject s{{"id", id}, {"uid", QStringLiteral("3.%1").arg(1700000000000LL + id)},
                  {"doc_num", QStringLiteral("N-%1").arg(id)}, {"summ", "100.50"}, {"pay_summ", 100.5},
                  {"cr_date", "2026-12-01 10:00:00"}, {"doc_time", 1764583200000000.0}, {"pos_id", 3}};
    // insert() replaces a member of the same name, so the extras win over the defaults. They can
    // set a member to null but not take it away; a test that needs it gone removes it from the
    // result.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        s.insert(it.key(), it.value());
    return s;
}

// The length is passed apart from the array because the two may differ: the second page of the
// paging test holds two entries, one of them no sale, and says 1.
QByteArray page(const QJsonArray &sales, int length, qint64 serverTime)
{
    return QJsonDocument(QJsonObject{{"outcomes", sales}, {"length", length}, {"server_time", serverTime}}).toJson();
}
} // namespace

// Drives one updater that lives in a worker thread while this thread runs the fake backend. A test
// must therefore keep the event loop turning while it waits for a run; a plain blocking wait would
// leave the updater's request without an answer. QtTest calls init() and cleanup() around each
// test and each data row, so nothing carries over from one row to the next.
class TestOutcomelistUpdater : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstRunPagesThroughAndStoresColumns();
    void changeMarkFromTheLastRun_data();
    void changeMarkFromTheLastRun();
    void sparseSaleDoesNotStopTheHistory();
    void waitingIsAskedAgainButNotForEver();
    void failuresKeepTheMark_data();
    void failuresKeepTheMark();
    void salesNotYetUploadedKeepTheirLocalRow();
    void tillWritesBetweenChunks();
    void quitCutsTheWaitShort();
    void servingThreadReadsBetweenChunks_data();
    void servingThreadReadsBetweenChunks();

private:
    bool run(bool *complete = nullptr);
    QVariantMap row(const QString &uid);

    Settings *m_settings = nullptr;
    // Made in init() and deleted in cleanup(). The worker holds pointers to both databases in
    // here, so this object must outlive it.
    TestDatabases *m_dbs = nullptr;
    FakeBackend *m_fake = nullptr;
    std::unique_ptr<InThread<OutcomelistUpdater>> m_worker;
    // Not owned: it points at the object inside m_worker and is dead as soon as the worker is
    // reset.
    OutcomelistUpdater *m_updater = nullptr;
};

// The order matters: the settings are cleared before a Settings object is made, the fake is
// started before the shop is bound to it, and the databases exist before the worker takes pointers
// to them.
void TestOutcomelistUpdater::init()
{
    testEnv().clearSettings();
    m_fake = new FakeBackend;
    QVERIFY(m_fake->start());
    m_settings = new Settings;
    bindShop(m_settings, *m_fake, "sales-session");
    // Larger than any list used here, so a test gets its sales in a single page unless it sets a
    // smaller size itself.
    m_settings->references()->setOutcomelistUpdatePageSize(500);
    // No rest between chunks by default; the two tests about locking set one.
    m_settings->references()->setOutcomelistUpdateInsertSleep(0);
    m_dbs = new TestDatabases;
    m_worker = std::make_unique<InThread<OutcomelistUpdater>>(&m_dbs->reference(), &m_dbs->queue());
    m_updater = m_worker->object;
    // A short pause lets the repeats finish well within the 20 seconds that run() allows. The log
    // line still speaks of 10 seconds, as its text does not follow this value.
    m_updater->setWaitingPause(20);
}

void TestOutcomelistUpdater::cleanup()
{
    // The watch is static and its callbacks refer to local variables of the test that set it, so
    // it has to go before anything else touches a database.
    ThreadDb::setServingWatch({}); // a failed test leaves none behind
    // The worker goes first, while the databases, settings and fake backend it works with still
    // exist.
    m_worker.reset();
    delete m_dbs;
    delete m_settings;
    delete m_fake;
}

// Runs one update from start to finish. The return value says that exactly one finish signal came
// in time, not that the download succeeded; that second answer goes to complete. A failed download
// thus returns true with complete set to false.
bool TestOutcomelistUpdater::run(bool *complete)
{
    int finished = 0;
    bool result = false;
    // Giving this object as the context makes the lambda run in the test's thread, although the
    // signal comes from the worker. The two counters therefore need no lock.
    const auto onFinish = connect(m_updater, &OutcomelistUpdater::finishUpdate, this, [&](bool ok) {
        ++finished;
        result = ok;
    });
    // A queued call makes update() run in the updater's own thread; a direct call would run it
    // here and block the fake backend.
    QMetaObject::invokeMethod(m_updater, &OutcomelistUpdater::update, Qt::QueuedConnection);
    // This thread serves the fake backend while the updater waits for it.
    const bool done = QTest::qWaitFor([&finished] { return finished > 0; }, 20000);
    // The lambda refers to local variables and the updater lives on after this function, so a
    // later signal must not reach it.
    disconnect(onFinish);
    if (complete)
        *complete = result;
    // A count of 0 means the time ran out; 2 or more means the run reported its end more than
    // once, which is a failure too.
    return done && finished == 1;
}

// Returns the stored sale as column name to value, or an empty map when there is no such row. A
// NULL column is present with a null value, but a misspelt column name also reads as null, so take
// care with names in isNull() checks.
QVariantMap TestOutcomelistUpdater::row(const QString &uid)
{
    QSqlQuery q = m_dbs->reference().query();
    q.prepare("SELECT * FROM outcomes WHERE uid = :uid;");
    q.bindValue(":uid", uid);
    QVariantMap out;
    if (m_dbs->reference().exec(q, "test") && m_dbs->reference().first(q, "test")) {
        const QSqlRecord record = q.record();
        for (int i = 0; i < record.count(); ++i)
            out.insert(record.fieldName(i), record.value(i));
    }
    return out;
}

void TestOutcomelistUpdater::firstRunPagesThroughAndStoresColumns()
{
    m_settings->references()->setOutcomelistUpdatePageSize(2);
    // The first sale has members of unusual types: a number as uid is looked up as "3.5", a number
    // as doc_num is dropped, partner_data.legal_type_id ends in client_type, and a legal_id of
    // 2^32 does not fit and becomes 0. The second has nulls and a paid sum as text.
    const QJsonArray first{
        sale(1, {{"uid", 3.5}, {"doc_num", 17}, {"summ", 1234.5}, {"partner_data", QJsonObject{{"legal_type_id", 2}}},
                 {"legal_id", 4294967296.0}, {"pay_status_id", 3}}),
        sale(2, {{"doc_time", QJsonValue::Null}, {"summ", QJsonValue::Null}, {"pay_summ", "7"}}),
    };
    // An entry that is not an object is passed over without failing the page, so the two pages
    // leave 2 + 1 = 3 rows.
    const QJsonArray second{QJsonValue("not a sale"), sale(3)};
    m_fake->setResponder([=](const FakeBackend::Request &r) -> std::optional<FakeBackend::Reply> {
        if (r.path != SalesPath)
            return std::nullopt;
        // Whatever page is asked for after the first gets the second list, so one request too many
        // would show in the request count.
        const bool one = QUrlQuery(r.query).queryItemValue("page_num") == "1";
        // The first page reports a length of 2, equal to the page size, and the second reports 1,
        // after which no third request may come. The server times differ so that the stored mark
        // shows which page it came from.
        return FakeBackend::Reply{200, {}, page(one ? first : second, one ? 2 : 1, one ? 1765000000 : 1765000100)};
    });
    LogCapture log;
    bool complete = false;
    QVERIFY(run(&complete));
    QVERIFY(complete);
    const QList<FakeBackend::Request> asked = m_fake->requestsTo(SalesPath);
    QCOMPARE(asked.size(), 2);
    // Page numbers start at 1, so i = 0 stands for page_num=1. Both requests carry ch_from=0
    // because no mark was stored before this run; the new mark must not slip into the second
    // page's request.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(asked.at(i).query,
                 QStringLiteral("return=1&totals=3&view_mode=full_view&page_size=2&page_num=%1&ch_from=0").arg(i + 1));
    QCOMPARE(asked.first().header("Cookie"), QByteArray("session=sales-session"));
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes"), 3);
    // The mark is the server time of the last page.
    QCOMPARE(m_settings->pos()->lastUpdateOutcomes(), QStringLiteral("1765000100"));

    const QVariantMap one = row("3.5");
    // The row keeps the session and shop from the settings, as the downloaded sale has neither.
    QCOMPARE(one.value("session").toString(), QStringLiteral("sales-session"));
    QCOMPARE(one.value("client_id").toString(), QStringLiteral("5"));
    QCOMPARE(one.value("outcome_id").toInt(), 1);
    QCOMPARE(one.value("doc_num").toString(), QString()); // a number is not a document number
    QCOMPARE(one.value("summ").toString(), QStringLiteral("1234.5"));
    QCOMPARE(one.value("pay_summ").toString(), QStringLiteral("100.5"));
    QCOMPARE(one.value("date").toString(), QStringLiteral("2026-12-01 10:00:00"));
    // A real sale time in microseconds, kept whole.
    QCOMPARE(one.value("doc_time").toLongLong(), 1764583200000000LL);
    QCOMPARE(one.value("client_type").toInt(), 2);
    QCOMPARE(one.value("legal_id").toInt(), 0); // beyond 32 bits
    QCOMPARE(one.value("pay_status").toInt(), 3);
    QCOMPARE(one.value("pos_id").toInt(), 3);
    // The sale came without payments, and the column then holds an empty JSON array. Both sides
    // are parsed so that spacing does not matter.
    QCOMPARE(QJsonDocument::fromJson(one.value("payments").toByteArray()).array(), QJsonArray());
    // The whole sale is kept as JSON next to the columns drawn from it.
    QCOMPARE(QJsonDocument::fromJson(one.value("outcome").toByteArray()).object().value("id").toInt(), 1);
    // The list brings no goods, and the column stays NULL rather than an empty list.
    QVERIFY(one.value("goods").isNull());

    const QVariantMap two = row(sale(2).value("uid").toString());
    // A null time is stored as 0, a null sum as empty text, and a sum that is already text goes in
    // as it is.
    QCOMPARE(two.value("doc_time").toLongLong(), 0);
    QCOMPARE(two.value("summ").toString(), QString());
    QCOMPARE(two.value("pay_summ").toString(), QStringLiteral("7"));
    QVERIFY(!row(sale(3).value("uid").toString()).isEmpty());

    // The log gives the session by its length: "sales-session" has 13 characters. The loop below
    // makes sure the session itself appears in no line.
    QVERIFY(log.contains("Обновляю справочник продаж для 5; session: 13"));
    for (const QString &line : log.messages())
        QVERIFY2(!line.contains("sales-session"), qPrintable(line));
}

void TestOutcomelistUpdater::changeMarkFromTheLastRun_data()
{
    QTest::addColumn<qint64>("lastRun");
    QTest::addColumn<qint64>("expected");
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The request reaches back 1000 seconds before the stored mark, so a mark of now - 86400 asks
    // from now - 87400.
    QTest::newRow("yesterday") << now - 86400 << now - 86400 - 1000;
    // A mark older than 60 days (5184000 seconds) is raised to that limit before the 1000 seconds
    // come off. Ninety days ago therefore asks from now - 5185000 and not from now - 7777000.
    QTest::newRow("ninety days ago") << now - 90 * 86400 << now - 5184000 - 1000;
}

void TestOutcomelistUpdater::changeMarkFromTheLastRun()
{
    QFETCH(qint64, lastRun);
    QFETCH(qint64, expected);
    // The mark is kept as text holding seconds since the epoch.
    m_settings->pos()->setLastUpdateOutcomes(QString::number(lastRun));
    m_fake->route("GET", SalesPath, {200, {}, page({sale(1)}, 1, 1765000500)});
    QVERIFY(run());
    const qint64 sent = QUrlQuery(m_fake->requestsTo(SalesPath).first().query).queryItemValue("ch_from").toLongLong();
    // The clock may tick between the row's set-up and the request.
    QVERIFY2(sent >= expected && sent <= expected + 5, qPrintable(QString::number(sent - expected)));
    // The new mark is the server time of the reply, not the clock of the till.
    QCOMPARE(m_settings->pos()->lastUpdateOutcomes(), QStringLiteral("1765000500"));
}

void TestOutcomelistUpdater::sparseSaleDoesNotStopTheHistory()
{
    // Text members missing or null go in as empty texts: the page is kept
    // whole and the mark moves on, so the next run does not start over.
    QJsonObject sparse = sale(7);
    // One member is missing and another, pay_summ, is null, so both ways of having no value are
    // covered.
    sparse.remove("cr_date");
    sparse.remove("summ");
    sparse.insert("pay_summ", QJsonValue::Null);
    m_fake->route("GET", SalesPath, {200, {}, page({sparse, sale(8)}, 2, 1765000700)});
    bool complete = false;
    QVERIFY(run(&complete));
    QVERIFY(complete);
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes"), 2);
    const QVariantMap stored = row(sparse.value("uid").toString());
    // An empty string and NULL both read as an empty QString, so the null check is what tells them
    // apart.
    QVERIFY(!stored.value("date").isNull());
    QCOMPARE(stored.value("date").toString(), QString());
    QVERIFY(!stored.value("summ").isNull());
    QCOMPARE(m_settings->pos()->lastUpdateOutcomes(), QStringLiteral("1765000700"));

    // Without this, first() below would return the request of the first run, which rightly asked
    // from 0.
    m_fake->clearRequests();
    QVERIFY(run());
    const QString from = QUrlQuery(m_fake->requestsTo(SalesPath).first().query).queryItemValue("ch_from");
    // The exact value is not compared because it depends on the clock: once the stored mark is
    // more than 60 days old, the limit is sent in its place.
    QVERIFY2(from != "0", qPrintable(from));
}

void TestOutcomelistUpdater::waitingIsAskedAgainButNotForEver()
{
    int asked = 0;
    // The responder runs in this thread, so a plain counter will do. It counts requests to any
    // path.
    m_fake->setResponder([&asked](const FakeBackend::Request &) -> std::optional<FakeBackend::Reply> {
        ++asked;
        if (asked <= 2)
            return FakeBackend::Reply{200, {}, R"({"full_view":"waiting"})"};
        return FakeBackend::Reply{200, {}, page({sale(1)}, 1, 1765000600)};
    });
    LogCapture log;
    QVERIFY(run());
    // Two replies of "waiting" and then the page: three requests, and one log line for each of the
    // two pauses.
    QCOMPARE(asked, 3);
    QCOMPARE(log.count("Список продаж еще формируется, ждем дополнительные 10 секунд."), 2);
    QCOMPARE(m_settings->pos()->lastUpdateOutcomes(), QStringLiteral("1765000600"));

    // A backend that never gets there: the run gives up, the mark stays.
    m_fake->setResponder([&asked](const FakeBackend::Request &) -> std::optional<FakeBackend::Reply> {
        ++asked;
        return FakeBackend::Reply{200, {}, R"({"full_view":"waiting"})"};
    });
    // The limit counts repeats, not requests: the first request plus 3 repeats makes the 4
    // expected below.
    m_updater->setMaxWaitingRepeats(3);
    // The new responder uses the same counter, which still holds 3 from the first half.
    asked = 0;
    // Starts as true so that the false checked below must have been written by the run. The same
    // is done in the failure test.
    bool complete = true;
    QVERIFY(run(&complete));
    QVERIFY(!complete);
    QCOMPARE(asked, 4);
    QCOMPARE(m_settings->pos()->lastUpdateOutcomes(), QStringLiteral("1765000600"));
}

// Each row is a reply that must leave the mark alone, with the log line that names the cause.
void TestOutcomelistUpdater::failuresKeepTheMark_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::newRow("backend error") << 502 << QByteArray("bad gateway")
                                   << "Ошибка загрузки списка продаж (2). Error: UnknownServerError, status code: 502";
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "Не могу распарсить json списка продаж";
    QTest::newRow("no list") << 200 << QByteArray(R"({"length":0,"server_time":1})")
                             << "Ошибка загрузки списка продаж: Неизвестный формат ответа или пустой список продаж.";
    // An empty list is a failure for sales, with the same message as a missing one. The buyer list
    // is different: there an empty list is a good answer and moves the mark. The server time of 1
    // would be easy to spot if it were stored.
    QTest::newRow("empty list") << 200 << QByteArray(R"({"outcomes":[],"length":0,"server_time":1})")
                                << "Ошибка загрузки списка продаж: Неизвестный формат ответа или пустой список продаж.";
}

void TestOutcomelistUpdater::failuresKeepTheMark()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    // An hour old, so the 60-day limit plays no part.
    const QString mark = QString::number(QDateTime::currentSecsSinceEpoch() - 3600);
    m_settings->pos()->setLastUpdateOutcomes(mark);
    m_fake->route("GET", SalesPath, {status, {}, body});
    {
        // The block ends this capture before the second one starts, so the two parts do not share
        // messages.
        LogCapture log;
        bool complete = true;
        QVERIFY(run(&complete));
        QVERIFY(!complete);
        QVERIFY2(log.contains(message), qPrintable(log.messages().join('\n')));
        QCOMPARE(m_settings->pos()->lastUpdateOutcomes(), mark);
        QVERIFY(!log.contains("Set LastUpdateOutcomes:"));
    }

    // And with no session there is no request at all.
    m_fake->clearRequests();
    m_settings->pos()->setLastSession(QString());
    LogCapture noSession;
    // A run that has nothing to do must still send its finish signal, or whoever waits for it
    // would hang.
    QVERIFY(run());
    QVERIFY(noSession.contains("Невозможно обновить справочник продаж, пустая сессия!"));
    QVERIFY(m_fake->requestsTo(SalesPath).isEmpty());
}

void TestOutcomelistUpdater::salesNotYetUploadedKeepTheirLocalRow()
{
    // A sale made here and not uploaded yet, a downloaded sale paid here and
    // not reported yet, and a sale of this till the backend already has.
    const QString made = sale(1).value("uid").toString();
    const QString paid = sale(77).value("uid").toString();
    const QString uploaded = sale(2).value("uid").toString();
    // The three local rows are marked with 'local' as the paid sum and a goods list. The
    // downloaded sales have 100.5 and no goods, so each row later shows which version it holds.
    for (const auto &[uid, id] : {std::pair{made, 1}, std::pair{paid, 77}, std::pair{uploaded, 2}}) {
        QVERIFY(TestDatabases::run(
            m_dbs->reference(),
            QStringLiteral("INSERT INTO outcomes (session, client_id, outcome_id, uid, outcome, payments, goods, pay_summ, "
                           "date) VALUES ('s', '5', %1, '%2', '{\"local\":true}', '[]', '[{\"good_id\":9}]', 'local', 1);")
                .arg(id)
                .arg(uid)));
    }
    // A sale event names its sale by uid, while the payment event names it by the backend's id,
    // here 77. The updater must match both forms against the events with uploaded = 0. The third
    // event has uploaded = 1 and so protects nothing.
    QVERIFY(TestDatabases::run(m_dbs->queue(),
                               QStringLiteral("INSERT INTO events_queue (event_uid, object_uid, event_type, session, "
                                              "client_id, json, uploaded) VALUES ('3.1', '%1', %2, 's', '5', '', 0), "
                                              "('3.2', '77', %3, 's', '5', '{}', 0), ('3.3', '%4', %2, 's', '5', '', 1);")
                                   .arg(made)
                                   .arg(int(Event::OUTCOME))
                                   .arg(int(Event::OUTCOME_PAY))
                                   .arg(uploaded)));
    m_fake->route("GET", SalesPath, {200, {}, page({sale(1), sale(77), sale(2), sale(3)}, 4, 1765000700)});
    QVERIFY(run());
    QCOMPARE(row(made).value("pay_summ").toString(), QStringLiteral("local"));
    QCOMPARE(row(made).value("goods").toString(), QStringLiteral("[{\"good_id\":9}]"));
    QCOMPARE(row(paid).value("pay_summ").toString(), QStringLiteral("local"));
    QCOMPARE(row(uploaded).value("pay_summ").toString(), QStringLiteral("100.5"));
    // The row is replaced as a whole: the local goods go as well, not just the sums.
    QVERIFY(row(uploaded).value("goods").isNull());
    QVERIFY(!row(sale(3).value("uid").toString()).isEmpty());
    // The mark moves on although two sales of the page were passed over.
    QCOMPARE(m_settings->pos()->lastUpdateOutcomes(), QStringLiteral("1765000700"));
}

void TestOutcomelistUpdater::tillWritesBetweenChunks()
{
    // One page of 200 sales, written 25 at a time with a rest after each
    // chunk: a write of the till made while the page goes in must land
    // between the chunks, not after the whole page.
    const int total = 200;
    QJsonArray sales;
    for (int i = 1; i <= total; ++i)
        sales.append(sale(i));
    m_settings->references()->setOutcomelistUpdateInsertSleep(2);
    // Called directly from this thread, which is possible because the updater has no work queued
    // yet.
    m_updater->setRowsPerTransaction(25);
    m_fake->route("GET", SalesPath, {200, {}, page(sales, total, 1765000800)});
    // Keeps the distinct row counts seen while the page was partly stored; a set, as several polls
    // may fall in the same gap.
    QSet<int> seenMidPage;
    int finished = 0;
    const auto onFinish = connect(m_updater, &OutcomelistUpdater::finishUpdate, this, [&finished] { ++finished; });
    QMetaObject::invokeMethod(m_updater, &OutcomelistUpdater::update, Qt::QueuedConnection);
    int writes = 0;
    int failedWrites = 0;
    // The condition does the till's work itself: qWaitFor calls it again and again and handles
    // events in between, which also lets the fake backend answer.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The till's own write, then where the page stood when it got in.
            if (!TestDatabases::run(m_dbs->reference(),
                                    QStringLiteral("INSERT INTO outcomes (session, client_id, outcome_id, uid, "
                                                   "outcome, payments, date) VALUES ('', '5', 0, 'till-%1', '{}', "
                                                   "'[]', 1);")
                                        .arg(++writes)))
                ++failedWrites;
            // The till's own rows are left out, or they would blur the count of downloaded sales.
            const int stored = m_dbs->count(m_dbs->reference(), "outcomes", "uid NOT LIKE 'till-%'");
            // Counts of 0 and 200 also occur when the page goes in as one piece, so they prove
            // nothing.
            if (stored > 0 && stored < total)
                seenMidPage.insert(stored);
            return finished > 0;
        },
        20000));
    disconnect(onFinish);
    QCOMPARE(failedWrites, 0);
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid NOT LIKE 'till-%'"), total);
    // Two different counts show that the till got in at two separate gaps.
    QVERIFY2(seenMidPage.size() >= 2, qPrintable(QString::number(seenMidPage.size())));
    // Another connection sees committed rows alone, so 25 or 50 is fine while 30 would mean that a
    // chunk was split.
    for (int stored : seenMidPage)
        QCOMPARE(stored % 25, 0); // whole chunks only
}

void TestOutcomelistUpdater::quitCutsTheWaitShort()
{
    // Far longer than the 10 seconds the thread is given to end, so sitting the pause out would
    // fail the test.
    m_updater->setWaitingPause(600000);
    m_fake->route("GET", SalesPath, {200, {}, R"({"full_view":"waiting"})"});
    LogCapture log;
    QMetaObject::invokeMethod(m_updater, &OutcomelistUpdater::update, Qt::QueuedConnection);
    // In the middle of the pause the backend asked for.
    QVERIFY(QTest::qWaitFor([&log] { return log.contains("Список продаж еще формируется"); }, 5000));
    m_worker->thread().quit();
    // This blocks the thread that serves the fake backend. The updater has to stop without any
    // further reply.
    QVERIFY(m_worker->thread().wait(10000));
    QVERIFY(m_settings->pos()->lastUpdateOutcomes().isEmpty());
}

void TestOutcomelistUpdater::servingThreadReadsBetweenChunks_data()
{
    QTest::addColumn<bool>("pauseInside");
    QTest::addColumn<bool>("reported");
    // Chunks of rows with the rests between them: the serving thread's reads
    // get the lock within the limit. The same rests inside one transaction
    // hold the lock for the whole page, and the wait is named in the log.
    QTest::newRow("chunked") << false << false;
    QTest::newRow("rests inside one transaction") << true << true;
}

void TestOutcomelistUpdater::servingThreadReadsBetweenChunks()
{
    QFETCH(bool, pauseInside);
    QFETCH(bool, reported);
    // Fits in one page of 500, so any gaps come from the chunks and not from paging.
    const int total = 200;
    QJsonArray sales;
    for (int i = 1; i <= total; ++i)
        sales.append(sale(i));
    m_settings->references()->setOutcomelistUpdateInsertSleep(2);
    // Chooses whether the rests fall between the transactions or inside one, where the lock is
    // held through all of them.
    m_updater->setPauseInsideTransaction(pauseInside);
    m_fake->route("GET", SalesPath, {200, {}, page(sales, total, 1765000800)});

    // This thread stands for the one that serves the till's pages: its
    // reads of the sales list take the same file's lock.
    QThread *const serving = QThread::currentThread();
    QStringList waits;
    qint64 longest = 0;
    // The first callback limits the watch to this thread, so the updater's own waits are not
    // counted. The second receives the lock, its holder and the length of the wait.
    ThreadDb::setServingWatch({[serving] { return QThread::currentThread() == serving; },
                               [&](const QString &lockName, const QString &holder, qint64 ms) {
                                   // The holder comes last in the text, which is why the check
                                   // below uses endsWith().
                                   waits << lockName + QLatin1String(" / ") + holder;
                                   longest = qMax(longest, ms);
                               }});
    int finished = 0;
    const auto onFinish = connect(m_updater, &OutcomelistUpdater::finishUpdate, this, [&finished] { ++finished; });
    QMetaObject::invokeMethod(m_updater, &OutcomelistUpdater::update, Qt::QueuedConnection);
    const bool done = QTest::qWaitFor(
        [&] {
            // The number is thrown away; the read is made for the lock it has to take.
            m_dbs->count(m_dbs->reference(), "outcomes");
            return finished > 0;
        },
        20000);
    disconnect(onFinish);
    // Removed before the checks: they may leave the function early, and the callbacks refer to its
    // local variables.
    ThreadDb::setServingWatch({});
    qInfo("longest wait of the serving thread: %lld ms", longest);
    QVERIFY(done);
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes"), total);
    if (reported) {
        QVERIFY(!waits.isEmpty());
        // The report has to name the updater's insert as the holder, so that a reader of the log
        // learns who kept the thread waiting.
        QVERIFY2(waits.first().endsWith(QLatin1String("OutcomelistUpdater::updateOutcome.insert")),
                 qPrintable(waits.first()));
        QVERIFY(longest > ThreadDb::ServingWaitLimitMs);
    } else {
        // One chunk at the most: within the limit on a till (none reported
        // when this runs alone, even under the sanitizers). A loaded test
        // machine may stretch a chunk's flush past it, never to a page's
        // length.
        QVERIFY2(longest < 5 * ThreadDb::ServingWaitLimitMs,
                 qPrintable(waits.join(", ") + QStringLiteral(", longest %1 ms").arg(longest)));
    }
}

// The moc include after this line is needed because the Q_OBJECT class is declared in a .cpp file.
QB_REGISTER_TEST(TestOutcomelistUpdater)
#include "tst_outcomelistupdater.moc"
