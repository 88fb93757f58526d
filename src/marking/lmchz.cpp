/*
 * Talks to the local marking module over HTTP: polls its status, initialises it and asks it about
 * single codes. Status requests go through queryStatus, which lets one run at a time, records the
 * answer in m_status and then hands control to the caller's continuation; start and updateStatus
 * differ only in that continuation. The timer first runs when start finds the module not ready,
 * and stops at the first "ready" that updateStatus sees. checkCis is static and shares none of
 * this state.
 */
#include "lmchz.h"

#include "backend/backendrequest.h"
#include "settings/settings.h"

#include <QDebug>
#include <QJsonDocument>

namespace {
// Built anew for each request from the current settings, so a changed host or port is used by the
// next request.
BackendClient moduleClient()
{
    const ChZSettings *chz = Settings::global()->chz();
    QUrl base;
    base.setScheme(QStringLiteral("http"));
    base.setHost(chz->lmHost());
    base.setPort(chz->lmPort());
    return BackendClient(base, QSslConfiguration::defaultConfiguration());
}
} // namespace

LMChZ::LMChZ(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(StatusPeriod);
    connect(&m_timer, &QTimer::timeout, this, &LMChZ::updateStatus);
}

// User name and password are joined by a colon as UTF-8, then Base64-encoded: "a" and "b" give
// "Basic YTpi".
QByteArray LMChZ::basicAuthorization()
{
    const ChZSettings *chz = Settings::global()->chz();
    return "Basic " + (chz->lmUserName().toUtf8() + ':' + chz->lmPassword().toUtf8()).toBase64();
}

BackendRequest LMChZ::request(const QByteArray &verb, const QString &path)
{
    BackendRequest r;
    r.verb = verb;
    r.path = path;
    r.timeoutMs = RequestTimeout;
    r.headers.append({QByteArrayLiteral("Authorization"), basicAuthorization()});
    return r;
}

// A call made while a query is in flight is dropped together with its `then`, so `then` runs only
// for the call that sent the request.
void LMChZ::queryStatus(std::function<void()> then)
{
    if (m_querying)
        return;
    m_querying = true;
    BackendRequest r = request("GET", QStringLiteral("/api/v1/status"));
    r.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    const BackendClient client = moduleClient();
    qDebug().noquote() << "Отправляю запрос к ЛМ ЧЗ для получения статуса: " + client.urlFor(r.path).toString();
    client.start(r, this, [this, then](const BackendReply &reply) {
        // Cleared before `then` runs, so the continuation may itself start a new query.
        m_querying = false;
        qDebug().noquote() << "Ответ от ЛМ ЧЗ получен. Error: " + reply.errorName() + "; status code: "
                                  + QString::number(reply.status);
        // Stays empty when the request fails, so losing a module that was "ready" also counts as a
        // change and is signalled.
        QString status;
        if (reply.ok()) {
            status = reply.jsonObject().value(QStringLiteral("status")).toString();
            qDebug().noquote() << "Текущий статус ЛМ ЧЗ: " + status;
        }
        if (status != m_status) {
            m_status = status;
            emit statusChanged(status);
        }
        then();
    });
}

void LMChZ::start()
{
    // The continuation reads m_status, which queryStatus has already updated by then.
    queryStatus([this] {
        if (m_status == QLatin1String("ready"))
            return;
        BackendRequest init = request("POST", QStringLiteral("/api/v1/init"));
        init.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
        init.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        init.body = QJsonDocument(QJsonObject{{QStringLiteral("token"), Settings::global()->chz()->xApiKey()}})
                        .toJson(QJsonDocument::Compact);
        const BackendClient client = moduleClient();
        // The body carries the token: only its length is logged.
        qDebug().noquote() << "Request body: " + QString::number(init.body.size());
        qDebug().noquote() << "Отправляю запрос к ЛМ ЧЗ для инициализации: " + client.urlFor(init.path).toString();
        // The answer is only logged; whether the initialisation worked shows in the status the
        // timer asks for later.
        client.start(init, this, [](const BackendReply &reply) {
            qDebug().noquote() << "Ответ от ЛМ ЧЗ получен. Error: " + reply.errorName() + "; status code: "
                                      + QString::number(reply.status);
            if (!reply.body.isEmpty())
                qDebug().noquote() << "Body: " + QString::fromUtf8(reply.body);
        });
        // Started without waiting for the initialisation's answer, so polling goes on even if that
        // request fails.
        m_timer.start();
    });
}

void LMChZ::updateStatus()
{
    queryStatus([this] {
        if (m_status == QLatin1String("ready"))
            m_timer.stop();
    });
}

void LMChZ::checkCis(const QString &cis, QObject *context, CheckDone done)
{
    qDebug().noquote() << "Проверка КИ через ЛМ ЧЗ. КИ: " + cis;
    BackendRequest r = request("GET", QStringLiteral("/api/v1/cis/outCheck"));
    r.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    // Percent-encoding keeps reserved characters of the code out of the query syntax: "A&B" is
    // sent as "cis=A%26B".
    r.query = QStringLiteral("cis=") + QString::fromLatin1(QUrl::toPercentEncoding(cis));
    const BackendClient client = moduleClient();
    qDebug().noquote() << "Отправляю запрос к ЛМ ЧЗ для проверки КИ: " + client.urlFor(r.path, r.query).toString();
    client.start(r, context, [done](const BackendReply &reply) {
        qDebug().noquote() << "Ответ от ЛМ ЧЗ получен. Error: "
                                  + (reply.timedOut ? QStringLiteral("timeout") : reply.errorName())
                                  + "; status code: " + QString::number(reply.status);
        // A body that is not a JSON object becomes an empty object here.
        const QJsonObject object = QJsonDocument::fromJson(reply.body).object();
        qDebug().noquote() << "Ответ от ЛМ ЧЗ: " + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        // With an HTTP status and no time-out the module counts as reached, even if that status is
        // an error such as 500.
        done(object, !reply.timedOut && reply.status != 0);
    });
}
