#include "proxyhandler.h"

#include "http/loglines.h"
#include "settings/settings.h"
#include "backendexchange.h"
#include "backendrequest.h"
#include "gunzip.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QPointer>
#include <QStringBuilder>
#include <memory>

namespace {
// Headers that describe one hop, not the message: the backend connection
// sets its own.
bool isHopHeader(QStringView name)
{
    for (const QLatin1String hop : {QLatin1String("host"), QLatin1String("content-length"), QLatin1String("connection"),
                                    QLatin1String("transfer-encoding"), QLatin1String("keep-alive"),
                                    QLatin1String("expect")}) {
        if (name.compare(hop, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Whole when short, else its start and how much more there was.
QString bodyForLog(const QByteArray &start, qint64 size)
{
    if (size <= 300)
        return QString::fromUtf8(start);
    return QString::fromUtf8(start.left(100)) % QLatin1String(" and more ") % QString::number(size - 100)
           % QLatin1String(" characters...");
}

// A session value never reaches the log: only its length does.
QString valueForLog(const QByteArray &name, const QByteArray &value)
{
    if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
        return QString::number(value.size());
    return QString::fromUtf8(value);
}

QString valueForLog(QStringView name, const QString &value)
{
    if (name.compare(QLatin1String("Set-Cookie"), Qt::CaseInsensitive) == 0)
        return QString::number(value.toUtf8().size());
    return value;
}
} // namespace

ProxyHandler::ProxyHandler(ThreadDb *sysDb, QObject *parent)
    : ProxyHandler({{-1, QStringLiteral("(?s).*")}}, sysDb, parent)
{
}

ProxyHandler::ProxyHandler(const QList<Route> &routes, ThreadDb *sysDb, QObject *parent)
    : AbstractHttpHandler(routes, parent)
    , m_sysDb(sysDb)
{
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
        if (m_excludedRequestHeaders.contains(h.first, Qt::CaseInsensitive) || isHopHeader(h.first))
            continue;
        call.headers.append({h.first.toUtf8(), h.second.toUtf8()});
    }
    call.headers.append({QByteArrayLiteral("Host"), m_backendUrl.host().toUtf8()});

    // A client that takes any coding gets what the backend sends; one that
    // named none gets the plain body, byte for byte as the backend's length
    // says (the network layer would otherwise ask for gzip and inflate it).
    if (!request->hasHeader(QStringLiteral("Accept-Encoding")))
        call.headers.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")});

    BackendClient client(m_backendUrl, m_tls);
    const QUrl target = client.urlFor(call.path, call.query, call.pathIsEncoded);
    // Written out once: the answer's lines name it again.
    const QString targetText = target.toString();
    if (LogLines::debugEnabled()) {
        LogLines::write(QtDebugMsg, QStringList{QStringLiteral("Отправляю новый proxy-запрос ") + targetText,
                                                QStringLiteral("Ожидаю ответ...")});
    }
    // What the answer needs of the request, taken now: the request object
    // goes with its connection if the client leaves.
    Forwarded forwarded;
    forwarded.target = target;
    forwarded.targetText = targetText;
    forwarded.agentUrl = request->url();
    forwarded.method = request->method();
    forwarded.environment = request->path().endsWith(QLatin1String("env"));
    forwarded.clock.start();
    // The backend answers later; other requests are served meanwhile. The
    // call is a child of the response: a client that leaves takes the
    // backend request with it.
    response->defer();
    if (forwarded.environment)
        forwardWhole(client, call, forwarded, response);
    else
        forwardStreamed(client, call, forwarded, response);
}

void ProxyHandler::forwardWhole(BackendClient &client, const BackendRequest &call, Forwarded forwarded,
                                HttpResponse *response)
{
    // The environment is a configuration document: read whole, to a bound,
    // and looked into before it goes on. A reply past the bound is not
    // passed on (nor held in memory).
    QPointer<HttpResponse> guard(response);
    auto state = std::make_shared<Forwarded>(std::move(forwarded));
    auto body = std::make_shared<QByteArray>();
    auto call_ = std::make_shared<QPointer<BackendExchange>>();
    auto refuse = [this, guard, call_](const BackendReply &reply) {
        qWarning().noquote() << QStringLiteral("Ответ сервера на env больше %1 байт, не принят").arg(MaxEnvironmentBytes);
        if (*call_)
            (*call_)->deleteLater(); // the connection goes with it
        guard->removeAllHeaders();
        answerFailure(reply, guard);
        guard->complete();
    };
    BackendStreamHandlers handlers;
    handlers.head = [this, guard, state, refuse](const BackendReply &head) {
        if (!guard)
            return;
        if (endedWithoutAnswer(*state, head, guard))
            return;
        const QList<QByteArray> length = head.headerValues("Content-Length");
        if (!length.isEmpty() && length.first().toLongLong() > MaxEnvironmentBytes) {
            refuse(head);
            return;
        }
        answerHead(*state, head, guard);
    };
    handlers.data = [guard, body, refuse, state](const QByteArray &part) {
        if (!guard || guard->isCompleted())
            return;
        if (body->size() + part.size() > MaxEnvironmentBytes) {
            body->clear();
            refuse(BackendReply());
            return;
        }
        body->append(part);
    };
    handlers.end = [this, guard, state, body](bool complete, const BackendReply &end) {
        if (!guard || guard->isCompleted())
            return;
        if (!complete) {
            answerFailure(end, guard);
        } else {
            guard->setBody(*body);
            state->bodyStart = body->left(300);
            state->bodySize = body->size();
            qDebug().noquote() << "Env загружен с сервера.";
            inspectEnvironment(*body);
        }
        logAnswer(*state, end, *guard);
        guard->complete();
    };
    *call_ = client.stream(call, response, std::move(handlers));
}

void ProxyHandler::forwardStreamed(BackendClient &client, const BackendRequest &call, Forwarded forwarded,
                                   HttpResponse *response)
{
    QPointer<HttpResponse> guard(response);
    // Shared by the three steps of the call; the call itself is known once
    // it has been started.
    auto state = std::make_shared<Forwarded>(std::move(forwarded));
    auto call_ = std::make_shared<QPointer<BackendExchange>>();
    BackendStreamHandlers handlers;
    handlers.head = [this, guard, state](const BackendReply &head) {
        if (!guard)
            return;
        if (endedWithoutAnswer(*state, head, guard))
            return;
        answerHead(*state, head, guard);
        state->headers = guard->headers();
        guard->startStream();
    };
    handlers.data = [guard, state, call_](const QByteArray &part) {
        if (!guard)
            return;
        if (state->bodyStart.size() < 300)
            state->bodyStart += part.left(300 - state->bodyStart.size());
        state->bodySize += part.size();
        guard->writeBody(part);
        // A browser that reads slower than the backend sends holds the
        // backend back, not our memory.
        if (!guard->wantsMore() && *call_)
            (*call_)->pause();
    };
    handlers.end = [this, guard, state](bool complete, const BackendReply &end) {
        if (!guard)
            return;
        if (end.timedOut) {
            qWarning().noquote() << "Ошибка получения ответа от сервера: timeout";
            emit timeout();
        } else if (!complete) {
            qWarning().noquote() << QStringLiteral("Ошибка получения ответа от сервера: %1").arg(end.errorString);
        }
        logAnswer(*state, end, *guard);
        guard->endStream(complete);
    };
    BackendExchange *started = client.stream(call, response, std::move(handlers));
    *call_ = started;
    connect(response, &HttpResponse::drained, started, &BackendExchange::resume);
}

bool ProxyHandler::endedWithoutAnswer(const Forwarded &forwarded, const BackendReply &head, HttpResponse *response)
{
    if (!head.timedOut && head.status > 0)
        return false;
    answerFailure(head, response);
    logAnswer(forwarded, head, *response);
    response->complete();
    return true;
}

void ProxyHandler::answerFailure(const BackendReply &reply, HttpResponse *response)
{
    // No HTTP answer at all (time-out, refused, reset, TLS refused): the
    // front end gets the page that tries again, and the checker is told.
    if (reply.timedOut)
        qWarning().noquote() << "Ошибка получения ответа от сервера: timeout";
    else
        qWarning().noquote() << QStringLiteral("Ошибка получения ответа от сервера: %1").arg(reply.errorString);
    emit timeout();
    fillTimeoutPage(response);
}

void ProxyHandler::answerHead(const Forwarded &forwarded, const BackendReply &reply, HttpResponse *response)
{
    for (const auto &h : reply.headers) {
        const QString name = QString::fromUtf8(h.first);
        if (m_excludedResponseHeaders.contains(name, Qt::CaseInsensitive))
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
            // A relative target ("next.php?a=1") is relative to the page the
            // backend answered for: resolved first, then moved onto the agent
            // like any other.
            location = forwarded.target.resolved(location);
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
}

void ProxyHandler::logAnswer(const Forwarded &forwarded, const BackendReply &reply, const HttpResponse &response)
{
    // Written once the body has gone through; skipped whole when nobody
    // reads debug lines.
    if (!LogLines::debugEnabled())
        return;
    QStringList lines;
    lines.reserve(16);
    // What went through of the body, as both its lines show it.
    const QString bodyStart = forwarded.environment ? QString() : bodyForLog(forwarded.bodyStart, forwarded.bodySize);
    const bool answered = !reply.timedOut && reply.status > 0;
    if (answered) {
        if (reply.error != QNetworkReply::NoError)
            qInfo().noquote() << QStringLiteral("Ответ получен. Error code: %1, http status: %2")
                                     .arg(int(reply.error))
                                     .arg(reply.status);
        if (!forwarded.environment)
            lines.append(bodyStart);
    }
    const QString &target = forwarded.targetText;
    const char *methodKey = QMetaEnum::fromType<HttpMethod>().valueToKey(forwarded.method);
    QString replyHeaders;
    for (const auto &h : reply.headers) {
        if (!replyHeaders.isEmpty())
            replyHeaders += QStringLiteral(", ");
        replyHeaders += QString::fromUtf8(h.first) % QLatin1String(": ") % valueForLog(h.first, h.second);
    }
    // Each line is put together in one piece (QStringBuilder's %), not
    // through a temporary for every part.
    lines.append(QLatin1String("Server response: ") % target % QLatin1String(";\r\nStatus: ")
                 % QString::number(reply.status) % QLatin1String(";\r\nHeaders: ") % replyHeaders);
    lines.append(QLatin1String("Response for ") % QLatin1String(methodKey ? methodKey : "unknown")
                 % QLatin1String(" - ") % target % QLatin1String(";\r\nStatus: ") % QString::number(response.status())
                 % QLatin1String(";\r\nTime (ms): ") % QString::number(forwarded.clock.elapsed())
                 % QLatin1String(";\r\nHeaders:\r\n"));
    for (const AbstractHttp::Header &h : response.isStreamed() ? forwarded.headers : response.headers())
        lines.append(h.first % QLatin1String(": ") % valueForLog(h.first, h.second));
    if (!forwarded.environment)
        lines.append(QLatin1String("Body: ")
                     % (response.isStreamed() ? bodyStart : bodyForLog(response.body(), response.body().size())));
    // Together: one stamp, and no other thread's line in between.
    LogLines::write(QtDebugMsg, lines);
}

void ProxyHandler::inspectEnvironment(const QByteArray &body)
{
    bool tooLarge = false;
    const QByteArray plain = looksGzipped(body) ? gUncompress(body, MaxEnvironmentBytes, &tooLarge) : body;
    if (tooLarge) {
        qWarning().noquote() << QStringLiteral("Env больше %1 байт после распаковки, не принят").arg(MaxEnvironmentBytes);
        qWarning().noquote() << "Ошибка env!";
        return;
    }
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
