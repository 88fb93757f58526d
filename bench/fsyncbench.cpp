// How often a sale makes the agent flush to disk: sales through HTTP (100 by
// default) while strace, attached to every thread of the agent, counts its
// fdatasync and fsync calls. Run twice in one go: with the rollback journal
// (QUILLBOX_SQLITE_JOURNAL=delete, the reference) and with the write-ahead
// log (the agent's default), each agent in a fresh home. The backend is
// unreachable, as during an outage, so the count is the agent's own (an
// upload attempt that falls in the window records its error: a write too).
// The same number of sales untraced first gives the latency.
//   quillbox_fsyncbench AGENT_BINARY [sales]
#include "benchagent.h"
#include "benchclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>

namespace {
QTextStream out(stdout);
QTextStream err(stderr);

struct Run
{
    QString journal; // as found on disk
    qint64 fdatasyncs = -1;
    qint64 fsyncs = -1;
    double p50 = 0;
    int failures = 0;
};

// Sales one after another, each on a connection the agent closes once it
// has answered (it would keep it for a next request otherwise); the p50 of
// their latency in milliseconds.
double makeSales(quint16 port, int sales, int *failures)
{
    QByteArray request = benchSalePost();
    request.insert(request.indexOf("\r\n") + 2, "Connection: close\r\n");
    QList<double> latencies;
    for (int i = 0; i < sales; ++i) {
        QElapsedTimer one;
        one.start();
        const QByteArray reply = benchExchange(port, request);
        latencies << double(one.nsecsElapsed()) / 1e6;
        if (!reply.startsWith("HTTP/1.1 200 "))
            ++*failures;
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies.isEmpty() ? 0 : latencies.at(latencies.size() / 2);
}

// The journal the agent's queue database keeps, read from its side files.
QString journalOf(const QString &home)
{
    QDirIterator it(home, {QStringLiteral("queue.db*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    bool database = false;
    bool log = false;
    while (it.hasNext()) {
        const QString name = QFileInfo(it.next()).fileName();
        database = database || name == QLatin1String("queue.db");
        log = log || name == QLatin1String("queue.db-wal");
    }
    return !database ? QStringLiteral("none") : log ? QStringLiteral("wal") : QStringLiteral("delete");
}

// The calls column of strace's summary for one system call (0 when absent).
qint64 callsIn(const QString &summary, const QString &syscall)
{
    for (const QString &line : summary.split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 5 && fields.last() == syscall)
            return fields.at(3).toLongLong();
    }
    return 0;
}

bool measure(const QString &binary, const QString &journal, int sales, Run *run)
{
    qputenv("QUILLBOX_SQLITE_JOURNAL", journal.toUtf8());
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 deadPort = closed.serverPort();
    closed.close();
    BenchAgent agent(binary, QStringLiteral("[app_server]\nscheme=http\nhost=127.0.0.1:%1\n").arg(deadPort));
    if (!agent.start()) {
        err << "the agent did not start" << Qt::endl;
        return false;
    }
    // Untraced, for the latency; these also leave the first-sale work behind.
    run->p50 = makeSales(agent.port(), sales, &run->failures);
    run->journal = journalOf(agent.home());

    QTemporaryDir dir;
    const QString summaryFile = dir.path() + QStringLiteral("/summary");
    QProcess strace;
    strace.setProcessChannelMode(QProcess::SeparateChannels);
    strace.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("-e"),
                                            QStringLiteral("trace=fdatasync,fsync"), QStringLiteral("-o"), summaryFile,
                                            QStringLiteral("-p"), QString::number(agent.pid())});
    if (!strace.waitForStarted(5000)) {
        err << "strace did not start" << Qt::endl;
        return false;
    }
    // Counting starts once strace says it is attached: it attaches every
    // thread the agent has before it says so (and follows new ones).
    QByteArray said;
    QElapsedTimer attaching;
    attaching.start();
    while (!said.contains(" attached") && attaching.elapsed() < 20000 && strace.state() == QProcess::Running) {
        strace.waitForReadyRead(200);
        said += strace.readAllStandardError();
    }
    if (!said.contains(" attached")) {
        err << "strace did not attach to the agent: " << QString::fromLocal8Bit(said) << Qt::endl;
        return false;
    }
    makeSales(agent.port(), sales, &run->failures);
    strace.terminate(); // detaches and writes the summary
    if (!strace.waitForFinished(20000)) {
        err << "strace did not stop" << Qt::endl;
        strace.kill();
        return false;
    }
    QFile summary(summaryFile);
    if (!summary.open(QIODevice::ReadOnly)) {
        err << "strace left no summary: " << QString::fromLocal8Bit(said + strace.readAllStandardError()) << Qt::endl;
        return false;
    }
    const QString text = QString::fromLocal8Bit(summary.readAll());
    run->fdatasyncs = callsIn(text, QStringLiteral("fdatasync"));
    run->fsyncs = callsIn(text, QStringLiteral("fsync"));
    return true;
}

void print(const char *what, const Run &run, int sales)
{
    const qint64 flushes = run.fdatasyncs + run.fsyncs;
    out << qSetFieldWidth(32) << Qt::left << what << qSetFieldWidth(0) << "journal " << run.journal << ", "
        << flushes << " flushes (" << run.fdatasyncs << " fdatasync, " << run.fsyncs << " fsync), "
        << QString::number(double(flushes) / sales, 'f', 2) << " per sale; untraced p50 "
        << QString::number(run.p50, 'f', 2) << " ms per sale; failures " << run.failures << Qt::endl;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        err << "usage: quillbox_fsyncbench AGENT_BINARY [sales]" << Qt::endl;
        return 2;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) {
        err << "strace is needed (scripts/setup.sh installs it)" << Qt::endl;
        return 2;
    }
    const QString binary = QString::fromLocal8Bit(argv[1]);
    const int sales = argc > 2 ? qMax(1, QString::fromLocal8Bit(argv[2]).toInt()) : 100;

    out << "fdatasync + fsync calls of the agent per sale, " << sales << " sales through HTTP, backend away"
        << Qt::endl;
    Run rollback;
    Run wal;
    if (!measure(binary, QStringLiteral("delete"), sales, &rollback))
        return 1;
    print("rollback journal (reference):", rollback, sales);
    if (!measure(binary, QStringLiteral("wal"), sales, &wal))
        return 1;
    print("write-ahead log:", wal, sales);
    const bool asAsked = rollback.journal == QLatin1String("delete") && wal.journal == QLatin1String("wal");
    if (!asAsked)
        err << "the agent did not keep the journal it was asked for" << Qt::endl;
    return asAsked && rollback.failures == 0 && wal.failures == 0 ? 0 : 1;
}
