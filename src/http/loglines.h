#pragma once

#include <QLoggingCategory>
#include <QString>

// A finished line of the default category handed straight to the message
// handler: what qDebug().noquote() << text writes, without the stream that
// qDebug() builds for every line (a text stream with its locale and a
// notifier object), which costs more than the rest of the line. For the
// lines of the serving thread; a line of several parts is built by the
// caller, and only once debugEnabled() says it will be written.
namespace LogLines {
inline bool debugEnabled()
{
    return QLoggingCategory::defaultCategory()->isDebugEnabled();
}

inline void write(QtMsgType type, const QString &text)
{
    static constexpr QMessageLogContext context(nullptr, 0, nullptr, "default");
    qt_message_output(type, context, text);
}

inline void debug(const QString &text)
{
    if (debugEnabled())
        write(QtDebugMsg, text);
}

inline bool infoEnabled()
{
    return QLoggingCategory::defaultCategory()->isInfoEnabled();
}
} // namespace LogLines
