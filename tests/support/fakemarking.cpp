/*
 * Scripts HTTP fakes as a marking operator and as a local module. The operator uses fixed routes,
 * which a later setter call replaces; the module uses a responder that reads its members on each
 * request, so new settings apply from the next one.
 */
#include "fakemarking.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

FakeMarkingOperator::FakeMarkingOperator()
{
    // Gives both hosts a health route from the start, before a test sets any delays.
    setHealthDelays(0, 0);
}

bool FakeMarkingOperator::start()
{
    return directory.start() && host.start() && slowHost.start();
}

void FakeMarkingOperator::listHosts(const QStringList &hosts, int code)
{
    QJsonArray list;
    for (const QString &h : hosts)
        list.append(QJsonObject{{"host", h}});
    directory.route("GET", "/api/v4/true-api/cdn/info",
                    {200, {}, QJsonDocument(QJsonObject{{"code", code}, {"hosts", list}}).toJson()});
}

void FakeMarkingOperator::setHealthDelays(int hostMs, int slowHostMs)
{
    host.route("GET", "/api/v4/true-api/cdn/health/check", {200, {}, R"({"code":0})", hostMs});
    slowHost.route("GET", "/api/v4/true-api/cdn/health/check", {200, {}, R"({"code":0})", slowHostMs});
}

void FakeMarkingOperator::setCheckReply(const QByteArray &body, int delayMs, int status)
{
    // Only host gets this route; slowHost answers a code check with its fallback.
    host.route("POST", "/api/v4/true-api/codes/check", {status, {{"Content-Type", "application/json"}}, body, delayMs});
}

FakeLocalModule::FakeLocalModule(const QString &user, const QString &password)
    : m_expected("Basic " + (user.toUtf8() + ':' + password.toUtf8()).toBase64())
{
    backend.setResponder([this](const FakeBackend::Request &r) -> std::optional<FakeBackend::Reply> {
        // Checked before the path, so an unknown path without the right credentials also gets 401
        // and is counted.
        if (r.header("Authorization") != m_expected) {
            ++m_unauthorized;
            return FakeBackend::Reply{401, {}, R"({"code":401,"description":"unauthorized"})"};
        }
        if (r.path == QLatin1String("/api/v1/status")) {
            // The list "a", "b" answers a, b, b and so on; an empty list gives an empty status.
            const QString status = m_statuses.size() > 1 ? m_statuses.takeFirst() : m_statuses.value(0);
            return FakeBackend::Reply{200, {}, QJsonDocument(QJsonObject{{"status", status}}).toJson()};
        }
        if (r.path == QLatin1String("/api/v1/init"))
            return FakeBackend::Reply{200, {}, "{}"};
        if (r.path == QLatin1String("/api/v1/cis/outCheck"))
            return FakeBackend::Reply{200, {}, m_check, m_checkDelay};
        return std::nullopt;
    });
}
