#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// The agent as a child process for the benchmarks: a private home with a
// settings file bound to a shop and point of sale, and a port of its own.
class BenchAgent
{
public:
    // `extraSettings` is appended to the settings file (INI groups).
    BenchAgent(const QString &binary, const QString &extraSettings);
    ~BenchAgent();

    // Starts the agent and waits until it accepts connections.
    bool start();
    quint16 port() const { return m_port; }
    QString home() const { return m_home.path(); }
    qint64 pid() const { return m_process.processId(); }

    // What the agent runs with in a bench: `home` as its home and every XDG
    // folder in it, headless whatever display this session has.
    static QProcessEnvironment environment(const QString &home);
    // A loopback port nobody listens on at the moment of the call.
    static quint16 freePort();
    // The settings every bench's agent starts from (binding, its own address
    // and port), then `extraSettings` as INI text.
    static void writeSettings(const QString &home, quint16 port, const QString &extraSettings = {});

private:
    QString m_binary;
    QTemporaryDir m_home;
    quint16 m_port = 0;
    QProcess m_process;
};
