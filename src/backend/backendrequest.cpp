#include "backendrequest.h"

#include "http/mainthreadguard.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

BackendRequest BackendRequest::get(const QString &path, int timeoutMs)
{
    BackendRequest r;
    r.path = path;
    r.timeoutMs = timeoutMs;
    return r;
}

BackendRequest BackendRequest::postJson(const QString &path, const QJsonDocument &body, int timeoutMs)
{
    BackendRequest r;
    r.verb = QByteArrayLiteral("POST");
    r.path = path;
    r.body = body.toJson(QJsonDocument::Compact);
    r.jsonBody = true;
    r.timeoutMs = timeoutMs;
    return r;
}

QList<QByteArray> BackendReply::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            // Qt joins repeated Set-Cookie headers with line feeds.
            for (const QByteArray &v : h.second.split('\n'))
                values << v;
        }
    }
    return values;
}

QJsonObject BackendReply::jsonObject(bool *isObject) const
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (isObject)
        *isObject = doc.isObject();
    return doc.object();
}

BackendClient::BackendClient(const QUrl &backendUrl, const QSslConfiguration &tls)
    : m_base(backendUrl)
    , m_tls(tls)
{
}

BackendClient::BackendClient()
    : BackendClient(Settings::global()->appServer()->backendUrl(), Settings::global()->appServer()->sslConfiguration())
{
}

QUrl BackendClient::urlFor(const QString &path, const QString &query, bool pathIsEncoded) const
{
    QUrl url = m_base;
    url.setPath(path, pathIsEncoded ? QUrl::TolerantMode : QUrl::DecodedMode);
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

QNetworkAccessManager *BackendClient::threadManager()
{
    thread_local QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager;
        QThread *thread = QThread::currentThread();
        if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread()) {
            manager->setParent(QCoreApplication::instance());
        } else {
            QObject::connect(thread, &QThread::finished, manager.data(), &QObject::deleteLater);
        }
    }
    return manager;
}

QString BackendClient::sessionFromSetCookie(const QList<QByteArray> &setCookieValues)
{
    for (const QByteArray &value : setCookieValues) {
        for (const QByteArray &part : value.split(';')) {
            const QList<QByteArray> pieces = part.trimmed().split('=');
            if (pieces.size() == 2 && pieces.at(0).trimmed().toLower() == "session")
                return QString::fromUtf8(pieces.at(1));
        }
    }
    return {};
}

namespace {
// What a streamed call keeps of the backend's bytes that the receiver has
// not taken yet; beyond it the backend's connection waits.
constexpr qint64 StreamReadBuffer = 256 * 1024;

// A reply that ended with an error of the network (refused, reset, time-out,
// cancelled) rather than an HTTP status the backend chose to send.
bool brokeOff(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return code != 0 && !(code >= 200 && code < 300) && !(code >= 400 && code < 500);
}
} // namespace

BackendCall::BackendCall(QNetworkReply *reply, int timeoutMs, BackendCallback done, QObject *context)
    : QObject(context)
    , m_reply(reply)
    , m_done(std::move(done))
{
    m_reply->setParent(this);
    connect(m_reply, &QNetworkReply::finished, this, [this] { deliver(false); });
    watchTime(timeoutMs);
    if (m_reply->isFinished()) // an error Qt knew before sending anything
        QMetaObject::invokeMethod(this, [this] { deliver(false); }, Qt::QueuedConnection);
}

BackendCall::BackendCall(QNetworkReply *reply, int timeoutMs, BackendStreamHandlers handlers, QObject *context)
    : QObject(context)
    , m_reply(reply)
    , m_stream(std::move(handlers))
    , m_streaming(true)
{
    m_reply->setParent(this);
    m_reply->setReadBufferSize(StreamReadBuffer);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &BackendCall::streamHead);
    connect(m_reply, &QNetworkReply::readyRead, this, &BackendCall::streamData);
    connect(m_reply, &QNetworkReply::finished, this, &BackendCall::streamFinished);
    watchTime(timeoutMs);
    if (m_timer) {
        disconnect(m_timer, nullptr, this, nullptr);
        connect(m_timer, &QTimer::timeout, this, &BackendCall::streamTimedOut);
    }
    if (m_reply->isFinished())
        QMetaObject::invokeMethod(this, &BackendCall::streamFinished, Qt::QueuedConnection);
}

void BackendCall::watchTime(int timeoutMs)
{
    m_timeoutMs = timeoutMs;
    if (timeoutMs <= 0)
        return;
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { deliver(true); });
    m_timer->start(timeoutMs);
}

BackendReply BackendCall::headOf() const
{
    BackendReply head;
    head.error = m_reply->error();
    head.errorString = m_reply->errorString();
    head.status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    head.headers = m_reply->rawHeaderPairs();
    return head;
}

void BackendCall::streamHead()
{
    if (m_headDelivered || !m_stream.head)
        return;
    const BackendReply head = headOf();
    if (head.status <= 0)
        return; // not an HTTP head yet
    m_headDelivered = true;
    if (m_timer)
        m_timer->start(m_timeoutMs); // from now on: the wait for more body
    QPointer<BackendCall> self(this);
    m_stream.head(head);
    if (self && (m_reply->bytesAvailable() > 0 || m_replyFinished))
        streamData();
}

void BackendCall::streamData()
{
    if (!m_stream.head)
        return; // ended or cancelled
    if (!m_headDelivered) {
        streamHead();
        return; // the head hands on what came with it
    }
    if (m_timer)
        m_timer->start(m_timeoutMs);
    QPointer<BackendCall> self(this);
    while (self && m_stream.data && !m_paused && m_reply->bytesAvailable() > 0) {
        const QByteArray part = m_reply->read(StreamReadBuffer);
        if (part.isEmpty())
            break;
        m_stream.data(part);
    }
    if (self && !m_paused && m_replyFinished)
        streamFinished();
}

void BackendCall::resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    // Queued: the receiver asks from inside its own notification.
    QMetaObject::invokeMethod(this, &BackendCall::streamData, Qt::QueuedConnection);
}

void BackendCall::streamFinished()
{
    if (!m_stream.head)
        return;
    m_replyFinished = true;
    if (!m_headDelivered) {
        const BackendReply head = headOf();
        if (head.status <= 0) {
            // No HTTP answer at all: the failure comes instead of the head.
            endStream(false, head);
            return;
        }
        streamHead();
        return; // the head and what follows run streamData, which ends the call
    }
    if (m_paused || m_reply->bytesAvailable() > 0) {
        if (!m_paused)
            streamData();
        return; // ends once the receiver has taken the rest
    }
    const BackendReply end = headOf();
    endStream(!brokeOff(end.error), end);
}

void BackendCall::streamTimedOut()
{
    if (!m_stream.head)
        return;
    BackendReply end;
    end.timedOut = true;
    if (m_headDelivered) {
        end.status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        end.headers = m_reply->rawHeaderPairs();
    }
    disconnect(m_reply, nullptr, this, nullptr);
    m_reply->abort();
    endStream(false, end);
}

void BackendCall::endStream(bool complete, const BackendReply &end)
{
    if (m_timer)
        m_timer->stop();
    disconnect(m_reply, nullptr, this, nullptr);
    BackendStreamHandlers handlers = std::move(m_stream);
    m_stream = {};
    // As in deliver(): the call outlives whatever the handler does to its
    // context until this event has returned.
    setParent(BackendClient::threadManager());
    deleteLater();
    if (!m_headDelivered) {
        handlers.head(end);
        return;
    }
    handlers.end(complete, end);
}

BackendCall::~BackendCall()
{
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        if (!m_reply->isFinished())
            m_reply->abort();
    }
}

void BackendCall::cancel()
{
    m_done = nullptr;
    m_stream = {};
    if (m_timer)
        m_timer->stop();
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
    }
    deleteLater();
}

void BackendCall::deliver(bool timedOut)
{
    if (!m_done)
        return; // answered already, or cancelled
    if (m_timer)
        m_timer->stop();
    disconnect(m_reply, nullptr, this, nullptr);
    BackendReply result;
    if (timedOut) {
        result.timedOut = true;
        m_reply->abort();
    } else {
        result.error = m_reply->error();
        result.errorString = m_reply->errorString();
        result.status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = m_reply->readAll();
        result.headers = m_reply->rawHeaderPairs();
    }
    const BackendCallback done = std::move(m_done);
    m_done = nullptr;
    // Whatever the callback does to the context (it may well delete it), the
    // call and its reply stay valid until this event has returned. They hang
    // off the thread's manager meanwhile, so they go with it even if no event
    // loop runs again to carry out the deferred delete.
    setParent(BackendClient::threadManager());
    deleteLater();
    done(result);
}

BackendCall *BackendClient::start(const BackendRequest &call, QObject *context, BackendCallback done) const
{
    QNetworkReply *reply = issue(call);
    return new BackendCall(reply, call.timeoutMs, std::move(done), context ? context : threadManager());
}

BackendCall *BackendClient::stream(const BackendRequest &call, QObject *context, BackendStreamHandlers handlers) const
{
    QNetworkReply *reply = issue(call);
    return new BackendCall(reply, call.timeoutMs, std::move(handlers), context ? context : threadManager());
}

QNetworkReply *BackendClient::issue(const BackendRequest &call) const
{
    QNetworkRequest request(urlFor(call.path, call.query, call.pathIsEncoded));
    request.setSslConfiguration(m_tls);
    // A redirect is an answer of its own, not something to follow silently.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // No cookie of the manager's jar goes out and none is kept: the session
    // is exactly the one this call names.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (call.jsonBody)
        request.setRawHeader("Content-Type", "application/json;charset=UTF-8");
    if (!call.session.isEmpty())
        request.setRawHeader("Cookie", "session=" + call.session.toUtf8());
    for (const auto &h : call.headers)
        request.setRawHeader(h.first, h.second);

    QNetworkAccessManager *manager = threadManager();
    QNetworkReply *reply = nullptr;
    if (call.verb == "POST")
        reply = manager->post(request, call.body);
    else if (call.verb == "PUT")
        reply = manager->put(request, call.body);
    else if (call.verb == "GET" || call.verb.isEmpty())
        reply = manager->get(request);
    else if (call.verb == "HEAD")
        reply = manager->head(request);
    else
        // DELETE, PATCH, OPTIONS...: sent as themselves, with their body.
        reply = manager->sendCustomRequest(request, call.verb, call.body);

    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [url = request.url()](const QList<QSslError> &errors) {
        // Never ignored: a backend whose certificate we do not trust is unreachable.
        for (const QSslError &e : errors)
            qWarning().noquote() << "Ошибка SSL сертификата сервера" << url.host() << e.errorString();
    });
    return reply;
}

BackendReply BackendClient::send(const BackendRequest &call) const
{
    if (MainThreadGuard::isServingThread()) {
        // The serving thread never waits: the call is refused as an error,
        // and the guard reports who asked.
        MainThreadGuard::aboutToWait("BackendClient::send");
        BackendReply refused;
        refused.error = QNetworkReply::OperationCanceledError;
        refused.errorString = QStringLiteral("blocking backend call on the serving thread");
        return refused;
    }
    QEventLoop loop;
    BackendReply result;
    bool answered = false;
    start(call, &loop, [&](const BackendReply &reply) {
        result = reply;
        answered = true;
        loop.quit();
    });
    if (!answered)
        loop.exec();
    return result;
}
