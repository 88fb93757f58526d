// The goods catalogue at a hypermarket's size, through the real agent:
// a generated catalogue downloaded from a fake backend in this process and
// stored (wall time from the first page asked to the run's end, the search
// index's build, the agent's peak memory), then searches typed as a cashier
// types them, through HTTP, against the plain statement of the search on the
// same database file in the same run.
//   quillbox_goodsbench AGENT_BINARY [goods, default 200000] [searches, default 1000]
#include "benchclient.h"
#include "settings/settings.h"
#include "benchagent.h"
#include "fakebackend.h"
#include "offline/goodshandler.h"
#include "offline/goodsindex.h"
#include "samplecatalogue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <numeric>

namespace {
QTextStream out(stdout);

// Waits in an event loop instead of sleeping, so objects living on this thread, such as the
// agent's QProcess, go on handling their events meanwhile.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Everything the agent logged so far, in all its daily files.
QString agentLog(const QString &home)
{
    // Reads the files from the start on each call, so a caller that polls sees old lines again and
    // has to remember what it has already found.
    QString text;
    QDirIterator files(home + QStringLiteral("/.local/share"), {QStringLiteral("*.log")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

QString findFile(const QString &home, const QString &name)
{
    QDirIterator files(home, {name}, QDir::Files, QDirIterator::Subdirectories);
    return files.hasNext() ? files.next() : QString();
}

qint64 memoryKb(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM:   204800 kB" is cut after the colon and trimmed to "204800 kB", and
    // the part before the space gives 204800. An unreadable file or an absent field gives -1.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// What a cashier types into the search box.
QStringList typedSearches(int count, const SampleCatalogue &catalogue)
{
    // The fixed seed gives the same searches for the same count and catalogue, so runs can be
    // compared.
    QRandomGenerator random(42);
    const QStringList words = SampleCatalogue::words();
    QStringList searches;
    for (int i = 0; i < count; ++i) {
        // Of the numbers 0 to 99, those below 70 give the first one to four characters of a word,
        // 70 to 84 a barcode, 85 to 94 an article and 95 to 99 a scale label. A label has 13
        // digits: article 123, weight 750 and last digit 4 make "2100123007504".
        const int kind = random.bounded(100);
        const QJsonObject good = catalogue.good(random.bounded(1, catalogue.size() + 1));
        if (kind < 70) {
            const QString word = words.at(random.bounded(words.size()));
            searches << word.left(random.bounded(1, 5));
        } else if (kind < 85) {
            searches << good.value(QStringLiteral("barcode")).toString();
        } else if (kind < 95) {
            searches << good.value(QStringLiteral("article")).toString();
        } else {
            // A scale's label: "21", a five-digit article, the weight in grams.
            searches << QStringLiteral("21%1%2%3")
                            .arg(random.bounded(1, 99999), 5, 10, QLatin1Char('0'))
                            .arg(random.bounded(100, 5000), 5, 10, QLatin1Char('0'))
                            .arg(random.bounded(10));
        }
    }
    return searches;
}

QString urlQuery(const QString &text)
{
    // Both kinds of search build their query here, so they ask for the same page of ten.
    // Percent-encoding leaves only ASCII, so the Latin-1 conversions lose nothing.
    return QStringLiteral("page_size=10&page_num=1&search=") + QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// One search through HTTP, as the till's page sends it; the time to the
// whole answer.
double httpSearch(quint16 port, const QString &text, qint64 *length)
{
    // The time includes opening a connection, since benchExchange() makes a new one for each
    // request, but not parsing the answer. An empty reply gives -1 and leaves *length as the
    // caller set it.
    QElapsedTimer clock;
    clock.start();
    // Read by the reply's length: the agent keeps the connection open.
    const QByteArray reply = benchExchange(
        port, "GET /id5/data/store_goods.php?" + urlQuery(text).toLatin1() + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    if (reply.isEmpty())
        return -1;
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    // The head ends with an empty line (CRLF or bare LF).
    const qsizetype crlf = reply.indexOf("\r\n\r\n");
    const qsizetype bodyAt = crlf >= 0 ? crlf + 4 : reply.indexOf("\n\n") + 2;
    const QJsonObject body = QJsonDocument::fromJson(reply.mid(bodyAt)).object();
    *length = body.value(QStringLiteral("length")).toInteger(-1);
    if (*length < 0)
        out << "unexpected answer to \"" << text << "\": " << reply.left(600).toPercentEncoding(" :/;,=\"{}[]") << Qt::endl;
    return ms;
}

// The same search with the plain statements (the weight barcode's article
// lookup, the page and the count) on the agent's database file.
double plainSearch(QSqlDatabase &db, const QString &text, qint64 *length)
{
    QElapsedTimer clock;
    clock.start();
    // The URL is parsed by GoodsHandler, so the plain statements use the same conditions as the
    // agent's search for shop 5. main() has to set up the home and the names before the first
    // call.
    const GoodsQuery query = GoodsHandler::queryOf(QUrlQuery(urlQuery(text)), QStringLiteral("5"));
    // The article is the five characters after "21": "2100123007504" is looked up as "00123". The
    // row found is not used; the lookup only adds its time.
    if (query.text.size() == 13 && query.text.startsWith(QLatin1String("21"))) {
        QSqlQuery weight(db);
        weight.prepare(QStringLiteral("SELECT * FROM goods WHERE article = :article AND client_id = :client_id;"));
        weight.bindValue(QStringLiteral(":article"), query.text.mid(2, 5));
        weight.bindValue(QStringLiteral(":client_id"), query.shop);
        weight.exec();
        weight.next();
    }
    // where() returns the SQL condition and fills values for its placeholders. The page and the
    // count both bind this list in order; LIMIT and OFFSET stand last in the page statement, so
    // they are bound after it.
    QVariantList values;
    const QString where = query.where(&values);
    QSqlQuery page(db);
    if (!page.prepare(QStringLiteral("SELECT * FROM goods WHERE %1 ORDER BY good_name ASC LIMIT ? OFFSET ?;").arg(where)))
        out << "prepare failed: " << page.lastError().text() << " " << db.databaseName() << Qt::endl;
    for (const QVariant &v : values)
        page.addBindValue(v);
    page.addBindValue(query.limit);
    page.addBindValue(query.offset);
    if (!page.exec())
        out << "plain statement failed: " << page.lastError().text() << Qt::endl;
    // Each row's JSON is parsed and dropped, so the time covers reading the goods as well as
    // finding them.
    while (page.next())
        QJsonDocument::fromJson(page.value(QStringLiteral("good")).toString().toUtf8());
    QSqlQuery count(db);
    count.prepare(QStringLiteral("SELECT COUNT(*) FROM goods WHERE %1;").arg(where));
    for (const QVariant &v : values)
        count.addBindValue(v);
    count.exec();
    count.next();
    *length = count.value(0).toLongLong();
    return double(clock.nsecsElapsed()) / 1e6;
}

QString percentiles(QList<double> ms)
{
    // The list came by value, so sorting leaves the caller's order alone. The index is p times the
    // size, rounded down and held to the last element: for p95 it is 950 with 1000 values and 9
    // with 10. At least one value is needed.
    std::sort(ms.begin(), ms.end());
    auto at = [&ms](double p) { return ms.at(qMin(ms.size() - 1, qsizetype(p * double(ms.size())))); };
    return QStringLiteral("p50 %1 ms, p95 %2 ms, p99 %3 ms, max %4 ms")
        .arg(at(0.50), 0, 'f', 2)
        .arg(at(0.95), 0, 'f', 2)
        .arg(at(0.99), 0, 'f', 2)
        .arg(ms.last(), 0, 'f', 2);
}
// The reference for the download: the same pages the agent asked for,
// fetched from the same backend over HTTP and parsed, every good's object
// taken out, and nothing stored. Milliseconds, -1 on a failure.
double fetchAndParseAlone(const QString &base, const QList<FakeBackend::Request> &pages)
{
    QNetworkAccessManager manager;
    QElapsedTimer clock;
    clock.start();
    qint64 goods = 0;
    for (const FakeBackend::Request &page : pages) {
        QUrl url(base + page.path);
        url.setQuery(page.query);
        QNetworkReply *reply = manager.get(QNetworkRequest(url));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->readAll();
        const bool ok = reply->error() == QNetworkReply::NoError;
        reply->deleteLater();
        if (!ok)
            return -1;
        const QJsonArray list = QJsonDocument::fromJson(body).object().value(QStringLiteral("goods")).toArray();
        for (const QJsonValue &value : list)
            goods += value.toObject().size() > 0 ? 1 : 0;
    }
    // Pages without a single non-empty good count as a failure, just like a network error.
    return goods > 0 ? double(clock.nsecsElapsed()) / 1e6 : -1;
}
} // namespace

// The download comes first, then the searches through the agent, then the same searches on its
// database file, with the agent running throughout. Returns 2 for missing arguments, 1 when a step
// fails and 0 once the figures are printed, whatever they say.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        out << "usage: quillbox_goodsbench AGENT_BINARY [goods] [searches]" << Qt::endl;
        return 2;
    }
    const int goods = args.size() > 2 ? args.at(2).toInt() : 200000;
    const int searchCount = args.size() > 3 ? args.at(3).toInt() : 1000;

    const SampleCatalogue catalogue(goods);
    FakeBackend backend;
    QElapsedTimer clock;
    qint64 firstPageMs = -1;
    int pages = 0;
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, "{}"});
    // Only requests the catalogue answers are counted; for others the empty result is handed back.
    // The first one counted stamps firstPageMs, which works because the clock starts before the
    // agent does.
    backend.setResponder([&](const FakeBackend::Request &r) -> std::optional<FakeBackend::Reply> {
        auto page = catalogue.reply(r);
        if (page) {
            if (firstPageMs < 0)
                firstPageMs = clock.elapsed();
            ++pages;
        }
        return page;
    });
    // The backend has to be up before the agent is constructed, because hostAndPort() goes into
    // the agent's settings file.
    if (!backend.start()) {
        out << "cannot start the fake backend" << Qt::endl;
        return 1;
    }
    // A cashier's session as a login leaves it (the group continues the one
    // the bench agent's settings open with).
    BenchAgent agent(args.at(1), QStringLiteral("[app_server]\nscheme=http\nhost=%1\n"
                                                "[quillbox]\npos_3\\last_session=bench-session\n"
                                                "pos_3\\last_session_update=%2\n")
                                     .arg(backend.hostAndPort())
                                     .arg(QDateTime::currentSecsSinceEpoch()));
    clock.start();
    if (!agent.start()) {
        out << "the agent did not start" << Qt::endl;
        return 1;
    }
    out << "goods: " << goods << "; the agent's first catalogue run comes a minute after its start" << Qt::endl;

    // Downloaded and stored, then indexed.
    const QRegularExpression built(QStringLiteral("Индекс поиска товаров построен: (\\d+) товаров за (\\d+) мс"));
    qint64 storedMs = -1;
    qint64 indexedMs = -1;
    QString indexLine;
    // Progress is read from the log, so the two Russian texts must match the agent's messages
    // exactly: one says the catalogue update has finished, the other that the index was built,
    // with the number of goods and the milliseconds. Without both, the loop gives up after 15
    // minutes. Times are no finer than the 100 ms poll.
    while (clock.elapsed() < 15 * 60 * 1000) {
        spin(100);
        const QString log = agentLog(agent.home());
        if (storedMs < 0 && log.contains(QStringLiteral("Закончил обновление справочников товаров")))
            storedMs = clock.elapsed();
        if (storedMs >= 0) {
            QRegularExpressionMatchIterator matches = built.globalMatch(log);
            while (matches.hasNext()) {
                const QRegularExpressionMatch m = matches.next();
                // Only an index of the full size ends the wait: with 200000 goods asked for, a
                // line about 0 goods is passed over.
                if (m.captured(1).toInt() == goods) {
                    indexedMs = clock.elapsed();
                    indexLine = m.captured(0);
                }
            }
            if (indexedMs >= 0)
                break;
        }
    }
    if (storedMs < 0 || indexedMs < 0) {
        out << "the catalogue was not downloaded and indexed in time" << Qt::endl;
        return 1;
    }
    // The wait before the first page is taken out: a first page at 60000 ms and the end at 90000
    // ms print 30.0 s.
    out << "download and store: " << QString::number(double(storedMs - firstPageMs) / 1000.0, 'f', 1) << " s for "
        << pages << " pages (first page asked " << QString::number(double(firstPageMs) / 1000.0, 'f', 1)
        << " s after start)" << Qt::endl;
    // The recorded requests are picked out before the reference run adds its own. That run also
    // goes through the responder and raises pages, which is already printed, while firstPageMs
    // keeps its first value.
    QList<FakeBackend::Request> pageRequests;
    for (const FakeBackend::Request &r : backend.requests()) {
        if (catalogue.reply(r))
            pageRequests << r;
    }
    const double aloneMs = fetchAndParseAlone(QStringLiteral("http://") + backend.hostAndPort(), pageRequests);
    if (aloneMs < 0) {
        out << "the reference fetch of the pages failed" << Qt::endl;
        return 1;
    }
    // Storing in 30000 ms against 25000 ms alone prints 1.20. The goal is only shown; missing it
    // does not change the exit code.
    out << "reference: the same " << pageRequests.size() << " pages fetched and parsed alone: "
        << QString::number(aloneMs / 1000.0, 'f', 2) << " s; store/reference "
        << QString::number(double(storedMs - firstPageMs) / aloneMs, 'f', 2) << " (goal <= 1.5)" << Qt::endl;
    out << "index ready " << QString::number(double(indexedMs - storedMs) / 1000.0, 'f', 1)
        << " s after the run ended (" << indexLine << ")" << Qt::endl;
    out << "agent memory after the download: peak " << memoryKb(agent.pid(), "VmHWM") / 1024 << " MB, now "
        << memoryKb(agent.pid(), "VmRSS") / 1024 << " MB" << Qt::endl;

    const QStringList searches = typedSearches(searchCount, catalogue);
    QList<double> viaAgent;
    QList<qint64> agentLengths;
    for (const QString &text : searches) {
        // Stays -1 when the agent sends nothing, so the list keeps one entry per search and the
        // gap later counts as a difference.
        qint64 length = -1;
        viaAgent << httpSearch(agent.port(), text, &length);
        agentLengths << length;
    }
    out << "agent memory after the searches: peak " << memoryKb(agent.pid(), "VmHWM") / 1024 << " MB" << Qt::endl;

    // The search's conditions are read as the agent reads them, from its
    // own settings (the stock rule).
    qputenv("HOME", agent.home().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (agent.home() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (agent.home() + QStringLiteral("/.local/share")).toLocal8Bit());
    // These names match the folder and file that writeSettings() created,
    // .config/QUILLBOX/Quillbox.conf, and have to be set before settings is made.
    QCoreApplication::setOrganizationName(QStringLiteral("QUILLBOX"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
    const Settings settings;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
    db.setDatabaseName(findFile(agent.home() + QStringLiteral("/.cache"), QStringLiteral("goods.db")));
    // Read-only, as the agent is still running on this file.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) {
        out << "cannot open the agent's goods database" << Qt::endl;
        return 1;
    }
    QList<double> plain;
    int differences = 0;
    for (qsizetype i = 0; i < searches.size(); ++i) {
        qint64 length = -1;
        plain << plainSearch(db, searches.at(i), &length);
        // A text starting with 21 may be a scale label, whose article lookup does not enter the
        // plain count, so another count is accepted there as long as the agent answered. An agent
        // length of -1 is a difference for any text.
        if (length != agentLengths.at(i) && !(searches.at(i).startsWith(QLatin1String("21")) && agentLengths.at(i) >= 0))
            ++differences;
    }
    db.close();

    // Positions are sorted instead of times, so each one still leads to its search, time and
    // count.
    QList<qsizetype> slowest(searches.size());
    std::iota(slowest.begin(), slowest.end(), 0);
    std::sort(slowest.begin(), slowest.end(), [&](qsizetype a, qsizetype b) { return viaAgent.at(a) > viaAgent.at(b); });
    out << "slowest through the agent:";
    for (qsizetype i = 0; i < qMin(qsizetype(5), slowest.size()); ++i)
        out << " \"" << searches.at(slowest.at(i)) << "\" " << QString::number(viaAgent.at(slowest.at(i)), 'f', 1) << " ms ("
            << agentLengths.at(slowest.at(i)) << " found);";
    out << Qt::endl;
    out << searches.size() << " typed searches through HTTP (agent, index): " << percentiles(viaAgent) << Qt::endl;
    out << searches.size() << " same searches, plain statements on the same file: " << percentiles(plain) << Qt::endl;
    // From here the times no longer line up with the searches, so this has to stay after the list
    // of the slowest.
    std::sort(viaAgent.begin(), viaAgent.end());
    std::sort(plain.begin(), plain.end());
    const auto p95 = [](const QList<double> &ms) { return ms.at(qMin(ms.size() - 1, qsizetype(0.95 * double(ms.size())))); };
    // A plain p95 of 40 ms against 5 ms through the agent prints 8.0; above 1 the agent is the
    // faster.
    out << "p95 ratio plain / agent: " << QString::number(p95(plain) / p95(viaAgent), 'f', 1)
        << "; searches whose count differed: " << differences << Qt::endl;
    return 0;
}
