#pragma once

#include <QMutex>
#include <QString>

// Process-wide status of the agent, read by the status endpoint and written
// by the modules that learn it. Shared between threads.
class AppStatus
{
public:
    static AppStatus &instance();

    // Version of the front end's static files announced by the backend.
    QString staticVersion() const;
    void setStaticVersion(const QString &version);

private:
    mutable QMutex m_mutex;
    QString m_staticVersion;
};
