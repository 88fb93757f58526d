/*
 * Serves the buyer list from the local copy and accepts new buyers. ClientHandler turns the query
 * text into items, uses the same items for the search and for the count, and wraps both in one
 * JSON reply. ClientCreateHandler writes the buyer to the reference database and then queues the
 * whole request body as an event; the queue alone decides between success and a server error.
 */
#include "clienthandlers.h"

#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/event.h"
#include "store/transaction.h"
#include "sync/eventqueue.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {
// Plus signs are replaced before percent-decoding, otherwise an encoded plus would turn into a
// space as well: "a%2Bb+c" becomes "a+b c".
QString decoded(QStringView part)
{
    QByteArray bytes = part.toUtf8();
    bytes.replace('+', ' ');
    return QUrl::fromPercentEncoding(bytes);
}
} // namespace

ClientHandler::ClientHandler(ThreadDb *referenceDb, QObject *parent)
    : AbstractHttpHandler({{HttpMethods::HTTP_GET, QStringLiteral("/id(?<shop>[0-9]+)/data/clients.php"),
                            QStringLiteral("HTTP запрос передан обработчику data/clients"), Route::Open, Route::Offline}},
                          parent)
    , m_reference(referenceDb)
{
}

// Empty parts are skipped, and a name without "=" gets a null value. For example, "a=1=2&&b"
// yields "a" with "1=2", then "b" with null.
Client::Items ClientHandler::queryItems(const QString &encodedQuery)
{
    Client::Items items;
    for (const QStringView pair : QStringView(encodedQuery).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq < 0)
            items.append({decoded(pair), QString()});
        else
            items.append({decoded(pair.left(eq)), decoded(pair.mid(eq + 1))});
    }
    return items;
}

void ClientHandler::handle(HttpRequest *request, HttpResponse *response)
{
    // The query must be taken fully encoded, because queryItems relies on separators inside values
    // still being escaped when it splits.
    const Client::Items items = queryItems(request->url().query(QUrl::FullyEncoded));
    QStringList shown;
    for (const auto &[name, value] : items)
        shown << (value.isNull() ? name : name + QLatin1Char('=') + value);
    qDebug().noquote() << "ClientHandler parsed url query: " + shown.join(QLatin1Char('&'));

    const Client clients(m_reference);
    QJsonArray partners;
    // The search gives each buyer as JSON text; it is parsed so that the reply nests objects
    // rather than quoted strings.
    for (const QString &text : clients.search(items))
        partners.append(QJsonDocument::fromJson(text.toUtf8()).object());
    const QJsonObject reply{{QStringLiteral("is_offline"), !isOnline()},
                            {QStringLiteral("partners"), partners},
                            {QStringLiteral("length"), clients.count(items)}};
    response->setJson(200, QJsonDocument(reply));
    response->setHeader(QStringLiteral("X-Type"), QStringLiteral("Application"));
}

ClientCreateHandler::ClientCreateHandler(EventQueue *queue, ThreadDb *referenceDb, QObject *parent)
    : AbstractHttpHandler({{HttpMethods::HTTP_POST, QStringLiteral("/id(?<shop>[0-9]+)/partner/editnull.php"),
                            QStringLiteral("HTTP запрос передан обработчику запроса на создание клиента"),
                            Route::Guarded}},
                          parent)
    , m_queue(queue)
    , m_reference(referenceDb)
{
}

void ClientCreateHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString session = request->cookie(QStringLiteral("session"));
    const QString shop = request->shop();

    const QJsonDocument body = QJsonDocument::fromJson(request->body());
    if (!body.isObject()) {
        qWarning().noquote() << "JSON-запрос не содержит объекта";
        response->setText(400, QStringLiteral("Valid json object not found"));
        return;
    }

    // The local copy first, so the buyer can be picked at once; whether it
    // was stored does not change the answer: the backend gets the buyer
    // from the queue either way.
    {
        // The block closes the transaction's scope before the event is queued, so the two writes
        // are separate steps.
        Transaction transaction(m_reference, QStringLiteral("ClienCreate::Handler"), true);
        Client(m_reference).upsert(body.object().value(QStringLiteral("partner")).toObject(), transaction);
        // The commit is made only if the transaction is still open after the upsert.
        if (transaction.inTransaction())
            transaction.commit();
    }

    // The event carries the full body, not just "partner", along with the session and shop of this
    // request, since the upload happens later without it.
    const Event event(Event::newUid(), QStringLiteral(""), Event::CLIENT_CREATE, session, shop, body);
    // A refused event is the one failure past the body check that the client hears about; the
    // local copy was written before this point.
    if (!m_queue->addOne(event)) {
        qWarning().noquote() << "Не удалось поместить событие создания клиента в очередь";
        response->setText(500, QStringLiteral("event queue error client create"));
        return;
    }
    // The backend has not handled the buyer yet, so the id is sent as an empty string.
    response->setJson(200, QJsonDocument(QJsonObject{{QStringLiteral("id"), QStringLiteral("")}}));
}
