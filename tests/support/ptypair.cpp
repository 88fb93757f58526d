#include "ptypair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

PtyPair::PtyPair(const QString &folder, const QString &name, QObject *parent)
    : QObject(parent)
    , m_device(QDir(folder).filePath(name))
    , m_simulator(QDir(folder).filePath(name + QStringLiteral(".sim")))
{
}

PtyPair::~PtyPair()
{
    unplug();
}

bool PtyPair::socatInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty();
}

bool PtyPair::plug()
{
    if (isPlugged())
        return true;
    if (!socatInstalled()) {
        m_error = QStringLiteral("socat is not installed");
        return false;
    }
    // raw, no echo: bytes pass as they are, as on a real line.
    const QString options = QStringLiteral("pty,raw,echo=0,link=");
    m_socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_socat.start(QStringLiteral("socat"), {options + m_device, options + m_simulator});
    if (!m_socat.waitForStarted(5000)) {
        m_error = m_socat.errorString();
        return false;
    }
    // Links appear once socat has made both terminals.
    const QDeadlineTimer deadline(5000);
    while (!(QFileInfo::exists(m_device) && QFileInfo::exists(m_simulator))) {
        if (deadline.hasExpired() || m_socat.state() != QProcess::Running) {
            m_error = QStringLiteral("socat made no terminals");
            unplug();
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

void PtyPair::unplug()
{
    if (m_socat.state() == QProcess::NotRunning)
        return;
    m_socat.terminate();
    if (!m_socat.waitForFinished(3000)) {
        m_socat.kill();
        m_socat.waitForFinished(3000);
    }
    // socat removes its links when it ends; a killed one may leave them.
    QFile::remove(m_device);
    QFile::remove(m_simulator);
}
