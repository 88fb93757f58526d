/*
 * Recognises the login POST, compares two fields of its JSON body with the sample account, and
 * builds the answer from constants and the request's own Host header. It keeps no state, so each
 * successful login gets the same cookie.
 */
#include "samplelogin.h"
#include "sampleegais.h"

#include <QJsonDocument>
#include <QJsonObject>

std::optional<FakeBackend::Reply> sampleLoginReply(const FakeBackend::Request &request)
{
    if (request.method != "POST" || request.path != QLatin1String("/webapi/login.php"))
        return std::nullopt;
    // A body that is not a JSON object becomes an empty object here, so neither field matches and
    // the request ends in the 401.
    const QJsonObject login = QJsonDocument::fromJson(request.body).object();
    const bool known = login.value(QStringLiteral("login")).toString() == QLatin1String(SampleLogin)
                       && login.value(QStringLiteral("password")).toString() == QLatin1String(SamplePassword);
    if (!known)
        return FakeBackend::Reply{401, {{"Content-Type", "application/json"}}, R"({"error":"wrong login"})"};
    // The account's EGAIS command URLs, on the backend the login came to.
    const QString base = QStringLiteral("http://") + QString::fromLatin1(request.header("Host"));
    const QJsonObject answer{{QStringLiteral("urls"), SampleEgais::loginUrls(base)}};
    return FakeBackend::Reply{200,
                              {{"Content-Type", "application/json"},
                               {"Set-Cookie", QByteArray("session=") + SampleSession + "; path=/; HttpOnly"}},
                              QJsonDocument(answer).toJson(QJsonDocument::Compact)};
}
