/*
 * Stores log messages in file-level lists, because Qt's message handler is a plain function with
 * no object to carry state. Constructing a capture empties the lists and installs the handler;
 * destroying it puts the earlier handler back. A mutex guards the lists, since messages can come
 * from several threads.
 */
#include "logcapture.h"

#include <QMutex>

namespace {
QMutex g_mutex;
QStringList g_messages;
QList<QtMsgType> g_types;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The lock ends with this block, so the earlier handler runs without it and may take its
        // time or log something itself.
        QMutexLocker lock(&g_mutex);
        g_messages.append(message);
        // Appended under the same lock as the text, so index i in both lists is the same message,
        // which the search by level relies on.
        g_types.append(type);
    }
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_mutex);
    g_messages.clear();
    g_types.clear();
    m_previous = qInstallMessageHandler(capture);
    g_previous = m_previous;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&g_mutex);
    return g_messages;
}

bool LogCapture::contains(const QString &text) const
{
    return count(text) > 0;
}

int LogCapture::count(const QString &text) const
{
    QMutexLocker lock(&g_mutex);
    int n = 0;
    for (const QString &m : std::as_const(g_messages))
        n += m.contains(text) ? 1 : 0;
    return n;
}

bool LogCapture::contains(QtMsgType type, const QString &text) const
{
    QMutexLocker lock(&g_mutex);
    for (qsizetype i = 0; i < g_messages.size(); ++i) {
        if (g_types.at(i) == type && g_messages.at(i).contains(text))
            return true;
    }
    return false;
}
