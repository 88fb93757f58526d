/*
 * Runs the agent binary as a child process and lets a test wait for its output, its port or its
 * exit. Output gathers in one buffer, filled both by the readyRead handler and by output(), and is
 * never emptied. The waits poll through spinUntil and return false when time runs out.
 */
#include "agentprocess.h"

#include "spin.h"

#include <QTcpSocket>
#include <QTimer>

AgentProcess::AgentProcess(const QProcessEnvironment &env)
{
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, &m_process,
                     [this] { m_output += m_process.readAll(); });
}

AgentProcess::~AgentProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString AgentProcess::binaryPath()
{
    return QStringLiteral(QUILLBOX_BINARY);
}

void AgentProcess::start(const QStringList &arguments)
{
    m_process.start(binaryPath(), arguments);
    m_process.waitForStarted(10000);
}

QString AgentProcess::output()
{
    m_output += m_process.readAll();
    // Decoding the whole buffer each time keeps a UTF-8 character intact when its bytes arrived in
    // two reads.
    return QString::fromUtf8(m_output);
}

bool AgentProcess::waitForOutput(const QString &text, int timeoutMs, int times)
{
    // Counts from the first output on, so text already seen matches at once; to await a repeat,
    // raise `times`.
    return spinUntil([&] { return output().count(text) >= times; }, timeoutMs);
}

bool AgentProcess::waitForExit(int timeoutMs)
{
    return spinUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
}

bool AgentProcess::waitForPort(quint16 port, int timeoutMs)
{
    return spinUntil(
        [&] {
            // An exited agent ends the wait early; the state check after the loop turns that into
            // false.
            if (m_process.state() == QProcess::NotRunning)
                return true;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        },
        timeoutMs)
           && m_process.state() != QProcess::NotRunning;
}

void AgentProcess::terminate()
{
    m_process.terminate();
    waitForExit(10000);
    if (m_process.state() != QProcess::NotRunning)
        m_process.kill();
}

bool AgentProcess::terminateAndWait(int timeoutMs)
{
    m_process.terminate();
    return waitForExit(timeoutMs);
}

void AgentProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(10000);
}
