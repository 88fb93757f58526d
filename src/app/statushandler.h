#pragma once

#include "http/abstracthttphandler.h"

class EventQueue;
class ThreadDb;

// Answers "/quillbox_common/dedovo/off/status": offline or not, version,
// cashier, binding, what still waits in the event queue, and how the last
// reference update went, and what the start found wrong in the databases.
// The same request with "startup" is how a second
// copy of the agent finds this one.
class StatusHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    StatusHandler(ThreadDb *sysDb, EventQueue *queue, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;
signals:
    void startup();

private:
    // Everything the reply shows.
    struct Inputs
    {
        bool offline = false;
        QString version;
        QString login;
        QString ownerId;
        QString posId;
        int pendingCount = 0;
        QString uploadError;
        QByteArray pendingList;
        int referencesCode = 0;
        QString referencesDescription;
        QStringList databaseProblems;
        QStringList simulatedDevices;
        bool operator==(const Inputs &) const = default;
    };
    static QByteArray replyBody(const Inputs &inputs);

    ThreadDb *m_sysDb;
    EventQueue *m_queue;
    Inputs m_inputs;
    QByteArray m_reply;
};
