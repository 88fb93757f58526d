#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// A serial cable made of two pseudo-terminals joined by socat: the agent
// opens `devicePath()` as it would a COM port, a simulator opens
// `simulatorPath()`. Pulling the cable (unplug) ends socat, so the agent's
// side fails as an unplugged USB adapter does; plugging it back starts a new
// pair under the same names.
class PtyPair : public QObject
{
    Q_OBJECT
public:
    // `folder` holds the two links, named `name` and `name`.sim.
    PtyPair(const QString &folder, const QString &name, QObject *parent = nullptr);
    ~PtyPair() override;

    // False (with the reason in error()) when socat is missing or the pair
    // did not come up within a few seconds.
    bool plug();
    void unplug();
    bool isPlugged() const { return m_socat.state() == QProcess::Running; }

    QString devicePath() const { return m_device; }
    QString simulatorPath() const { return m_simulator; }
    QString error() const { return m_error; }

    static bool socatInstalled();

private:
    QProcess m_socat;
    QString m_device;
    QString m_simulator;
    QString m_error;
};
