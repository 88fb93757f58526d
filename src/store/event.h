#pragma once

#include <QJsonDocument>
#include <QString>

// One document waiting to reach the backend.
struct Event
{
    enum Type {
        SHIFT_CLOSE = 102,
        OUTCOME = 111,
        OUTCOME_PAY = 112,
        OUTCOME_COMMENT = 115,
        RETURN_NULL = 121,
        RETURN = 122,
        COST = 125,
        CLIENT_CREATE = 131,
    };

    Event() = default;
    // An empty uid is replaced by a new one.
    Event(const QString &eventUid, const QString &objectUid, int eventType, const QString &session,
          const QString &clientId, const QJsonDocument &json);

    QString event_uid;
    QString object_uid;
    QString session;
    QString client_id;
    int event_type = 0;
    int event_time = 0;
    QJsonDocument json;

    // "<pos_id>.<milliseconds>": text order is creation order. Never the
    // same uid twice in one process, even for events made in the same
    // millisecond (the next uid is at least the previous one + 1 ms).
    static QString newUid();
    // What the log says of an event; the session appears as its length.
    QString description() const;
};
