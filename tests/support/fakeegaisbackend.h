#pragma once

#include "fakebackend.h"
#include "sampleegais.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QQueue>

// The backend's side of the EGAIS command loop on top of FakeBackend: the
// login (with the placeholder URLs written encoded, as the backend writes
// them), a queue of command answers served one per poll (an empty queue
// holds the poll open, as a long poll with nothing to say), XML documents by
// path, and the answers posted back.
class FakeEgaisBackend : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *LoginPath = "/webapi/login.php";
    static constexpr const char *Session = "egais-session-42";

    explicit FakeEgaisBackend(QObject *parent = nullptr);

    bool start();
    QUrl url() const;
    FakeBackend &http() { return m_http; }

    // The events path for a client id and pos id, once the placeholders
    // are filled in.
    static QString eventsPath(const QString &shortClientId, const QString &posId)
    {
        return SampleEgais::eventsPath(shortClientId, posId);
    }
    static QString answersPath(const QString &clientId) { return SampleEgais::answersPath(clientId); }

    void setLoginReply(const FakeBackend::Reply &reply) { m_loginReply = reply; }
    // The next poll gets this answer (status 200, the object as its body)...
    void queueCommands(const QJsonObject &answer);
    // ...or this reply as it is.
    void queueReply(const FakeBackend::Reply &reply);
    void setXml(const QString &path, const QByteArray &xml);
    void setAnswerReply(const FakeBackend::Reply &reply) { m_answerReply = reply; }

    int logins() const;
    int polls() const;
    // The answers posted back, in order.
    QList<QJsonObject> answers() const { return m_answers; }

signals:
    void answerPosted();

private:
    std::optional<FakeBackend::Reply> respond(const FakeBackend::Request &request);

    FakeBackend m_http;
    FakeBackend::Reply m_loginReply;
    QQueue<FakeBackend::Reply> m_polls;
    QHash<QString, QByteArray> m_xml;
    FakeBackend::Reply m_answerReply{200, {}, R"({"result":"ok"})"};
    QList<QJsonObject> m_answers;
};
