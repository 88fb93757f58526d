#include "logwriter.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTextCodec>
#include <algorithm>
#include <cstdio>

namespace {
LogWriter *g_writer = nullptr;
QtMessageHandler g_previous = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (LogWriter *writer = g_writer)
        writer->write(type, context, message);
}
} // namespace

LogWriter::LogWriter(const QString &directory, const QString &encoding, Clock clock)
    : m_dir(directory)
    , m_clock(std::move(clock))
{
    m_codec = QTextCodec::codecForName(encoding.toLatin1());
    if (!m_codec)
        m_codec = QTextCodec::codecForName("UTF-8");
    QDir().mkpath(m_dir.path());
    m_date = m_clock().date();
    openFile();
}

LogWriter::~LogWriter()
{
    uninstall();
}

void LogWriter::install(bool mirror)
{
    m_mirror = mirror;
    g_writer = this;
    g_previous = qInstallMessageHandler(handleMessage);
    m_installed = true;
}

void LogWriter::uninstall()
{
    if (!m_installed)
        return;
    qInstallMessageHandler(g_previous);
    g_writer = nullptr;
    m_installed = false;
}

QString LogWriter::fileNameFor(const QDate &date)
{
    return date.toString(QStringLiteral("dd_MM_yy")) + QStringLiteral(".log");
}

QString LogWriter::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/Logs");
}

QString LogWriter::currentFilePath() const
{
    return m_file.fileName();
}

void LogWriter::openFile()
{
    if (!m_date.isValid())
        return;
    if (m_file.isOpen())
        m_file.close();
    m_file.setFileName(m_dir.filePath(fileNameFor(m_date)));
    // Not being able to open the file leaves the writer without a device;
    // lines are dropped until the next day's file opens.
    m_file.open(QIODevice::WriteOnly | QIODevice::Append);
    cleanUp();
}

void LogWriter::cleanUp()
{
    QFileInfoList files = m_dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed);
    while (files.size() > KeptFiles) {
        QFile::remove(files.takeFirst().absoluteFilePath());
    }
}

void LogWriter::write(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QString text = qFormatLogMessage(type, context, message);
    // One message, one line: whatever follows the first line break is cut.
    const auto lineEnd = std::find_if(text.cbegin(), text.cend(), [](QChar c) {
        return c == QLatin1Char('\n') || c == QLatin1Char('\r');
    });
    text.truncate(lineEnd - text.cbegin());

    QMutexLocker lock(&m_mutex);
    const QDateTime now = m_clock();
    if (now.date() != m_date) {
        m_date = now.date();
        openFile();
    }
    const QByteArray line = m_codec->fromUnicode(now.toString(QStringLiteral("d.M.yy HH:mm:ss ")) + text)
                            + QByteArrayLiteral("\r\n");
    if (m_file.isOpen()) {
        m_file.write(line);
        m_file.flush();
    }
    if (m_mirror) {
        fwrite(line.constData(), 1, size_t(line.size()), stderr);
        fflush(stderr);
    }
}
