#pragma once

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QString>
#include <functional>

class QTextCodec;

// Writes every message of every thread to one file per day, "dd_MM_yy.log"
// in the log directory, one line per message: "d.M.yy HH:mm:ss text\r\n" in
// the configured text encoding; the lines of a message are joined with
// " | ". A day's file past the size limit continues in "dd_MM_yy.1.log",
// "dd_MM_yy.2.log" and so on. The files of the fourteen most recent days are
// kept, and the whole directory stays under twenty times the size limit
// (oldest files go first). Support reads these files first, so a message is
// one line and a line is never interleaved with another thread's.
class LogWriter
{
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int KeptFiles = 14; // days
    static constexpr int KeptSizes = 20; // the directory's bound, in file limits
    // What joins the lines of one message.
    static constexpr const char *LineJoint = " | ";

    LogWriter(const QString &directory, const QString &encoding, Clock clock = &QDateTime::currentDateTime);
    ~LogWriter();

    // Makes this writer the process's message handler. With `mirror`, each
    // line also goes to standard error (for a developer's terminal and for
    // tests that watch a child process).
    void install(bool mirror = false);
    void uninstall();

    // A day's file is continued in the next numbered one once it would grow
    // past this; 0 leaves it unbounded.
    void setSizeLimit(qint64 bytes);

    void write(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QString directory() const { return m_dir.path(); }
    QString currentFilePath() const;
    // The day's first file, or its continuation number `part`.
    static QString fileNameFor(const QDate &date, int part = 0);
    // The writable AppLocalDataLocation + "/Logs".
    static QString defaultDirectory();

private:
    void openFile();
    int lastPartOf(const QDate &date) const;
    void cleanUp();

    QDir m_dir;
    QTextCodec *m_codec = nullptr;
    Clock m_clock;
    QDate m_date;
    QFile m_file;
    int m_part = 0;
    qint64 m_size = 0;
    qint64 m_limit = 0;
    QMutex m_mutex;
    bool m_mirror = false;
    bool m_installed = false;
};
