#include "logwriter.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextCodec>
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

QString LogWriter::fileNameFor(const QDate &date, int part)
{
    const QString day = date.toString(QStringLiteral("dd_MM_yy"));
    return part == 0 ? day + QStringLiteral(".log") : day + QLatin1Char('.') + QString::number(part) + QStringLiteral(".log");
}

void LogWriter::setSizeLimit(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_limit = qMax<qint64>(0, bytes);
    cleanUp();
}

int LogWriter::lastPartOf(const QDate &date) const
{
    const QString day = date.toString(QStringLiteral("dd_MM_yy"));
    int last = 0;
    for (const QString &name : m_dir.entryList({day + QStringLiteral(".*.log")}, QDir::Files)) {
        bool ok = false;
        const int part = name.mid(day.size() + 1, name.size() - day.size() - 5).toInt(&ok);
        if (ok && part > last)
            last = part;
    }
    return last;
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
    // A restart during the day goes on in the day's latest file.
    m_part = qMax(m_part, lastPartOf(m_date));
    m_file.setFileName(m_dir.filePath(fileNameFor(m_date, m_part)));
    // Not being able to open the file leaves the writer without a device;
    // lines are dropped until the next file opens.
    m_file.open(QIODevice::WriteOnly | QIODevice::Append);
    m_size = m_file.isOpen() ? m_file.size() : 0;
    cleanUp();
}

void LogWriter::cleanUp()
{
    // Newest first. A day is the "dd_MM_yy" its files' names start with.
    QFileInfoList files = m_dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Time);
    QStringList days;
    QFileInfoList kept;
    for (const QFileInfo &file : std::as_const(files)) {
        const QString day = file.fileName().left(8);
        if (!days.contains(day)) {
            if (days.size() == KeptFiles) {
                QFile::remove(file.absoluteFilePath());
                continue;
            }
            days.append(day);
        }
        kept.append(file);
    }
    if (m_limit <= 0)
        return;
    qint64 total = 0;
    for (const QFileInfo &file : std::as_const(kept))
        total += file.size();
    const QString current = QFileInfo(m_file.fileName()).absoluteFilePath();
    while (total > m_limit * KeptSizes && !kept.isEmpty()) {
        const QFileInfo oldest = kept.takeLast();
        if (oldest.absoluteFilePath() == current)
            break;
        if (QFile::remove(oldest.absoluteFilePath()))
            total -= oldest.size();
    }
}

void LogWriter::write(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QString text = qFormatLogMessage(type, context, message);
    // One message, one line: its lines are joined, never dropped (an error
    // text or a document often comes after the first line break).
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        text = lines.join(QLatin1String(LineJoint));
    }

    QMutexLocker lock(&m_mutex);
    const QDateTime now = m_clock();
    const QByteArray line = m_codec->fromUnicode(now.toString(QStringLiteral("d.M.yy HH:mm:ss ")) + text)
                            + QByteArrayLiteral("\r\n");
    if (now.date() != m_date) {
        m_date = now.date();
        m_part = 0;
        openFile();
    } else if (m_limit > 0 && m_size > 0 && m_size + line.size() > m_limit) {
        ++m_part;
        openFile();
    }
    if (m_file.isOpen()) {
        m_file.write(line);
        m_file.flush();
        m_size += line.size();
    }
    if (m_mirror) {
        fwrite(line.constData(), 1, size_t(line.size()), stderr);
        fflush(stderr);
    }
}
