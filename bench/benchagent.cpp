/*
 * Runs the agent as a child process in a temporary home with its own settings and loopback port.
 * The constructor picks the port and writes it to the settings file, so both are ready before
 * start() launches the binary. start() then tries that same port until a connection succeeds, and
 * the destructor stops the process.
 */
#include "benchagent.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

BenchAgent::BenchAgent(const QString &binary, const QString &extraSettings)
    : m_binary(binary)
{
    m_port = freePort();
    writeSettings(m_home.path(), m_port, extraSettings);
}

void BenchAgent::writeSettings(const QString &home, quint16 port, const QString &extraSettings)
{
    QDir().mkpath(home + QStringLiteral("/.config/QUILLBOX"));
    QFile conf(home + QStringLiteral("/.config/QUILLBOX/Quillbox.conf"));
    conf.open(QIODevice::WriteOnly);
    conf.write(QStringLiteral("[quillbox]\nclient_id=id5\npos_id=3\n[http_server]\naddress=127.0.0.1\nport=%1\n")
                   .arg(port)
                   .toUtf8());
    // The text lands after [http_server], so keys placed before a group header of its own would
    // belong to that group.
    conf.write(extraSettings.toUtf8());
}

BenchAgent::~BenchAgent()
{
    // m_process is declared after m_home and so destroyed before it: the folder goes only after
    // the process object.
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
}

QProcessEnvironment BenchAgent::environment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

quint16 BenchAgent::freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool BenchAgent::start()
{
    m_process.setProcessEnvironment(environment(m_home.path()));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(m_binary, {});
    // With connections refused at once, 400 rounds of 50 ms take about 20 s; an agent that exits
    // ends the loop sooner.
    for (int i = 0; i < 400 && m_process.state() != QProcess::NotRunning; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(100))
            return true;
        QEventLoop wait;
        QTimer::singleShot(50, &wait, &QEventLoop::quit);
        wait.exec();
    }
    return false;
}
