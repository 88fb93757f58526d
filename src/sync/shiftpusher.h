#pragma once

#include "store/event.h"

#include <QObject>
#include <functional>

// Readies a shift close for upload. A close made while the front end did
// not know its shift (no `sid`, null or 0) gets the id of the point of
// sale's current shift from the backend; one that names its shift goes as
// it is, without asking. If the backend cannot say, the close waits for a
// later pass rather than go up as shift 0, which would close no shift or
// the wrong one.
class ShiftPusher : public QObject
{
    Q_OBJECT
public:
    explicit ShiftPusher(QObject *parent = nullptr);

    // The status request fails after this long.
    void setTimeout(int ms) { m_timeoutMs = ms; }

    // `done(ready, event)`: the event to post (its JSON changed in memory
    // only), or not ready. Answers later, through the event loop, unless the
    // event needed nothing; never after `context` is gone.
    void prePush(const Event &event, QObject *context, std::function<void(bool, const Event &)> done);

    // Whether the close names its shift.
    static bool hasShiftId(const QJsonObject &close);

private:
    int m_timeoutMs = 30000;
};
