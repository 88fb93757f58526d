#include "backendrequest.h"

#include <QMetaEnum>

#include "backendexchange.h"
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

BackendRequest BackendRequest::toUrl(const QByteArray &verb, const QUrl &url, int timeoutMs)
{
    BackendRequest r;
    r.verb = verb;
    r.path = url.path(QUrl::FullyEncoded);
    r.pathIsEncoded = true;
    r.query = url.query(QUrl::FullyEncoded);
    r.timeoutMs = timeoutMs;
    return r;
}

BackendClient BackendClient::forUrl(const QUrl &url, const QSslConfiguration &tls)
{
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port());
    return BackendClient(origin, tls);
}

bool BackendClient::sameOrigin(const QUrl &url, const QUrl &backendUrl)
{
    auto port = [](const QUrl &u) { return u.port(u.scheme() == QLatin1String("https") ? 443 : 80); };
    return url.isValid() && !url.host().isEmpty() && url.scheme() == backendUrl.scheme()
           && url.host().compare(backendUrl.host(), Qt::CaseInsensitive) == 0 && port(url) == port(backendUrl);
}

QString BackendReply::failure(int timeoutMs, const QString &refusal) const
{
    if (timedOut)
        return QStringLiteral("сервер не ответил за %1 с").arg(timeoutMs / 1000.0, 0, 'g', 3);
    if (status == 0)
        return QStringLiteral("нет связи с сервером (%1)").arg(errorString);
    return refusal.arg(status);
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

QString BackendReply::errorName() const
{
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}

QString BackendClient::sessionFromSetCookie(const QList<QByteArray> &setCookieValues)
{
    for (const QByteArray &value : setCookieValues) {
        for (const QByteArray &part : value.split(';')) {
            // The value is everything after the first "=": a session in
            // base64 may end in "=" itself.
            const qsizetype eq = part.indexOf('=');
            if (eq > 0 && part.left(eq).trimmed().toLower() == "session")
                return QString::fromUtf8(part.mid(eq + 1).trimmed());
        }
    }
    return {};
}

BackendCall::BackendCall(QNetworkReply *reply, int timeoutMs, BackendCallback done, QObject *context)
    : QObject(context)
    , m_reply(reply)
    , m_done(std::move(done))
{
    m_reply->setParent(this);
    connect(m_reply, &QNetworkReply::finished, this, [this] { deliver(false); });
    if (timeoutMs > 0) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, [this] { deliver(true); });
        m_timer->start(timeoutMs);
    }
    if (m_reply->isFinished()) // an error Qt knew before sending anything
        QMetaObject::invokeMethod(this, [this] { deliver(false); }, Qt::QueuedConnection);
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
    return new BackendCall(reply, call.timeoutMs, std::move(done), context ? context : manager);
}

BackendExchange *BackendClient::stream(const BackendRequest &call, QObject *context, BackendStreamHandlers handlers) const
{
    return new BackendExchange(call, urlFor(call.path, call.query, call.pathIsEncoded), m_tls, std::move(handlers),
                               context ? context : threadManager());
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
