// What the status reply costs a till whose backend has been away for a
// while: 2 000 pending events (or the given number) in the queue. Prints the
// median and p90 of the reply, in the handler alone and through HTTP, two
// ways in one run: the list read from the table, parsed and serialized at
// every request (the reference: how the reply used to be built), and the
// list the queue keeps ready. Both replies must be the same bytes. Also what
// one more event costs the queue with that many pending, against what it
// cost before the list was kept.
//   quillbox_statusbench [pending events, default 2000] [requests, default 50]
#include "benchhome.h"
#include "app/statushandler.h"
#include "backend/appstatus.h"
#include "benchclient.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "http/httpserver.h"
#include "settings/settings.h"
#include "store/databaseset.h"
#include "store/eventstable.h"
#include "store/threaddb.h"
#include "store/transaction.h"
#include "sync/eventqueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <algorithm>

namespace {
QTextStream out(stdout);

const QByteArray StatusPath = "/quillbox_common/dedovo/off/status";
const QByteArray ReferencePath = "/bench/status-from-table";

// The reply as it was built before: the pending events read from the table
// and serialized with the rest at every request.
class TableStatusHandler : public AbstractHttpHandler
{
public:
    explicit TableStatusHandler(EventQueue *queue, QObject *parent = nullptr)
        : AbstractHttpHandler(parent)
        , m_queue(queue)
    {
    }

    bool canHandle(HttpRequest *request) override { return request->path() == QLatin1String(ReferencePath); }

    void handle(HttpRequest *, HttpResponse *response) override
    {
        const Settings *settings = Settings::global();
        const AppStatus &status = AppStatus::instance();
        const EventQueue::Snapshot queue = m_queue->snapshot();
        QJsonArray events;
        for (const Event &event : m_queue->notUploadedEventList())
            events.append(QJsonObject{{QStringLiteral("event_type"), event.event_type},
                                      {QStringLiteral("event_json"), event.json.object()}});
        const QJsonObject reply{
            {QStringLiteral("is_offline"), !isOnline()},
            {QStringLiteral("app_version"), QCoreApplication::applicationVersion()},
            {QStringLiteral("login"), settings->pos()->lastUser()},
            {QStringLiteral("owner_id"), settings->quillbox()->clientId()},
            {QStringLiteral("pos_id"), settings->quillbox()->posId()},
            {QStringLiteral("not_uploaded_events"), queue.count},
            {QStringLiteral("current_upload_error"), queue.currentError},
            {QStringLiteral("not_uploaded_events_list"), events},
            {QStringLiteral("references_update_status_code"), int(status.referencesUpdateResultCode())},
            {QStringLiteral("references_update_status_description"), status.referencesUpdateResultDescription()},
        };
        response->setJson(200, QJsonDocument(reply));
    }

private:
    EventQueue *m_queue;
};

// A payment document of a busy shop's size (about 600 bytes).
QJsonObject paymentDocument(int n)
{
    return QJsonObject{
        {"outcome_uid", QStringLiteral("3.%1").arg(1760000000000LL + n)},
        {"doc_num", QString::number(n)},
        {"summ", "1250.00"},
        {"cr_date", "2026-11-20 12:00:00"},
        {"comment", "Оплата по безналу, чек выдан"},
        {"payments", QJsonArray{QJsonObject{{"type_id", 2}, {"summ", 1000.5}, {"terminal", "Сбер-7"}, {"rrn", "123456789012"}},
                                QJsonObject{{"type_id", 1}, {"summ", 249.5}, {"change", 0.5}}}},
        {"partner_data", QJsonObject{{"legal_type_id", 1}, {"phone", "+79990001122"}, {"name", "Иванов Иван"}}},
        {"goods", QJsonArray{QJsonObject{{"id", 17}, {"name", "Хлеб"}, {"count", 2}, {"price", 45.5}},
                             QJsonObject{{"id", 23}, {"name", "Молоко 2,5%"}, {"count", 1}, {"price", 89.9}}}},
    };
}

Event eventOf(int n)
{
    return Event(QString(), QStringLiteral("ord-%1").arg(n), Event::OUTCOME_PAY, QStringLiteral("bench-session"),
                 QStringLiteral("id5"), QJsonDocument(paymentDocument(n)));
}

struct Figures
{
    double p50 = 0, p90 = 0;
};

Figures figuresOf(QList<double> l)
{
    std::sort(l.begin(), l.end());
    Figures f;
    if (!l.isEmpty()) {
        f.p50 = l.at(qMin(l.size() - 1, qsizetype(0.50 * l.size())));
        f.p90 = l.at(qMin(l.size() - 1, qsizetype(0.90 * l.size())));
    }
    return f;
}

void print(const QString &what, const Figures &f)
{
    out << qSetFieldWidth(52) << Qt::left << what << qSetFieldWidth(0) << "p50 " << QString::number(f.p50, 'f', 2)
        << " ms, p90 " << QString::number(f.p90, 'f', 2) << " ms" << Qt::endl;
}

QByteArray bodyOf(const QByteArray &reply)
{
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

QByteArray get(const QByteArray &path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

// Requests through HTTP from a thread of its own (as the front end's would
// come), the two ways taking turns.
class Client : public QThread
{
public:
    Client(quint16 port, int requests)
        : m_port(port)
        , m_requests(requests)
    {
    }
    QList<double> kept, fromTable;
    QByteArray keptBody, fromTableBody;
    int failures = 0;

protected:
    void run() override
    {
        for (int i = 0; i < m_requests; ++i) {
            for (bool ready : {true, false}) {
                QElapsedTimer one;
                one.start();
                const QByteArray reply = benchExchange(m_port, get(ready ? StatusPath : ReferencePath));
                (ready ? kept : fromTable) << double(one.nsecsElapsed()) / 1e6;
                if (!reply.startsWith("HTTP/1.1 200 "))
                    ++failures;
                (ready ? keptBody : fromTableBody) = bodyOf(reply);
            }
        }
    }

private:
    quint16 m_port;
    int m_requests;
};
} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    usePrivateHome(home);
    QCoreApplication app(argc, argv);
    nameLikeTheAgent();
    const int pending = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    const int requests = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 50;
    constexpr int Measured = 100; // the last events are added one by one, timed

    Settings settings;
    settings.quillbox()->setClientId(QStringLiteral("id5"));
    settings.quillbox()->setPosId(QStringLiteral("3"));
    settings.pos()->setLastUser(QStringLiteral("kassir@shop.ru"));

    ThreadDb queueDb(QStringLiteral("QSQLITE"), home.path() + QStringLiteral("/queue.db"));
    if (!EventQueue::initTable(&queueDb)) {
        out << "the events table could not be made" << Qt::endl;
        return 1;
    }
    DatabaseSet set;
    set.queue = &queueDb;
    auto *queue = new EventQueue(set);
    queue->setUploadDelay(3600000);

    // Most of the queue in one transaction (only the count matters), the
    // rest one event at a time as sales would add them.
    const int bulk = qMax(0, pending - Measured);
    {
        Transaction transaction(&queueDb, QStringLiteral("Bench::fill"));
        for (int n = 0; n < bulk; ++n)
            queue->addOneInTransaction(eventOf(n), transaction);
        transaction.commit();
    }
    queue->refreshSnapshot();
    // Taking turns with the reference: what adding an event did before the
    // list was kept (the row stored, the count and the error read again).
    QList<double> adds, plainAdds;
    for (int n = bulk; n < pending; ++n) {
        QElapsedTimer one;
        one.start();
        if (n % 2 == 0) {
            queue->addOne(eventOf(n));
            adds << double(one.nsecsElapsed()) / 1e6;
        } else {
            EventsTable(&queueDb).insert(eventOf(n), QStringLiteral("Bench::insert"), nullptr, nullptr);
            queue->count();
            queue->currentError();
            plainAdds << double(one.nsecsElapsed()) / 1e6;
        }
    }
    // The reference's events joined to the list as well.
    queue->refreshSnapshot();
    if (queue->count() != pending) {
        out << "the queue holds " << queue->count() << " events, not " << pending << Qt::endl;
        return 1;
    }
    out << "Status reply with " << pending << " pending events (" << queue->snapshot().pendingList.size() / 1024
        << " KiB of list), " << requests << " requests each way" << Qt::endl;

    // The handlers alone, on this thread.
    StatusHandler ready(nullptr, queue);
    TableStatusHandler fromTable(queue);
    QList<double> readyTimes, tableTimes;
    for (int i = 0; i < requests; ++i) {
        for (AbstractHttpHandler *handler : {static_cast<AbstractHttpHandler *>(&ready),
                                             static_cast<AbstractHttpHandler *>(&fromTable)}) {
            HttpRequest request(get(handler == &ready ? StatusPath : ReferencePath));
            HttpResponse response;
            QElapsedTimer one;
            one.start();
            handler->handle(&request, &response);
            (handler == &ready ? readyTimes : tableTimes) << double(one.nsecsElapsed()) / 1e6;
        }
    }
    print(QStringLiteral("handler, list from the table (reference):"), figuresOf(tableTimes));
    print(QStringLiteral("handler, list kept ready:"), figuresOf(readyTimes));

    // Through the server, as the front end asks.
    HttpServer server;
    server.addHandler(new StatusHandler(nullptr, queue, &server));
    server.addHandler(new TableStatusHandler(queue, &server));
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        out << "the server did not listen" << Qt::endl;
        return 1;
    }
    Client client(server.serverPort(), requests);
    QObject::connect(&client, &QThread::finished, &app, &QCoreApplication::quit);
    client.start();
    app.exec();
    client.wait();
    print(QStringLiteral("HTTP, list from the table (reference):"), figuresOf(client.fromTable));
    print(QStringLiteral("HTTP, list kept ready:"), figuresOf(client.kept));
    const bool same = !client.keptBody.isEmpty() && client.keptBody == client.fromTableBody;
    out << "same reply bytes both ways: " << (same ? "yes" : "NO") << ", failed requests: " << client.failures
        << Qt::endl;
    print(QStringLiteral("one more event, without the list (reference):"), figuresOf(plainAdds));
    print(QStringLiteral("one more event, list kept (addOne):"), figuresOf(adds));

    server.close();
    delete queue;
    queueDb.closeAll();
    return same && client.failures == 0 ? 0 : 1;
}
