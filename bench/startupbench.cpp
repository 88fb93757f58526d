// Start to listening: how long the agent takes from its process start until
// its port accepts a connection, headless (no window, no web view), with
// every module on and with the defaults, at a first start (databases made)
// and at a restart (databases there). The reference, measured in the same
// rounds: a bare Qt program that only listens, which pays the same process
// start and Qt libraries and nothing of the agent.
//   quillbox_startupbench AGENT_BINARY LISTEN_ONLY_BINARY ARCUS_LIBRARY [rounds]
// The scale and the customer display are simulators at the far end of
// pseudo-terminal cables (socat), the register is the Pirit driver's
// simulator, the card terminal the stand-in Arcus2 library, EGAIS, the
// marking module and the backend are closed loopback ports.
#include "benchagent.h"
#include "everymodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>

namespace {
struct Config
{
    QString name;
    QString home; // the folder's name
    QString program;
    bool agent = true;
    bool everyModule = false;
    bool firstStart = false;
    QList<double> ms{}; // the rounds measured (braced, so the table below may leave it out)
    int failures = 0;
};

class Bench
{
public:
    explicit Bench(const QString &arcusLibrary)
        : m_every(arcusLibrary)
    {
        m_port = BenchAgent::freePort();
        m_closed = BenchAgent::freePort();
    }

    QString plug() { return m_every.plug(); }

    // What the first start that never listened said on its way out.
    QString said() const { return m_said; }

    // Milliseconds from the process start to an accepted connection; < 0
    // when it never listened.
    double measure(Config &config, int round)
    {
        // A home of each configuration's own; a first start gets a new one
        // every round.
        const QString home = m_dir.filePath(config.home + (config.firstStart ? QString::number(round + 1) : QString()));
        if (config.agent && !QFile::exists(home))
            writeSettings(home, config.everyModule);
        QProcess process;
        process.setProcessEnvironment(BenchAgent::environment(home));
        // What it says goes to a file, read only when it never listened.
        const QString said = m_dir.filePath(QStringLiteral("said.txt"));
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(said);
        // The reference is told its port; the agent reads it from its settings.
        QStringList arguments;
        if (!config.agent)
            arguments << QString::number(m_port);
        QElapsedTimer clock;
        clock.start();
        process.start(config.program, arguments);
        double ms = -1;
        while (clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(50)) {
                ms = double(clock.nsecsElapsed()) / 1e6;
                break;
            }
            // The simulators answer the agent's devices meanwhile.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(2000);
        if (config.firstStart)
            QDir(home).removeRecursively();
        if (ms < 0 && m_said.isEmpty()) {
            QFile file(said);
            if (file.open(QIODevice::ReadOnly))
                m_said = config.name + QStringLiteral(": ") + QString::fromUtf8(file.readAll().right(2000));
        }
        return ms;
    }

private:
    void writeSettings(const QString &home, bool everyModule)
    {
        BenchAgent::writeSettings(home, m_port,
                                  QStringLiteral("[app_server]\nscheme=http\nhost=127.0.0.1:%1\n").arg(m_closed));
        if (everyModule) {
            QSettings conf(home + QStringLiteral("/.config/QUILLBOX/Quillbox.conf"), QSettings::IniFormat);
            for (const auto &[key, value] : m_every.settings(m_closed))
                conf.setValue(key, value);
        }
    }

    QTemporaryDir m_dir;
    EveryModule m_every;
    quint16 m_port = 0;
    quint16 m_closed = 0;
    QString m_said;
};

double at(QList<double> sorted, double share)
{
    return sorted.at(qMin(sorted.size() - 1, int(share * sorted.size())));
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        out << "usage: quillbox_startupbench AGENT_BINARY LISTEN_ONLY_BINARY ARCUS_LIBRARY [rounds]\n";
        return 2;
    }
    const int rounds = args.size() > 4 ? qMax(3, args.at(4).toInt()) : 15;
    Bench bench(args.at(3));
    const QString plugged = bench.plug();
    if (!plugged.isEmpty()) {
        out << "startup: " << plugged << "\n";
        return 1;
    }
    const QString agent = args.at(1);
    QList<Config> configs = {
        {.name = QStringLiteral("reference: a Qt program that only listens"), .home = QStringLiteral("reference"),
         .program = args.at(2), .agent = false},
        {.name = QStringLiteral("agent, defaults, restart"), .home = QStringLiteral("defaults"), .program = agent},
        {.name = QStringLiteral("agent, every module on, restart"), .home = QStringLiteral("every"), .program = agent,
         .everyModule = true},
        {.name = QStringLiteral("agent, every module on, first start"), .home = QStringLiteral("first"), .program = agent,
         .everyModule = true, .firstStart = true},
    };
    // One start of each first: the databases of the restarts are made, the
    // files are in the page cache.
    for (Config &config : configs)
        bench.measure(config, -1);
    // Interleaved rounds: the machine's load falls on every figure alike.
    for (int round = 0; round < rounds; ++round) {
        for (Config &config : configs) {
            const double ms = bench.measure(config, round);
            if (ms < 0)
                ++config.failures;
            else
                config.ms << ms;
        }
    }
    out << "start to listening, headless, " << rounds << " rounds (ms from the process start to an accepted connection)\n";
    double reference = 0;
    for (Config &config : configs) {
        if (config.ms.isEmpty()) {
            out << config.name << ": never listened\n";
            continue;
        }
        std::sort(config.ms.begin(), config.ms.end());
        const double median = at(config.ms, 0.5);
        if (!config.agent)
            reference = median;
        out << config.name << ": median " << QString::number(median, 'f', 1) << ", p90 "
            << QString::number(at(config.ms, 0.9), 'f', 1) << ", min " << QString::number(config.ms.first(), 'f', 1)
            << ", max " << QString::number(config.ms.last(), 'f', 1);
        if (config.agent && reference > 0)
            out << ", the agent's own part " << QString::number(median - reference, 'f', 1);
        if (config.failures)
            out << ", failed starts " << config.failures;
        out << "\n";
    }
    if (!bench.said().isEmpty())
        out << "a start that never listened said:\n" << bench.said() << "\n";
    return 0;
}
