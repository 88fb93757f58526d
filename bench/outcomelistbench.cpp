// What downloading the shop's sales history costs the till: the sales list
// updater writes N downloaded sales (pages of 500, 10 ms of rest per row, as
// configured by default) from a local fake backend while a cashier's front
// end creates a sale through HTTP every 50 ms. Prints p50/p99/max of the sale
// requests three ways in one run: with no download (the reference), with the
// pages written in short transactions and the rests outside the lock (how
// the agent writes them), and with each page in one transaction resting
// while it holds the lock.
//   quillbox_outcomelistbench [sales to download, default 5000] [rest per row ms, default 10]
#include "benchhome.h"
#include "settings/settings.h"
#include "benchclient.h"
#include "fakebackend.h"
#include "http/httpserver.h"
#include "offline/outcomehandler.h"
#include "store/databaseset.h"
#include "store/dbschema.h"
#include "sync/eventqueue.h"
#include "store/threaddb.h"
#include "sync/outcomelistupdater.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <atomic>
#include <memory>

namespace {
QTextStream out(stdout);

// The identifying fields follow from n, so no two sales of a run collide: sale 7 gets id 7, uid
// "9.1700000000007" and document number "7".
QJsonObject downloadedSale(int n)
{
    return QJsonObject{{"id", n},
                       {"uid", QStringLiteral("9.%1").arg(1700000000000LL + n)},
                       {"doc_num", QStringLiteral("%1").arg(n)},
                       {"summ", "1250.00"},
                       {"pay_summ", "1250.00"},
                       {"cr_date", "2026-11-20 12:00:00"},
                       {"doc_time", 1763640000000000.0 + n},
                       {"pos_id", 9},
                       {"pay_status_id", 2},
                       {"partner_data", QJsonObject{{"legal_type_id", 1}}},
                       {"goods", QJsonArray{QJsonObject{{"id", 17}, {"name", "Хлеб"}, {"count", 2}, {"price", 45.5}},
                                            QJsonObject{{"id", 23}, {"name", "Молоко 2,5%"}, {"count", 1}, {"price", 89.9}}}}};
}

// Sales through HTTP every 50 ms on a thread of their own (blocking sockets,
// as a browser's network thread would be), until told to stop.
class Cashier : public QThread
{
public:
    explicit Cashier(quint16 port)
        : m_port(port)
    {
    }
    // Set by the main thread while run() reads it, hence atomic. The two results below are plain
    // members written by the thread, so they may be read only once it has ended.
    std::atomic<bool> stopping{false};
    QList<double> latencies;
    int failures = 0;

protected:
    void run() override
    {
        const QByteArray request = benchSalePost();
        QElapsedTimer clock;
        clock.start();
        qint64 next = 0;
        while (!stopping.load()) {
            const qint64 now = clock.elapsed();
            if (now < next) {
                QThread::msleep(quint64(next - now));
                continue;
            }
            // The next sale is due 50 ms after this one starts, not after it ends. A reply in 20
            // ms leaves 30 ms of sleep; a reply in 200 ms is followed by the next sale at once,
            // but the missed ones are not made up for in a burst.
            next = now + 50;
            QElapsedTimer one;
            one.start();
            const QByteArray reply = benchExchange(m_port, request);
            latencies << double(one.nsecsElapsed()) / 1e6;
            if (!reply.startsWith("HTTP/1.1 200 "))
                ++failures;
        }
    }

private:
    quint16 m_port;
};

// The HTTP server lives in the main thread, so waiting there must keep the event loop running or
// the cashier would get no answers.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figures
{
    int requests = 0;
    double p50 = 0, p99 = 0, max = 0, seconds = 0;
    int failures = 0;
};

// Call it only after the cashier's thread has ended. Without any requests the percentiles stay 0.
Figures figuresOf(Cashier &cashier, double seconds)
{
    QList<double> l = cashier.latencies;
    std::sort(l.begin(), l.end());
    Figures f;
    f.requests = int(l.size());
    f.failures = cashier.failures;
    f.seconds = seconds;
    if (!l.isEmpty()) {
        // With 200 latencies, p50 reads index 100 of the sorted list.
        f.p50 = l.at(qMin(l.size() - 1, qsizetype(0.50 * l.size())));
        f.p99 = l.at(qMin(l.size() - 1, qsizetype(0.99 * l.size())));
        f.max = l.last();
    }
    return f;
}

void print(const char *what, const Figures &f)
{
    // The field width pads every item that follows, so it is set for the label alone and put back
    // to 0 before the figures.
    out << qSetFieldWidth(46) << Qt::left << what << qSetFieldWidth(0) << f.requests << " sales, p50 "
        << QString::number(f.p50, 'f', 2) << " ms, p99 " << QString::number(f.p99, 'f', 2) << " ms, max "
        << QString::number(f.max, 'f', 2) << " ms, download " << QString::number(f.seconds, 'f', 1) << " s, failures "
        << f.failures << Qt::endl;
}
} // namespace

int main(int argc, char *argv[])
{
    // Declared first and so destroyed last, after the databases that keep their files in it.
    QTemporaryDir home;
    usePrivateHome(home);
    QCoreApplication app(argc, argv);
    nameLikeTheAgent();
    const int total = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5000;
    const int restPerRow = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10;

    // The backend in a thread of its own, as a remote one would be.
    QThread backendThread;
    auto *fake = new FakeBackend;
    fake->moveToThread(&backendThread);
    // The backend has no parent, as moveToThread() requires, so the end of its thread is what
    // deletes it.
    QObject::connect(&backendThread, &QThread::finished, fake, &QObject::deleteLater);
    backendThread.start();
    QString backendHost;
    // Runs in the backend's own thread, where its sockets have to be created. The blocking call
    // makes sure that backendHost is filled before the settings use it, and that the reference to
    // it is still valid.
    QMetaObject::invokeMethod(
        fake,
        [fake, total, &backendHost] {
            fake->start();
            backendHost = fake->hostAndPort();
            fake->setResponder([total](const FakeBackend::Request &r) -> std::optional<FakeBackend::Reply> {
                const QUrlQuery q(r.query);
                const int size = q.queryItemValue("page_size").toInt();
                const int page = q.queryItemValue("page_num").toInt();
                QJsonArray sales;
                // Pages count from 1: page 2 of size 500 covers i from 500 to 999, that is sales
                // 501 to 1000. Past the last sale the list is empty and the length 0.
                for (int i = (page - 1) * size; i < qMin(total, page * size); ++i)
                    sales.append(downloadedSale(i + 1));
                const int length = int(sales.size());
                return FakeBackend::Reply{200, {}, QJsonDocument(QJsonObject{{"outcomes", sales}, {"length", length},
                                                                             {"server_time", 1765000000}}).toJson()};
            });
        },
        Qt::BlockingQueuedConnection);

    Settings settings;
    settings.appServer()->setScheme(QStringLiteral("http"));
    settings.appServer()->setHost(backendHost);
    settings.quillbox()->setClientId(QStringLiteral("id5"));
    settings.quillbox()->setPosId(QStringLiteral("3"));
    settings.pos()->setLastSession(QStringLiteral("bench-session"));
    settings.references()->setOutcomelistUpdatePageSize(500);
    settings.references()->setOutcomelistUpdateInsertSleep(restPerRow);

    const QString dir = home.path();
    ThreadDb goods("QSQLITE", dir + "/goods.db"), queueDb("QSQLITE", dir + "/queue.db"),
        reference("QSQLITE", dir + "/reference.db"), sys("QSQLITE", dir + "/sys.db");
    DatabaseSet set{&goods, &queueDb, &reference, &sys};
    DbSchema::initialize(set, settings.pos());
    EventQueue queue(set);
    queue.setUploadDelay(3600000);
    HttpServer server;
    auto *sales = new OutcomeHandler(&queue, set, &server);
    sales->inetDisconnected();
    server.addHandler(sales);
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        out << "the server did not listen" << Qt::endl;
        return 1;
    }

    QThread updaterThread;
    // Gets the same database objects as the sales handler, so downloaded and new sales compete for
    // the same files; that wait is what the benchmark shows.
    auto *updater = new OutcomelistUpdater(&reference, &queueDb);
    updater->moveToThread(&updaterThread);
    QObject::connect(&updaterThread, &QThread::finished, updater, &QObject::deleteLater);
    updaterThread.start();

    out << "Sales created every 50 ms through HTTP while " << total << " downloaded sales are written ("
        << restPerRow << " ms of rest per row, pages of 500)" << Qt::endl;

    // The reference: the same sales with no download going on.
    {
        Cashier cashier(server.serverPort());
        cashier.start();
        // Ten seconds at one sale per 50 ms give at most about 200 latencies.
        spin(10000);
        cashier.stopping = true;
        // The cashier's last request is still to be answered by this very thread. A plain wait()
        // would stall the server, and that request would end only by its timeout.
        while (!cashier.wait(10))
            QCoreApplication::processEvents();
        print("no download (reference):", figuresOf(cashier, 0));
    }

    // One measured download: the cashier starts first and sells until the updater reports its end,
    // so the latencies cover the whole download.
    auto download = [&](bool pauseInside) {
        // Changed in the updater's own thread, and waited for, so the mode is in place before
        // update() is queued.
        QMetaObject::invokeMethod(
            updater, [updater, pauseInside] { updater->setPauseInsideTransaction(pauseInside); }, Qt::BlockingQueuedConnection);
        // Cleared so that the second run doesn't start from a mark the first one left.
        settings.pos()->setLastUpdateOutcomes(QString());
        Cashier cashier(server.serverPort());
        bool finished = false;
        // Connected before the update is queued, so its end can't be missed. With app as context
        // the lambda runs in the main thread, so the flag needs no lock.
        const auto done = QObject::connect(updater, &OutcomelistUpdater::finishUpdate, &app, [&finished] { finished = true; });
        QElapsedTimer clock;
        clock.start();
        cashier.start();
        QMetaObject::invokeMethod(updater, &OutcomelistUpdater::update, Qt::QueuedConnection);
        while (!finished)
            spin(20);
        const double seconds = double(clock.elapsed()) / 1000;
        // The lambda refers to a local flag that is gone once this function returns.
        QObject::disconnect(done);
        cashier.stopping = true;
        while (!cashier.wait(10))
            QCoreApplication::processEvents();
        return figuresOf(cashier, seconds);
    };
    print("short transactions, rests outside the lock:", download(false));
    print("one transaction per page, rests inside:", download(true));

    // Both threads are stopped and waited for here, while the databases and the server still
    // exist; the updater goes first, as it is the one that calls the backend.
    updaterThread.quit();
    updaterThread.wait();
    backendThread.quit();
    backendThread.wait();
    server.close();
    return 0;
}
