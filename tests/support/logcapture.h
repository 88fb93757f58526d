#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects the messages logged while it lives (and still passes them on to
// the handler that was installed before).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    QStringList messages() const;
    bool contains(const QString &text) const;
    // Logged at this level.
    bool contains(QtMsgType type, const QString &text) const;
    int count(const QString &text) const;

private:
    QtMessageHandler m_previous;
};
