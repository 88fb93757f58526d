#pragma once

#include "backend/backendrequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <functional>

// What the upload of one queued document sends and what its log says. The
// kinds of document describe it; the event queue sends every one of them the
// same way: a JSON POST under the session given here, the queue's time-out,
// and the event uid as the idempotency key.
struct Upload
{
    QString path;
    QJsonObject body;
    QString session;
    // Before the request goes, and when its answer (or the time-out) came.
    std::function<void(const QUrl &url, const QByteArray &body)> sending;
    std::function<void(const BackendReply &reply, const QUrl &url, const QByteArray &body)> answered;
    // Whether the backend's answer is kept as the event's error text.
    bool keepAnswerAsError = false;
};
