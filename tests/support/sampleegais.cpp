/*
 * Matches requests by method and path prefix alone, so any client or point of sale after the
 * prefix is accepted, and all of them share one command queue and one answer list. The URL
 * templates for the login and the paths built for tests start from the same two prefixes.
 */
#include "sampleegais.h"

#include <QJsonArray>
#include <QJsonDocument>

QJsonObject SampleEgais::loginUrls(const QString &base)
{
    // The escapes decode to {***}, {**} and {*}; no arg() runs over these literals, so their
    // percent signs stay as written.
    return QJsonObject{
        {QStringLiteral("egais_events"),
         base + QLatin1String(EventsPrefix) + QStringLiteral("%7B%2A%2A%2A%7D/pos/%7B%2A%2A%7D")},
        {QStringLiteral("egais_events_from_egais"), base + QLatin1String(AnswersPrefix) + QStringLiteral("%7B%2A%7D")}};
}

QString SampleEgais::eventsPath(const QString &shortClientId, const QString &posId)
{
    return QLatin1String(EventsPrefix) + shortClientId + QStringLiteral("/pos/") + posId;
}

QString SampleEgais::answersPath(const QString &clientId)
{
    return QLatin1String(AnswersPrefix) + clientId;
}

std::optional<FakeBackend::Reply> SampleEgais::reply(const FakeBackend::Request &request)
{
    const FakeBackend::Headers json{{"Content-Type", "application/json"}};
    if (request.method == "GET" && request.path.startsWith(QLatin1String(EventsPrefix))) {
        if (m_commands.isEmpty())
            return FakeBackend::Reply(504, json, R"({"error":"no command"})", m_pollHold);
        // Dequeuing removes the command as its reply is built, so the next poll gets the following
        // one.
        const QJsonObject answer{{QStringLiteral("data"), QJsonArray{m_commands.dequeue()}}};
        return FakeBackend::Reply(200, json, QJsonDocument(answer).toJson(QJsonDocument::Compact));
    }
    if (request.method == "POST" && request.path.startsWith(QLatin1String(AnswersPrefix))) {
        const QJsonDocument answer = QJsonDocument::fromJson(request.body);
        if (!answer.isObject())
            return FakeBackend::Reply(400, json, R"({"result":"error"})");
        m_answers << answer.object();
        return FakeBackend::Reply(200, json, R"({"result":"ok"})");
    }
    return std::nullopt;
}
