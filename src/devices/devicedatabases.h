#pragma once

#include "store/databaseset.h"

#include <QMutex>
#include <memory>

// The databases a device's commands write to (request keys, document
// numbers, stock), held by value in every command that runs in the device's
// thread. A vendor call may outlive the grace the agent gives it at exit;
// the application takes the databases back before it closes them, and a
// command that ends after that finds them gone instead of reaching a closed
// connection.
class DeviceDatabases
{
public:
    explicit DeviceDatabases(const DatabaseSet &set)
        : m_set(set)
    {
    }
    static std::shared_ptr<DeviceDatabases> share(const DatabaseSet &set)
    {
        return std::make_shared<DeviceDatabases>(set);
    }

    // Runs `use` with the databases while they are there; taking them back
    // waits for it. False, without running it, once they are gone.
    template<typename Use>
    bool with(Use use)
    {
        QMutexLocker lock(&m_mutex);
        if (m_gone)
            return false;
        use(m_set);
        return true;
    }
    // From now on no command reaches them (waits for one that does).
    void revoke()
    {
        QMutexLocker lock(&m_mutex);
        m_gone = true;
    }

private:
    QMutex m_mutex;
    DatabaseSet m_set;
    bool m_gone = false;
};

using SharedDatabases = std::shared_ptr<DeviceDatabases>;
