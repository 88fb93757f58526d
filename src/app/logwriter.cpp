#include "logwriter.h"

#include "http/loglines.h"

#include <QStringEncoder>
#include <algorithm>

#include <QFileInfo>
#include <QStandardPaths>
#include <QTextCodec>
#include <atomic>
#include <iterator>
#include <limits>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <ctime>
#include <unistd.h>
#endif

namespace {
// Read by the message handler on any thread and by the crash signal handler.
std::atomic<LogWriter *> g_writer{nullptr};
QtMessageHandler g_previous = nullptr;

#ifdef Q_OS_UNIX
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previousActions[std::size(CrashSignals)];

// ::write until done or failing; nothing here may allocate or lock.
void writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= std::size_t(written);
    }
}
#endif

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (LogWriter *writer = g_writer.load(std::memory_order_acquire))
        writer->write(type, context, message);
}

void handleLines(QtMsgType type, const QStringList &lines)
{
    if (LogWriter *writer = g_writer.load(std::memory_order_acquire)) {
        writer->writeLines(type, lines);
        return;
    }
    // Uninstalled meanwhile: each to whichever handler there is now.
    for (const QString &line : lines)
        LogLines::write(type, line);
}

// "d.M.yy HH:mm:ss ", as QDateTime::toString() would write it, without
// parsing that format for every line.
QString stampOf(const QDateTime &time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    int year = 0, month = 0, day = 0;
    date.getDate(&year, &month, &day);
    if (!date.isValid() || !clock.isValid() || year < 1)
        return time.toString(QStringLiteral("d.M.yy HH:mm:ss "));
    char text[24];
    char *end = text;
    const auto put = [&end](int value, bool twoDigits) {
        if (twoDigits || value >= 10)
            *end++ = char('0' + value / 10 % 10);
        *end++ = char('0' + value % 10);
    };
    put(day, false);
    *end++ = '.';
    put(month, false);
    *end++ = '.';
    put(year % 100, true);
    *end++ = ' ';
    put(clock.hour(), true);
    *end++ = ':';
    put(clock.minute(), true);
    *end++ = ':';
    put(clock.second(), true);
    *end++ = ' ';
    return QString::fromLatin1(text, end - text);
}
} // namespace

LogWriter::LogWriter(const QString &directory, const QString &encoding, Clock clock)
    : m_dir(directory)
    , m_clock(std::move(clock))
    , m_systemClock(m_clock.target<QDateTime (*)()>() && *m_clock.target<QDateTime (*)()>() == &LogWriter::now)
    , m_file(std::make_unique<QFile>())
{
    m_codec = QTextCodec::codecForName(encoding.toLatin1());
    if (!m_codec)
        m_codec = QTextCodec::codecForName("UTF-8");
    // The usual case has a faster road than the codec's.
    m_utf8 = m_codec->mibEnum() == 106;
    QDir().mkpath(m_dir.path());
    m_date = m_clock().date();
    openFile();
    // The writer thread starts by taking the queue's lock, so it sees its
    // own id set.
    std::lock_guard lock(m_queueMutex);
    m_thread = std::thread([this] { run(); });
    m_threadId = m_thread.get_id();
}

LogWriter::~LogWriter()
{
    uninstall();
    {
        std::lock_guard lock(m_queueMutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void LogWriter::install(bool mirror)
{
    {
        std::lock_guard lock(m_queueMutex);
        m_mirror = mirror;
    }
    if (m_installed)
        return;
    g_writer.store(this, std::memory_order_release);
    g_previous = qInstallMessageHandler(handleMessage);
    LogLines::linesSink().store(handleLines, std::memory_order_release);
#ifdef Q_OS_UNIX
    struct sigaction action = {};
    action.sa_handler = &LogWriter::onCrashSignal;
    sigemptyset(&action.sa_mask);
    // A stack overflow leaves no stack to run on but the alternate one, where
    // the thread has one.
    action.sa_flags = SA_ONSTACK;
    for (std::size_t i = 0; i < std::size(CrashSignals); ++i)
        sigaction(CrashSignals[i], &action, &g_previousActions[i]);
#endif
    m_installed = true;
}

void LogWriter::uninstall()
{
    if (!m_installed)
        return;
#ifdef Q_OS_UNIX
    for (std::size_t i = 0; i < std::size(CrashSignals); ++i)
        sigaction(CrashSignals[i], &g_previousActions[i], nullptr);
#endif
    LogLines::linesSink().store(nullptr, std::memory_order_release);
    qInstallMessageHandler(g_previous);
    g_writer.store(nullptr, std::memory_order_release);
    m_installed = false;
    // What this handler took is written before the one after it writes
    // anything, so that the two keep the order of the messages (both may go
    // to standard error).
    flush();
}

QString LogWriter::fileNameFor(const QDate &date, int part)
{
    const QString day = date.toString(QStringLiteral("dd_MM_yy"));
    return part == 0 ? day + QStringLiteral(".log") : day + QLatin1Char('.') + QString::number(part) + QStringLiteral(".log");
}

void LogWriter::setSizeLimit(qint64 bytes)
{
    std::lock_guard lock(m_fileMutex);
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

QDateTime LogWriter::now()
{
    // The local time costs a look at the time zone (on Linux a stat() of
    // /etc/localtime every time), more than the rest of a line; a stamp shows
    // seconds, so each thread converts a second once. A change of the zone
    // or of daylight saving time shows from the next second on.
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local QDateTime local;
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    const qint64 current = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (current != second) {
        local = QDateTime::fromMSecsSinceEpoch(current * 1000, Qt::LocalTime);
        second = current;
    }
    return local;
}

QString LogWriter::currentFilePath() const
{
    std::lock_guard lock(m_fileMutex);
    return m_file->fileName();
}

void LogWriter::openFile()
{
    if (!m_date.isValid())
        return;
    // A restart during the day goes on in the day's latest file.
    m_part = qMax(m_part, lastPartOf(m_date));
    auto next = std::make_unique<QFile>(m_dir.filePath(fileNameFor(m_date, m_part)));
    // Not being able to open the file leaves the writer without a device;
    // lines are dropped until the next file opens. Unbuffered: a line is in
    // the file once write() returns.
    next->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    m_size = next->isOpen() ? next->size() : 0;
#ifdef Q_OS_UNIX
    {
        // The old descriptor is closed only once a crash signal can no
        // longer pick it up: its number could be reused for anything.
        std::lock_guard lock(m_queueMutex);
        m_fd = next->isOpen() ? next->handle() : -1;
    }
#endif
    m_file = std::move(next);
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
    // Room is kept for the current file to grow to its limit, so the folder
    // never passes its bound in between.
    const qint64 bound = m_limit * (KeptSizes - 1);
    const QFileInfo currentFile(m_file->fileName());
    const QString current = currentFile.absoluteFilePath();
    const QString today = currentFile.fileName().left(8);
    // A flood of today's lines rotates today's own files, oldest first:
    // earlier days are the record of what came before it (a flood may be
    // the very thing that needs explaining), and they go only by age.
    // Earlier days go by size only when they alone are past the bound.
    for (const bool todays : {true, false}) {
        for (qsizetype i = kept.size() - 1; i >= 0 && total > bound; --i) {
            const QFileInfo &file = kept.at(i);
            if ((file.fileName().left(8) == today) != todays || file.absoluteFilePath() == current)
                continue;
            if (QFile::remove(file.absoluteFilePath()))
                total -= file.size();
        }
    }
}

const LogWriter::Stamp &LogWriter::stampNow(Stamp &fresh) const
{
    // The line's time is the time of the call, whenever it reaches the file.
    // A second's lines share their stamp and day, worked out once per thread.
    thread_local Stamp kept;
    if (!m_systemClock) {
        const QDateTime now = m_clock();
        fresh = {this, 0, now.date(), stampOf(now).toLatin1()};
        return fresh;
    }
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (kept.writer != this || kept.second != second) {
        const QDateTime now = m_clock();
        kept = {this, second, now.date(), stampOf(now).toLatin1()};
    }
    return kept;
}

void LogWriter::appendLine(QByteArray &out, const Stamp &stamp, const QString &text) const
{
    // One message, one line: its lines are joined, never dropped (an error
    // text or a document often comes after the first line break).
    // "\r\n", "\n" and "\r" each end a line; empty lines at the end go.
    // `put` gets the runs of text between line ends and `joint` a joint for
    // each line end before a run.
    const auto eachRun = [&text](auto &&put, auto &&joint) {
        const QChar *const begin = text.constData();
        const QChar *const end = begin + text.size();
        const auto isBreak = [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); };
        const QChar *from = begin;
        qsizetype pending = 0; // line ends seen since the last text
        for (;;) {
            const QChar *lineEnd = std::find_if(from, end, isBreak);
            if (lineEnd != from) {
                for (; pending > 0; --pending)
                    joint();
                put(QStringView(from, lineEnd - from));
            }
            if (lineEnd == end)
                return;
            if (*lineEnd == QLatin1Char('\r') && lineEnd + 1 != end && lineEnd[1] == QLatin1Char('\n'))
                ++lineEnd;
            ++pending;
            from = lineEnd + 1;
        }
    };
    out += stamp.text;
    if (m_utf8) {
        // Encoded run by run straight into the line. Stateless: a broken
        // surrogate at the end of a run is written as a replacement
        // character, not held back for the next run (or lost at the end).
        QStringEncoder utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
        eachRun(
            [&](QStringView run) {
                const qsizetype at = out.size();
                out.resize(at + utf8.requiredSpace(run.size()));
                char *written = utf8.appendToBuffer(out.data() + at, run);
                out.resize(written - out.constData());
            },
            [&] { out += LineJoint; });
    } else {
        QString joined;
        joined.reserve(text.size() + 16);
        eachRun([&](QStringView run) { joined += run; }, [&] { joined += QLatin1String(LineJoint); });
        out += m_codec->fromUnicode(joined);
    }
    out += "\r\n";
}

namespace {
// Without a pattern of the user's, a message of the default category is
// formatted as itself: no pattern worked through for every line.
bool ownPattern()
{
    static const bool own = !qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN");
    return own;
}

bool isUrgent(QtMsgType type)
{
    return type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
}
} // namespace

void LogWriter::write(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool plain = !ownPattern() && (!context.category || qstrcmp(context.category, "default") == 0);
    const QString text = plain ? message : qFormatLogMessage(type, context, message);
    queueLines(type, &text, 1);
    // Qt aborts as soon as the handler returns.
    if (type == QtFatalMsg)
        flush();
}

void LogWriter::writeLines(QtMsgType type, const QStringList &lines)
{
    if (ownPattern() || type == QtFatalMsg) {
        for (const QString &message : lines)
            write(type, LogLines::defaultContext(), message);
        return;
    }
    queueLines(type, lines.constData(), lines.size());
}

void LogWriter::queueLines(QtMsgType type, const QString *texts, qsizetype count)
{
    Stamp fresh;
    const Stamp &stamp = stampNow(fresh);
    // Encoded into this thread's buffer, which keeps its room from line to
    // line: no allocation for a usual line.
    thread_local QByteArray batch;
    thread_local std::vector<std::size_t> sizes;
    batch.resize(0);
    sizes.clear();
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype at = batch.size();
        appendLine(batch, stamp, texts[i]);
        sizes.push_back(std::size_t(batch.size() - at));
    }
    if (!sizes.empty())
        enqueue(stamp.date, batch, sizes.data(), sizes.size(), isUrgent(type));
}

void LogWriter::enqueue(const QDate &date, const QByteArray &bytes, const std::size_t *sizes, std::size_t count,
                        bool urgent)
{
    const std::size_t size = std::size_t(bytes.size());
    const qint64 day = date.toJulianDay();
    std::unique_lock lock(m_queueMutex);
    // A writer that cannot keep up (a disk that slow, a burst that long) slows
    // the threads that log down rather than lose their lines or let the queue
    // grow without bound: support needs the lines more than the seconds, and
    // before the queue this thread waited for every write anyway. The writer
    // thread's own messages never wait for it.
    if (m_pending.size() >= MaxQueuedBytes && !m_stop && !onWriterThread()) {
        m_urgent = true;
        m_wake.notify_one();
        m_written.wait(lock, [this] { return m_pending.size() < MaxQueuedBytes || m_stop; });
    }
    const bool first = m_pending.empty();
    if (first)
        m_firstPendingAt = std::chrono::steady_clock::now();
    m_pending.append(bytes.constData(), size);
    for (std::size_t i = 0; i < count; ++i)
        m_pendingLines.push_back({day, sizes[i]});
    m_queuedCount += count;
    m_urgent = m_urgent || urgent;
    const bool full = m_pending.size() >= BatchBytes && m_pending.size() - size < BatchBytes;
    lock.unlock();
    // The writer sleeps without a timeout while nothing is queued; otherwise
    // only a line that must not wait or a full batch wakes it (a wake-up is a
    // system call).
    if (first || urgent || full)
        m_wake.notify_one();
}

void LogWriter::flush()
{
    // A message of the writer thread itself (a warning from a file call)
    // would wait for that very thread.
    if (onWriterThread())
        return;
    std::unique_lock lock(m_queueMutex);
    const quint64 target = m_queuedCount;
    if (m_writtenCount >= target)
        return;
    m_flushTarget = qMax(m_flushTarget, target);
    m_wake.notify_one();
    m_written.wait(lock, [this, target] { return m_writtenCount >= target; });
}

void LogWriter::run()
{
    std::vector<Line> lines;
    std::unique_lock lock(m_queueMutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_pending.empty() || m_stop; });
        if (m_pending.empty())
            break; // stopped, and all written
        // Lines that may wait go out together with those queued after them.
        m_wake.wait_until(lock, m_firstPendingAt + BatchDelay,
                          [this] {
                              return m_urgent || m_stop || m_flushTarget > m_writtenCount
                                     || m_pending.size() >= BatchBytes;
                          });
        m_inflight.swap(m_pending);
        m_inflightDone = 0;
        lines.swap(m_pendingLines);
        m_urgent = false;
        const quint64 taken = m_queuedCount;
        const bool mirror = m_mirror;
        lock.unlock();

        // Only this thread changes m_inflight, and only under the lock: it
        // can be read without it here.
        writeLines(m_inflight, lines, mirror);

        lock.lock();
        m_writtenCount = taken;
        // The buffers go back to the queue with their room, so a busy log
        // does not grow (copy, fault in) a fresh one for every batch; what a
        // burst grew is given back once the batches are small again.
        const bool quiet = m_inflight.size() < m_inflight.capacity() / 8;
        lines.clear();
        m_inflight.clear();
        m_inflightDone = 0;
        if (quiet && m_inflight.capacity() > 1024 * 1024) {
            std::string().swap(m_inflight);
            std::vector<Line>().swap(lines);
        }
        m_written.notify_all();
    }
}

void LogWriter::writeLines(const std::string &bytes, const std::vector<Line> &lines, bool mirror)
{
    std::lock_guard fileLock(m_fileMutex);
    std::size_t offset = 0;
    std::size_t i = 0;
    while (i < lines.size()) {
        // Each line to the file of its own day, wherever its neighbours go.
        const QDate date = QDate::fromJulianDay(lines[i].day);
        if (date != m_date) {
            m_date = date;
            m_part = 0;
            openFile();
        } else if (m_limit > 0 && m_size > 0 && m_size + qint64(lines[i].size) > m_limit) {
            ++m_part;
            openFile();
        }
        // The lines after it that go to the same file go in the same write.
        std::size_t run = lines[i].size;
        std::size_t next = i + 1;
        while (next < lines.size() && lines[next].day == lines[i].day
               && !(m_limit > 0 && m_size + qint64(run + lines[next].size) > m_limit)) {
            run += lines[next].size;
            ++next;
        }
        if (m_file->isOpen()) {
            m_file->write(bytes.data() + offset, qint64(run));
            m_size += qint64(run);
        }
        if (mirror) {
            fwrite(bytes.data() + offset, 1, run, stderr);
            fflush(stderr);
        }
        offset += run;
        i = next;
        std::lock_guard queueLock(m_queueMutex);
        m_inflightDone = offset;
    }
}

void LogWriter::onCrashSignal(int signal)
{
#ifdef Q_OS_UNIX
    const int savedErrno = errno;
    if (LogWriter *writer = g_writer.load(std::memory_order_acquire))
        writer->writeQueuedOnCrash();
    errno = savedErrno;
    // The crash goes on as the crash it was: the default action ends the
    // process by this signal (a core, the status a service manager reads).
    // The signal stays blocked until this handler returns.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
#else
    Q_UNUSED(signal);
#endif
}

void LogWriter::writeQueuedOnCrash() noexcept
{
#ifdef Q_OS_UNIX
    // Best effort: another thread holds the lock for a moment only, so it is
    // asked for again for up to 200 ms; a thread that crashed holding it
    // (this one included: try_lock() fails on a lock held by the caller)
    // never lets it go, and then the queue stays as it is rather than the
    // crash hanging.
    bool locked = m_queueMutex.try_lock();
    for (int i = 0; !locked && i < 200; ++i) {
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
        locked = m_queueMutex.try_lock();
    }
    if (!locked)
        return;
    // The writer thread may be in the middle of writing the part of
    // m_inflight not yet marked done: that part may then be in the file twice,
    // which beats not at all.
    for (const int fd : {m_fd, m_mirror ? int(STDERR_FILENO) : -1}) {
        if (fd < 0)
            continue;
        writeAll(fd, m_inflight.data() + m_inflightDone, m_inflight.size() - m_inflightDone);
        writeAll(fd, m_pending.data(), m_pending.size());
    }
    // Not twice, should another crash signal follow. Neither clear()
    // allocates.
    m_inflightDone = m_inflight.size();
    m_pending.clear();
    m_pendingLines.clear();
    m_queueMutex.unlock();
#endif
}
