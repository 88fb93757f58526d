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
// the configured text encoding. Only the fourteen most recent files are kept.
// Support reads these files first, so a message is one line and a line is
// never interleaved with another thread's.
class LogWriter
{
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int KeptFiles = 14;

    LogWriter(const QString &directory, const QString &encoding, Clock clock = &QDateTime::currentDateTime);
    ~LogWriter();

    // Makes this writer the process's message handler. With `mirror`, each
    // line also goes to standard error (for a developer's terminal and for
    // tests that watch a child process).
    void install(bool mirror = false);
    void uninstall();

    void write(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QString directory() const { return m_dir.path(); }
    QString currentFilePath() const;
    static QString fileNameFor(const QDate &date);
    // The writable AppLocalDataLocation + "/Logs".
    static QString defaultDirectory();

private:
    void openFile();
    void cleanUp();

    QDir m_dir;
    QTextCodec *m_codec = nullptr;
    Clock m_clock;
    QDate m_date;
    QFile m_file;
    QMutex m_mutex;
    bool m_mirror = false;
    bool m_installed = false;
};
