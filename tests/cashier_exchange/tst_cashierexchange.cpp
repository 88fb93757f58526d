// The file exchange with the Shtrih-M cashier program against the fake
// backend and a temporary exchange folder: which files are taken, the
// upload byte for byte, nothing lost and nothing sent twice (leftovers
// first, a crash between the move and the upload, a file still being
// written, a copy a crash interrupted), the backend's stop answer, failures
// and time-outs, and the settings download with its flag.
#include "cashier_exchange/shtrihm.h"
#include "fakebackend.h"
#include "logcapture.h"
#include "testenv.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {
// Drives Shtrihm through push and pull runs and judges it from outside: by the requests the fake
// backend received, the files left in two temporary folders, the signals and the log. Before each
// test init() sets up a new backend, empty folders and a basic m_config, which a test may alter
// before make() builds the exchange from it. runPush() and runPull() then start a run and wait for
// its finishing signal; a second call on the same object shows what it carries over from one run
// to the next. A transaction file goes from the cashier's folder to the temporary one, is uploaded
// from there, and is gone once the backend has accepted it.
const QString DataPath = QStringLiteral("/id5/dedovo/shtrihm/3/data");

// Creates or replaces a file and moves its modification time back by secondsAgo; 0 makes it look
// just written. Returns false if opening, writing or setting the time fails, so callers wrap it in
// QVERIFY.
bool writeFile(const QString &path, const QByteArray &content, int secondsAgo = 60)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    // Closing flushes the buffered bytes first; a later flush would set the modification time to
    // now again and undo the back-dating.
    file.close();
    // Written a while ago: settled, unless a test says otherwise.
    QFile touched(path);
    // setFileTime() needs an open file, and ReadWrite opens it without truncating, where WriteOnly
    // alone would empty it.
    return touched.open(QIODevice::ReadWrite)
           && touched.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
}

// The "<missing>" marker keeps an absent file apart from an empty one, which reads as an empty
// array.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The file's content out of an upload's multipart body.
QByteArray uploadedContent(const QByteArray &body)
{
    // The first blank line ends the part's headers, so blank lines inside the content do no harm;
    // the 2 skips both newlines.
    const qsizetype start = body.indexOf("\n\n") + 2;
    // Searching from the end finds the closing delimiter. Its leading newline belongs to the
    // delimiter, so a newline that ends the content itself is kept.
    const qsizetype end = body.lastIndexOf(QByteArray("\n--") + Shtrihm::Boundary);
    return body.mid(start, end - start);
}
} // namespace

// Qt Test runs init() and cleanup() around every test function, and around every row of the
// data-driven ones. The two folders live as long as the object, so they have to be emptied between
// tests, while the backend is replaced.
class TestCashierExchange : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void filesTakenFromTheFolder_data();
    void filesTakenFromTheFolder();
    void uploadBodyByteForByte();
    void leftoversFirstAndDistinctNames();
    void stopAnswerStopsUploads();
    void failedUploadSentAgain();
    void failedLoginThenLaterRun();
    void hungBackendEndsTheRun();
    void crashBetweenMoveAndUpload();
    void fileStillBeingWrittenWaits();
    void interruptedCopyRecovered_data();
    void interruptedCopyRecovered();
    void downloadWritesSettingsThenFlag();
    void downloadWhileBackendDownTouchesNothing();

private:
    std::unique_ptr<Shtrihm> make();
    // One run; true when it ended within the bound.
    bool runPush(Shtrihm &exchange);
    bool runPull(Shtrihm &exchange);
    QStringList uploadedNames() const;
    QString cashier(const QString &name) const { return m_cashier.path() + "/" + name; }
    QString temporary(const QString &name) const { return m_temporary.path() + "/" + name; }

    std::unique_ptr<FakeBackend> m_backend;
    QTemporaryDir m_cashier;
    QTemporaryDir m_temporary;
    // Settings for the next make(); tests change them before calling it.
    Shtrihm::Config m_config;
};

void TestCashierExchange::init()
{
    m_backend = std::make_unique<FakeBackend>();
    QVERIFY(m_backend->start());
    m_backend->route("POST", "/webapi/login.php", {200, {{"Set-Cookie", "session=s-42; path=/"}}, R"({"error":0})"});
    m_backend->route("POST", DataPath, {200, {}, "{}"});
    m_backend->route("GET", DataPath, {200, {}, "[Настройки]\nКасса=1\n"});
    // removeRecursively() deletes the folder itself too, hence the mkpath() calls that follow.
    QDir(m_cashier.path()).removeRecursively();
    QDir(m_temporary.path()).removeRecursively();
    QDir().mkpath(m_cashier.path());
    QDir().mkpath(m_temporary.path());
    // Back to the defaults first, so that a changed file name or time-out does not leak into the
    // next test.
    m_config = {};
    m_config.backendUrl = QUrl("http://" + m_backend->hostAndPort());
    m_config.login = "cashier@shop";
    m_config.password = "secret";
    // The client and till numbers appear again in DataPath as "id5" and "3". Change them together,
    // or the requests miss the routes set above.
    m_config.clientId = "id5";
    m_config.posId = 3;
    m_config.cashierDirectory = m_cashier.path();
    m_config.temporaryDirectory = m_temporary.path();
    // Kept below the 15 seconds the run helpers wait, so one unanswered request times out before
    // the helper gives up.
    m_config.requestTimeoutMs = 5000;
    m_config.lockedRetryMs = 50;
}

void TestCashierExchange::cleanup()
{
    m_backend.reset();
}

std::unique_ptr<Shtrihm> TestCashierExchange::make()
{
    return std::make_unique<Shtrihm>(m_config);
}

// The spy is attached before push() so that a run ending inside the call is seen too. The count is
// checked first because wait() only notices a signal that comes later and would otherwise sit out
// its 15 seconds.
bool TestCashierExchange::runPush(Shtrihm &exchange)
{
    QSignalSpy finished(&exchange, &Shtrihm::pushFinished);
    exchange.push();
    return finished.count() > 0 || finished.wait(15000);
}

bool TestCashierExchange::runPull(Shtrihm &exchange)
{
    QSignalSpy finished(&exchange, &Shtrihm::pullFinished);
    exchange.pull();
    return finished.count() > 0 || finished.wait(15000);
}

// Returns the contents of the uploaded files in the order they arrived, not their names. It goes
// by requests received, so an upload the backend refused counts as well.
QStringList TestCashierExchange::uploadedNames() const
{
    QStringList contents;
    // Downloads use the same path with GET, so the method has to be checked.
    for (const FakeBackend::Request &r : m_backend->requestsTo(DataPath)) {
        if (r.method == "POST")
            contents << QString::fromUtf8(uploadedContent(r.body));
    }
    return contents;
}

void TestCashierExchange::filesTakenFromTheFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("taken");
    QTest::newRow("upper-case extension") << "SALE1.REP" << false << true;
    QTest::newRow("lower-case extension") << "sale2.rep" << false << true;
    QTest::newRow("hidden") << ".night.rep" << false << true;
    QTest::newRow("another extension") << "notes.txt" << false << false;
    QTest::newRow("a subdirectory") << "archive.rep" << true << false;
    // The settings file is never a transaction, whatever it is named.
    QTest::newRow("the settings file named .rep") << "settings.rep" << false << false;
}

void TestCashierExchange::filesTakenFromTheFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, directory);
    QFETCH(bool, taken);
    // With this name the settings row passes the extension test and can only be left out by its
    // name.
    m_config.pullFilename = "settings.rep";
    if (directory)
        QVERIFY(QDir().mkpath(cashier(name)));
    else
        QVERIFY(writeFile(cashier(name), name.toUtf8()));
    auto exchange = make();
    QVERIFY(runPush(*exchange));
    // Each file holds its own name as content, so the uploaded contents can be compared with the
    // name directly.
    QCOMPARE(uploadedNames(), taken ? QStringList{name} : QStringList{});
    QCOMPARE(QFileInfo::exists(cashier(name)), !taken);
    QVERIFY(QDir(m_temporary.path()).isEmpty());
    // The flag is left after every collection, also one that found nothing.
    QVERIFY(QFileInfo::exists(cashier("transactionsflag.flz")));
}

void TestCashierExchange::uploadBodyByteForByte()
{
    // Control characters, CR LF and Cyrillic bytes would show any re-encoding or newline
    // conversion on the way.
    const QByteArray content("\x01\x02чек\r\nвторая строка\n", 28);
    QVERIFY(writeFile(cashier("z1.rep"), content));
    auto exchange = make();
    QVERIFY(runPush(*exchange));
    const QList<FakeBackend::Request> posts = m_backend->requestsTo(DataPath);
    QCOMPARE(posts.size(), 1);
    const FakeBackend::Request &post = posts.first();
    QCOMPARE(post.header("Content-Type"), QByteArray("multipart/form-data; boundary=------------------------9b4cade204ba50fa"));
    // Only the name and value of the login's cookie come back; its "path" attribute is not sent.
    QCOMPARE(post.header("Cookie"), QByteArray("session=s-42"));
    QCOMPARE(post.header("Content-Length").toInt(), post.body.size());
    // The name is made up during the run, so it is read from the request before the expected body
    // can be built; 10 is the length of filename=" with its quote.
    const QString sentName = QString::fromUtf8(post.body.mid(post.body.indexOf("filename=\"") + 10).split('"').first());
    QVERIFY2(QRegularExpression("^\\d{13,}\\d*\\.rep$").match(sentName).hasMatch(), qPrintable(sentName));
    // Delimiter lines carry two more hyphens than the boundary in the header, and the last one
    // ends with two more. Line ends are a bare LF throughout.
    QCOMPARE(post.body, "--------------------------9b4cade204ba50fa\n"
                        "Content-Disposition: form-data; name=\"data\"; filename=\"" + sentName.toUtf8() + "\"\n"
                        "Content-Type: application/octet-stream\n\n" + content + "\n"
                        "--------------------------9b4cade204ba50fa--");
    // The login carried the account, the log only its outcome.
    QCOMPARE(m_backend->requestsTo("/webapi/login.php").first().body,
             QByteArray(R"({"login":"cashier@shop","password":"secret"})"));
}

void TestCashierExchange::leftoversFirstAndDistinctNames()
{
    // A file an earlier run could not send waits in the agent's folder
    // under an older time-based name.
    QVERIFY(writeFile(temporary("1000000000000123.rep"), "leftover"));
    QVERIFY(writeFile(cashier("a.rep"), "first"));
    QVERIFY(writeFile(cashier("b.rep"), "second"));
    auto exchange = make();
    QVERIFY(runPush(*exchange));
    QCOMPARE(uploadedNames(), (QStringList{"leftover", "first", "second"}));
    QStringList names;
    for (const FakeBackend::Request &r : m_backend->requestsTo(DataPath))
        names << QString::fromUtf8(r.body.mid(r.body.indexOf("filename=\"") + 10).split('"').first());
    // Two files taken within one run must not get the same name, or one would replace the other in
    // the temporary folder.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 3);
    QVERIFY(QDir(m_temporary.path()).isEmpty());
}

void TestCashierExchange::stopAnswerStopsUploads()
{
    for (const char *name : {"1.rep", "2.rep", "3.rep"})
        QVERIFY(writeFile(cashier(name), name));
    int uploads = 0;
    // Only uploads are answered here; nullopt leaves the login to the route from init(). Of three
    // uploads the first is accepted, the second gets the stop answer and the third must never be
    // sent.
    m_backend->setResponder([&uploads](const FakeBackend::Request &r) -> std::optional<FakeBackend::Reply> {
        if (r.path != DataPath || r.method != "POST")
            return std::nullopt;
        if (++uploads == 2)
            return FakeBackend::Reply{500, {}, R"({"error_code":301,"error_message":"Тариф не оплачен"})"};
        return FakeBackend::Reply{200, {}, "{}"};
    });
    auto exchange = make();
    QSignalSpy errors(exchange.get(), &Shtrihm::pushError);
    QVERIFY(runPush(*exchange));
    QCOMPARE(uploads, 2);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Тариф не оплачен"));
    // One of three files was accepted, so the refused one and the unsent one remain, both already
    // out of the cashier's folder.
    QCOMPARE(QDir(m_temporary.path()).entryList(QDir::Files).size(), 2);
    QVERIFY(exchange->isUploadStopped());
    // Every later run only repeats the message: no login, no upload.
    m_backend->clearRequests();
    QVERIFY(runPush(*exchange));
    QVERIFY(m_backend->requests().isEmpty());
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.last().first().toString(), QStringLiteral("Тариф не оплачен"));
}

void TestCashierExchange::failedUploadSentAgain()
{
    QVERIFY(writeFile(cashier("1.rep"), "only"));
    // Unlike the stop answer, this 500 has no readable error code or message: pushError carries an
    // empty text, the file stays for later and uploads are not stopped.
    m_backend->route("POST", DataPath, {500, {}, "oops, not JSON"});
    auto exchange = make();
    QSignalSpy errors(exchange.get(), &Shtrihm::pushError);
    QVERIFY(runPush(*exchange));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QString());
    QCOMPARE(QDir(m_temporary.path()).entryList(QDir::Files).size(), 1);
    QVERIFY(!exchange->isUploadStopped());
    m_backend->route("POST", DataPath, {200, {}, "{}"});
    QVERIFY(runPush(*exchange));
    // The same content twice: the refused attempt, then the accepted one.
    QCOMPARE(uploadedNames(), (QStringList{"only", "only"}));
    QVERIFY(QDir(m_temporary.path()).isEmpty());
}

void TestCashierExchange::failedLoginThenLaterRun()
{
    QVERIFY(writeFile(cashier("1.rep"), "sale"));
    m_backend->route("POST", "/webapi/login.php", {401, {}, R"({"error":"auth"})"});
    auto exchange = make();
    QSignalSpy auth(exchange.get(), &Shtrihm::authError);
    LogCapture log;
    QVERIFY(runPush(*exchange));
    QCOMPARE(auth.count(), 1);
    QVERIFY(log.contains("Неверный логин или пароль"));
    QVERIFY(log.contains("Остановил выгрузку Штрих-М - нет сессии"));
    QVERIFY(uploadedNames().isEmpty());
    // Without a session nothing is moved, so the file is still where the cashier program put it.
    QVERIFY(QFileInfo::exists(cashier("1.rep")));
    m_backend->route("POST", "/webapi/login.php", {200, {{"Set-Cookie", "session=s-43"}}, "{}"});
    QVERIFY(runPush(*exchange));
    QCOMPARE(uploadedNames(), QStringList{"sale"});
    // The capture spans both runs, so neither the password nor the session value from the
    // successful login may appear in any message.
    for (const QString &message : log.messages())
        QVERIFY2(!message.contains("secret") && !message.contains("s-43"), qPrintable(message));
}

void TestCashierExchange::hungBackendEndsTheRun()
{
    QVERIFY(writeFile(cashier("1.rep"), "sale"));
    // The upload is never answered, so only this time-out can end the run and let runPush() return
    // true.
    m_config.requestTimeoutMs = 300;
    FakeBackend::Reply silent;
    silent.neverAnswer = true;
    m_backend->route("POST", DataPath, silent);
    auto exchange = make();
    QSignalSpy errors(exchange.get(), &Shtrihm::pushError);
    QVERIFY(runPush(*exchange));
    QCOMPARE(errors.count(), 1);
    // Not lost: it waits in the agent's folder; and the next tick runs.
    QCOMPARE(QDir(m_temporary.path()).entryList(QDir::Files).size(), 1);
    m_backend->route("POST", DataPath, {200, {}, "{}"});
    QVERIFY(runPush(*exchange));
    QVERIFY(QDir(m_temporary.path()).isEmpty());
}

void TestCashierExchange::crashBetweenMoveAndUpload()
{
    // The agent dies while the upload is on its way: the file has left the
    // cashier's folder and was not accepted. The next agent sends it before
    // anything new.
    QVERIFY(writeFile(cashier("1.rep"), "in flight"));
    FakeBackend::Reply silent;
    silent.neverAnswer = true;
    m_backend->route("POST", DataPath, silent);
    {
        auto exchange = make();
        exchange->push();
        // Waiting for the request to arrive makes sure the file has been moved and its upload
        // begun before the object is destroyed. runPush() would not do here, as it waits for the
        // run to end.
        QTRY_COMPARE(m_backend->requestsTo(DataPath).size(), 1);
    } // gone with its call in flight, as a killed process
    QVERIFY(!QFileInfo::exists(cashier("1.rep")));
    QCOMPARE(QDir(m_temporary.path()).entryList(QDir::Files).size(), 1);
    // Forgets the first agent's attempt, so the list below holds only what the second one sends.
    m_backend->clearRequests();
    m_backend->route("POST", DataPath, {200, {}, "{}"});
    QVERIFY(writeFile(cashier("2.rep"), "new"));
    auto next = make();
    QVERIFY(runPush(*next));
    QCOMPARE(uploadedNames(), (QStringList{"in flight", "new"}));
    QVERIFY(QDir(m_temporary.path()).isEmpty());
}

void TestCashierExchange::fileStillBeingWrittenWaits()
{
    // An age of 0 seconds marks the file as still being written; the 10 seconds given below must
    // already count as settled.
    QVERIFY(writeFile(cashier("1.rep"), "half a rec", 0));
    auto exchange = make();
    QVERIFY(runPush(*exchange));
    QVERIFY(uploadedNames().isEmpty());
    QVERIFY(QFileInfo::exists(cashier("1.rep")));
    // Written to the end and left alone: the next run takes it.
    QVERIFY(writeFile(cashier("1.rep"), "half a receipt, whole", 10));
    QVERIFY(runPush(*exchange));
    QCOMPARE(uploadedNames(), QStringList{"half a receipt, whole"});
}

void TestCashierExchange::interruptedCopyRecovered_data()
{
    QTest::addColumn<bool>("sourceStillThere");
    QTest::newRow("copy not finished, source kept") << true;
    QTest::newRow("source removed, copy whole") << false;
}

void TestCashierExchange::interruptedCopyRecovered()
{
    // A move across disks copies, removes the source, then renames: a crash
    // in between leaves a ".part". Exactly one copy of the sale goes up.
    QFETCH(bool, sourceStillThere);
    // The name holds the final name, then the source's name "s.rep", then ".part". If the source
    // is still there, sending both would double the sale; if it is gone, this is the only copy and
    // must be sent.
    QVERIFY(writeFile(temporary("1700000000000123.rep.s.rep.part"), "the sale"));
    if (sourceStillThere)
        QVERIFY(writeFile(cashier("s.rep"), "the sale"));
    auto exchange = make();
    QVERIFY(runPush(*exchange));
    QCOMPARE(uploadedNames(), QStringList{"the sale"});
    QVERIFY(QDir(m_temporary.path()).isEmpty());
    QVERIFY(!QFileInfo::exists(cashier("s.rep")));
}

void TestCashierExchange::downloadWritesSettingsThenFlag()
{
    QVERIFY(writeFile(cashier("settings.spr"), "old settings"));
    auto exchange = make();
    QVERIFY(runPull(*exchange));
    QCOMPARE(QString::fromUtf8(readFile(cashier("settings.spr"))), QStringLiteral("[Настройки]\nКасса=1\n"));
    QVERIFY(QFileInfo::exists(cashier("settingsflag.flz")));
    const QList<FakeBackend::Request> gets = m_backend->requestsTo(DataPath);
    QCOMPARE(gets.size(), 1);
    QCOMPARE(gets.first().header("Cookie"), QByteArray("session=s-42"));
    // Nothing but the settings and the flag is left in the folder.
    QCOMPARE(QDir(m_cashier.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"settings.spr", "settingsflag.flz"}));
}

// Two failures in turn, a refused download and then an unreachable backend, must both leave the
// old settings and the old flag as they were.
void TestCashierExchange::downloadWhileBackendDownTouchesNothing()
{
    QVERIFY(writeFile(cashier("settings.spr"), "old settings"));
    QVERIFY(writeFile(cashier("settingsflag.flz"), ""));
    m_backend->route("GET", DataPath, {500, {}, R"({"error_code":301,"error_message":"Тариф не оплачен"})"});
    auto exchange = make();
    QSignalSpy errors(exchange.get(), &Shtrihm::pushError);
    QVERIFY(runPull(*exchange));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Тариф не оплачен"));
    // Unreachable: the login fails, the run ends there.
    m_backend->down();
    LogCapture log;
    QVERIFY(runPull(*exchange));
    QVERIFY(log.contains("Остановил загрузку Штрих-М - нет сессии"));
    // Still 1 from the refused download: a failed login is not reported through pushError.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(readFile(cashier("settings.spr")), QByteArray("old settings"));
    // An empty result means the flag is still there, since a removed one would read as
    // "<missing>".
    QCOMPARE(readFile(cashier("settingsflag.flz")), QByteArray());
    // The download has no stop state: uploads go on.
    QVERIFY(!exchange->isUploadStopped());
}

QB_REGISTER_TEST(TestCashierExchange)
#include "tst_cashierexchange.moc"
