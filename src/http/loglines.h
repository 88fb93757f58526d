#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <atomic>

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

// What qDebug() and the like give a message of the default category.
inline const QMessageLogContext &defaultContext()
{
    static constexpr QMessageLogContext context(nullptr, 0, nullptr, "default");
    return context;
}

inline void write(QtMsgType type, const QString &text)
{
    qt_message_output(type, defaultContext(), text);
}

// Where several finished lines go at once: the log writer, while it is the
// message handler, stamps them once and queues them together. Without one,
// each line goes to the handler on its own.
using LinesSink = void (*)(QtMsgType type, const QStringList &lines);
inline std::atomic<LinesSink> &linesSink()
{
    static std::atomic<LinesSink> sink{nullptr};
    return sink;
}

// The lines in order, as write() of each would write them.
inline void write(QtMsgType type, const QStringList &lines)
{
    if (const LinesSink sink = linesSink().load(std::memory_order_acquire)) {
        sink(type, lines);
        return;
    }
    for (const QString &line : lines)
        write(type, line);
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
