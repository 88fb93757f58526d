#pragma once

#include "fakebackend.h"

#include <QJsonObject>
#include <QList>
#include <QQueue>
#include <QString>
#include <optional>

// The backend's side of the EGAIS command loop as the sample backend plays
// it: the command URLs a login hands out (placeholders written encoded, as
// the backend writes them), a queue of commands served one per poll, a poll
// with nothing to say held a few seconds and then ended with 504 (the
// backend's own long-poll time), and the UTM answers posted back.
class SampleEgais
{
public:
    static constexpr const char *EventsPrefix = "/egais/events/";
    static constexpr const char *AnswersPrefix = "/egais/answers/";

    // The "urls" member of a login answer for a backend at `base`
    // ("http://host:port").
    static QJsonObject loginUrls(const QString &base);
    static QString eventsPath(const QString &shortClientId, const QString &posId);
    static QString answersPath(const QString &clientId);

    // How long a poll without a command is held before its 504.
    void setPollHold(int ms) { m_pollHold = ms; }
    void queueCommand(const QJsonObject &element) { m_commands.enqueue(element); }
    // Answers the loop's polls and posted answers; nothing for other paths.
    std::optional<FakeBackend::Reply> reply(const FakeBackend::Request &request);

    QList<QJsonObject> answers() const { return m_answers; }

private:
    QQueue<QJsonObject> m_commands;
    QList<QJsonObject> m_answers;
    int m_pollHold = 5000;
};
