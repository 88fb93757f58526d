#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// The real agent binary as a child process, with its output collected, so a
// test can watch a start the way an operator would.
class AgentProcess
{
public:
    explicit AgentProcess(const QProcessEnvironment &env);
    ~AgentProcess();

    void start(const QStringList &arguments = {});
    // Waits until the agent's output holds `text` (at least `times` times).
    bool waitForOutput(const QString &text, int timeoutMs = 20000, int times = 1);
    bool waitForExit(int timeoutMs = 20000);
    // Waits until something accepts connections on the port.
    bool waitForPort(quint16 port, int timeoutMs = 20000);
    void terminate();
    // SIGTERM, then waits; false if the agent is still running after it.
    bool terminateAndWait(int timeoutMs);
    // SIGKILL: the process gets no chance to tidy up, as in a power cut.
    void kill();

    QString output();
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }

    static QString binaryPath();

private:
    QProcess m_process;
    QByteArray m_output;
};
