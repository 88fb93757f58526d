#include "fakeegaisbackend.h"

#include "sampleegais.h"

#include <QJsonDocument>

namespace {
const QString EventsPrefix = QLatin1String(SampleEgais::EventsPrefix);
const QString AnswersPrefix = QLatin1String(SampleEgais::AnswersPrefix);
} // namespace

FakeEgaisBackend::FakeEgaisBackend(QObject *parent)
    : QObject(parent)
{
    m_http.setResponder([this](const FakeBackend::Request &request) { return respond(request); });
}

bool FakeEgaisBackend::start()
{
    if (!m_http.start())
        return false;
    const QJsonObject login{{"urls", SampleEgais::loginUrls(url().toString())}};
    m_loginReply = FakeBackend::Reply(200, {{"Set-Cookie", QByteArray("session=") + Session + "; path=/; HttpOnly"}},
                                      QJsonDocument(login).toJson(QJsonDocument::Compact));
    return true;
}

QUrl FakeEgaisBackend::url() const
{
    return QUrl(QStringLiteral("http://") + m_http.hostAndPort());
}

void FakeEgaisBackend::queueCommands(const QJsonObject &answer)
{
    m_polls.enqueue(FakeBackend::Reply(200, {{"Content-Type", "application/json"}},
                                       QJsonDocument(answer).toJson(QJsonDocument::Compact)));
}

void FakeEgaisBackend::queueReply(const FakeBackend::Reply &reply)
{
    m_polls.enqueue(reply);
}

void FakeEgaisBackend::setXml(const QString &path, const QByteArray &xml)
{
    m_xml.insert(path, xml);
}

int FakeEgaisBackend::logins() const
{
    return int(m_http.requestsTo(QString::fromLatin1(LoginPath)).size());
}

int FakeEgaisBackend::polls() const
{
    int count = 0;
    // Requests are logged before they are answered, so polls held open count too.
    for (const FakeBackend::Request &r : m_http.requests())
        count += r.path.startsWith(EventsPrefix) ? 1 : 0;
    return count;
}

std::optional<FakeBackend::Reply> FakeEgaisBackend::respond(const FakeBackend::Request &request)
{
    if (request.path == QLatin1String(LoginPath))
        return m_loginReply;
    if (request.path.startsWith(EventsPrefix)) {
        // The last argument is neverAnswer. A command queued later does not release this held
        // poll; it goes to the next one.
        if (m_polls.isEmpty())
            return FakeBackend::Reply(200, {}, {}, 0, false, true);
        return m_polls.dequeue();
    }
    if (request.path.startsWith(AnswersPrefix)) {
        // A body that is not a JSON object is stored as an empty object, so there is still one
        // entry per post. It is stored before the signal, so a slot already finds it.
        m_answers << QJsonDocument::fromJson(request.body).object();
        emit answerPosted();
        return m_answerReply;
    }
    if (m_xml.contains(request.path))
        return FakeBackend::Reply(200, {{"Content-Type", "application/xml"}}, m_xml.value(request.path));
    // Other paths fall through to the routes and fallback of m_http.
    return std::nullopt;
}
