#include "backendrequest.h"

#include "app/settings/settings.h"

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

BackendReply BackendClient::send(const BackendRequest &call) const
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
    else
        reply = manager->get(request);

    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [url = request.url()](const QList<QSslError> &errors) {
        // Never ignored: a backend whose certificate we do not trust is unreachable.
        for (const QSslError &e : errors)
            qWarning().noquote() << "Ошибка SSL сертификата сервера" << url.host() << e.errorString();
    });

    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    auto *timer = new QTimer(&loop);
    timer->setSingleShot(true);
    if (call.timeoutMs > 0) {
        QObject::connect(timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer->start(call.timeoutMs);
    }
    if (!reply->isFinished())
        loop.exec();

    BackendReply result;
    if (!reply->isFinished()) {
        result.timedOut = true;
        QObject::disconnect(reply, nullptr, &loop, nullptr);
        reply->abort();
        reply->deleteLater();
        return result;
    }
    timer->stop();
    result.error = reply->error();
    result.errorString = reply->errorString();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return result;
}
