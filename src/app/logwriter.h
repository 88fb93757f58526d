#pragma once

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QTextCodec;

// Writes every message of every thread to one file per day, "dd_MM_yy.log"
// in the log directory, one line per message: "d.M.yy HH:mm:ss text\r\n" in
// the configured text encoding; the lines of a message are joined with
// " | ". A day's file past the size limit continues in "dd_MM_yy.1.log",
// "dd_MM_yy.2.log" and so on. The files of the fourteen most recent days are
// kept, and the whole directory stays under twenty times the size limit
// (oldest files go first). Support reads these files first, so a message is
// one line and a line is never interleaved with another thread's.
//
// The thread that logs only stamps, formats and encodes its line and queues
// the bytes; a thread of the writer's own puts them in the files. A line
// takes its day (and so its file) from its own stamp, not from the moment it
// is written. Warnings and worse are written at once, other lines within a
// tenth of a second; a fatal message is in the file before the handler
// returns, and a crash signal writes what is still queued.
class LogWriter
{
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int KeptFiles = 14; // days
    static constexpr int KeptSizes = 20; // the directory's bound, in file limits
    // What joins the lines of one message.
    static constexpr const char *LineJoint = " | ";
    // The longest an info or debug line waits in the queue, so that its
    // neighbours go out in the same write.
    static constexpr std::chrono::milliseconds BatchDelay{50};
    // A batch this large goes out without waiting for the delay: a write
    // this size costs little more than a small one, and a busy log keeps
    // reusing the same small buffers.
    static constexpr std::size_t BatchBytes = 64 * 1024;
    // A thread that logs while this much waits to be written waits itself
    // until the writer has caught up.
    static constexpr std::size_t MaxQueuedBytes = 8 * 1024 * 1024;

    LogWriter(const QString &directory, const QString &encoding, Clock clock = &LogWriter::now);
    // Writes what is queued and ends the writer's thread.
    ~LogWriter();

    // Makes this writer the process's message handler and, on Unix, has a
    // crash signal write what is still queued. With `mirror`, each line also
    // goes to standard error (for a developer's terminal and for tests that
    // watch a child process).
    void install(bool mirror = false);
    // Writes what is queued, then hands messages back to the handler there
    // was before.
    void uninstall();

    // A day's file is continued in the next numbered one once it would grow
    // past this; 0 leaves it unbounded.
    void setSizeLimit(qint64 bytes);

    void write(QtMsgType type, const QMessageLogContext &context, const QString &message);
    // Lines of the default category, each as write() would write it, stamped
    // once and queued together: no other thread's line comes between them.
    void writeLines(QtMsgType type, const QStringList &lines);
    // Returns once every line queued before the call is in its file.
    void flush();

    QString directory() const { return m_dir.path(); }
    QString currentFilePath() const;
    // The day's first file, or its continuation number `part`.
    static QString fileNameFor(const QDate &date, int part = 0);
    // The writable AppLocalDataLocation + "/Logs".
    static QString defaultDirectory();
    // The local time to the second: QDateTime::currentDateTime() without
    // its milliseconds.
    static QDateTime now();

private:
    struct Line
    {
        qint64 day; // Julian day of the line's stamp
        std::size_t size;
    };

    struct Stamp
    {
        const LogWriter *writer = nullptr;
        qint64 second = 0;
        QDate date;
        QByteArray text; // "d.M.yy HH:mm:ss "
    };
    // This thread's stamp of the current second, or one made in `fresh`
    // from a clock other than the system's.
    const Stamp &stampNow(Stamp &fresh) const;
    // The stamp, the text with its lines joined, encoded, and "\r\n".
    void appendLine(QByteArray &out, const Stamp &stamp, const QString &text) const;
    // The texts stamped once, as lines, and queued together.
    void queueLines(QtMsgType type, const QString *texts, qsizetype count);
    // `bytes` holds `count` finished lines of the given sizes.
    void enqueue(const QDate &date, const QByteArray &bytes, const std::size_t *sizes, std::size_t count, bool urgent);
    void run();
    void writeLines(const std::string &bytes, const std::vector<Line> &lines, bool mirror);
    bool onWriterThread() const { return std::this_thread::get_id() == m_threadId; }
    static void onCrashSignal(int signal);
    void writeQueuedOnCrash() noexcept;

    void openFile();
    int lastPartOf(const QDate &date) const;
    void cleanUp();

    QDir m_dir;
    QTextCodec *m_codec = nullptr;
    bool m_utf8 = false;
    Clock m_clock;
    bool m_systemClock = false; // the clock is now(): its seconds can be kept

    // The file side, the writer thread's own; setSizeLimit() and
    // currentFilePath() from other threads take m_fileMutex.
    mutable std::mutex m_fileMutex;
    QDate m_date;
    std::unique_ptr<QFile> m_file;
    int m_part = 0;
    qint64 m_size = 0;
    qint64 m_limit = 0;

    // The queue, under m_queueMutex (held only for an append or a swap).
    std::mutex m_queueMutex;
    std::condition_variable m_wake;    // for the writer thread
    std::condition_variable m_written; // for flush() and a full queue
    std::string m_pending;             // encoded lines, in order
    std::vector<Line> m_pendingLines;
    std::chrono::steady_clock::time_point m_firstPendingAt;
    bool m_urgent = false;
    bool m_stop = false;
    quint64 m_queuedCount = 0;  // lines ever queued
    quint64 m_writtenCount = 0; // of those, lines the writer is done with
    quint64 m_flushTarget = 0;  // what a flush() waits for
    // What the writer took and is writing, and how much of it is done; with
    // m_fd, what a crash signal needs.
    std::string m_inflight;
    std::size_t m_inflightDone = 0;
    int m_fd = -1;
    bool m_mirror = false;

    std::thread m_thread;
    std::thread::id m_threadId;
    bool m_installed = false;
};
