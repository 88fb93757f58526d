#include "proxyhandler.h"

#include "settings/settings.h"
#include "backendrequest.h"
#include "gunzip.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QPointer>

namespace {
// Headers that describe one hop, not the message: the backend connection
// sets its own.
bool isHopHeader(const QString &lowerName)
{
    return lowerName == QLatin1String("host") || lowerName == QLatin1String("content-length")
           || lowerName == QLatin1String("connection") || lowerName == QLatin1String("transfer-encoding")
           || lowerName == QLatin1String("keep-alive") || lowerName == QLatin1String("expect");
}

QString bodyForLog(const QByteArray &body)
{
    if (body.size() <= 300)
        return QString::fromUtf8(body);
    return QString::fromUtf8(body.left(100)) + QStringLiteral(" and more %1 characters...").arg(body.size() - 100);
}

QString valueForLog(const QByteArray &name, const QByteArray &value)
{
    // A session value never reaches the log: only its length does.
    if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
        return QString::number(value.size());
    return QString::fromUtf8(value);
}
} // namespace

ProxyHandler::ProxyHandler(ThreadDb *sysDb, QObject *parent)
    : AbstractHttpHandler(parent)
    , m_sysDb(sysDb)
{
}

bool ProxyHandler::canHandle(HttpRequest *)
{
    return true;
}

void ProxyHandler::fillTimeoutPage(HttpResponse *response)
{
    response->setStatus(502);
    response->addHeader(QStringLiteral("Content-Type"), QStringLiteral("text/html;charset=utf-8"));
    response->setBody(QByteArrayLiteral("<!DOCTYPE html>\n"
                                        "<html>\n"
                                        "<head><meta http-equiv=\"refresh\" content=\"5\"></head>\n"
                                        "<body>Gateway Timeout</body>\n"
                                        "</html>"));
}

void ProxyHandler::handle(HttpRequest *request, HttpResponse *response)
{
    BackendRequest call;
    // The path goes on as the browser wrote it: its percent escapes are
    // escapes, not text to escape once more.
    call.path = request->path();
    call.pathIsEncoded = true;
    call.query = request->url().query();
    call.timeoutMs = m_timeout;
    // The method as the browser sent it, with its body: a DELETE must not
    // reach the backend as a GET.
    const QByteArray verb = HttpMethods::nameOf(request->method());
    call.verb = verb.isEmpty() ? QByteArrayLiteral("GET") : verb;
    if (call.verb != "GET" && call.verb != "HEAD")
        call.body = request->body();
    for (const AbstractHttp::Header &h : request->headers()) {
        const QString lower = h.first.toLower();
        if (m_excludedRequestHeaders.contains(lower) || isHopHeader(lower))
            continue;
        call.headers.append({h.first.toUtf8(), h.second.toUtf8()});
    }
    call.headers.append({QByteArrayLiteral("Host"), m_backendUrl.host().toUtf8()});

    const BackendClient client(m_backendUrl, m_tls);
    const QUrl target = client.urlFor(call.path, call.query, call.pathIsEncoded);
    qDebug().noquote() << QStringLiteral("Отправляю новый proxy-запрос ") + target.toString();
    qDebug().noquote() << "Ожидаю ответ...";
    // What the answer needs of the request, taken now: the request object
    // goes with its connection if the client leaves.
    Forwarded forwarded;
    forwarded.target = target;
    forwarded.agentUrl = request->url();
    forwarded.method = request->method();
    forwarded.environment = request->path().endsWith(QLatin1String("env"));
    forwarded.clock.start();
    // The backend answers later; other requests are served meanwhile. The
    // call is a child of the response: a client that leaves takes the
    // backend request with it.
    response->defer();
    QPointer<HttpResponse> guard(response);
    client.start(call, response, [this, guard, forwarded](const BackendReply &reply) {
        if (!guard)
            return;
        answer(forwarded, reply, guard);
        guard->complete();
    });
}

void ProxyHandler::answer(const Forwarded &forwarded, const BackendReply &reply, HttpResponse *response)
{
    if (reply.timedOut || reply.status <= 0) {
        // No HTTP answer at all (time-out, refused, reset, TLS refused): the
        // front end gets the page that tries again, and the checker is told.
        if (reply.timedOut)
            qWarning().noquote() << "Ошибка получения ответа от сервера: timeout";
        else
            qWarning().noquote() << QStringLiteral("Ошибка получения ответа от сервера: %1").arg(reply.errorString);
        emit timeout();
        fillTimeoutPage(response);
    } else {
        if (reply.error != QNetworkReply::NoError)
            qInfo().noquote() << QStringLiteral("Ответ получен. Error code: %1, http status: %2")
                                     .arg(int(reply.error))
                                     .arg(reply.status);
        if (!forwarded.environment)
            qDebug().noquote() << bodyForLog(reply.body);

        for (const auto &h : reply.headers) {
            const QString name = QString::fromUtf8(h.first);
            if (m_excludedResponseHeaders.contains(name.toLower()))
                continue;
            // Qt joins repeated headers; each Set-Cookie goes out on its own.
            const QList<QByteArray> values = name.compare(QLatin1String("Set-Cookie"), Qt::CaseInsensitive) == 0
                                                 ? h.second.split('\n')
                                                 : QList<QByteArray>{h.second};
            for (const QByteArray &value : values)
                response->addHeader(name, QString::fromUtf8(value));
        }
        const QList<QByteArray> locations = reply.headerValues("Location");
        if (!locations.isEmpty()) {
            QUrl location(QString::fromUtf8(locations.first()), QUrl::StrictMode);
            if (location.isValid()) {
                location.setScheme(forwarded.agentUrl.scheme());
                location.setHost(forwarded.agentUrl.host());
                location.setPort(forwarded.agentUrl.port());
                if (location.path() == QLatin1String("/"))
                    location.setPath(QStringLiteral("/registration"));
                response->setHeader(QStringLiteral("Location"), location.toString());
            } else {
                qWarning().noquote() << "Некорректный адрес перенаправления от сервера:" << locations.first().left(200);
            }
        }
        response->setStatus(reply.status);
        response->setBody(reply.body);
        if (forwarded.environment) {
            qDebug().noquote() << "Env загружен с сервера.";
            inspectEnvironment(reply.body);
        }
    }

    const QString target = forwarded.target.toString();
    const char *methodKey = QMetaEnum::fromType<HttpMethod>().valueToKey(forwarded.method);
    qDebug().noquote() << QStringLiteral("Server response: ") + target + QStringLiteral(";\r\nStatus: ")
                              + QString::number(reply.status) + QStringLiteral(";\r\nHeaders: ")
                              + [&] {
                                    QStringList parts;
                                    for (const auto &h : reply.headers)
                                        parts << QString::fromUtf8(h.first) + QStringLiteral(": ") + valueForLog(h.first, h.second);
                                    return parts.join(QStringLiteral(", "));
                                }();
    qDebug().noquote() << QStringLiteral("Response for ") + QLatin1String(methodKey ? methodKey : "unknown")
                              + QStringLiteral(" - ") + target + QStringLiteral(";\r\nStatus: ")
                              + QString::number(response->status()) + QStringLiteral(";\r\nTime (ms): ")
                              + QString::number(forwarded.clock.elapsed()) + QStringLiteral(";\r\nHeaders:\r\n");
    for (const AbstractHttp::Header &h : response->headers())
        qDebug().noquote() << h.first + QStringLiteral(": ") + valueForLog(h.first.toUtf8(), h.second.toUtf8());
    if (!forwarded.environment)
        qDebug().noquote() << QStringLiteral("Body: ") + bodyForLog(response->body());
}

void ProxyHandler::inspectEnvironment(const QByteArray &body)
{
    const QByteArray plain = looksGzipped(body) ? gUncompress(body) : body;
    const QJsonDocument doc = QJsonDocument::fromJson(plain);
    if (!doc.isObject()) {
        qWarning().noquote() << "Ошибка env!";
        return;
    }
    const QString token = doc.object().value(QStringLiteral("crpt_token")).toString();
    if (token.isEmpty()) {
        qDebug().noquote() << "ЦРПТ токен не обнаружен.";
        return;
    }
    qDebug().noquote() << QStringLiteral("ЦРПТ токен обнаружен: %1").arg(token.size());
    if (Settings *settings = Settings::global())
        settings->chz()->setXApiKey(token);
}
