#pragma once

#include "devicedatabases.h"
#include "http/abstracthttphandler.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <functional>
#include <optional>

class DeviceWorker;
class HttpRequest;
class HttpResponse;
class ThreadDb;

// What a device command answers, as it goes out: the status, the body, and
// whether it is the recorded answer of an earlier request with its key.
struct DeviceAnswer
{
    int status = 200;
    QByteArray body;
    bool replayed = false;
};

// The endpoint of a device family (register, terminal, scale, display,
// alcohol module): a command table (which is also the handler's routes: a
// row per command, then the family's claim for the paths no row names),
// commands run in the device's worker one at a time and answered later
// through a deferred response, the "busy"
// answer when a command waited too long for its turn, request keys that
// make a command exactly-once, and the family's headers on every reply.
//
// A family gives its table, its texts and the job each command becomes. A
// job runs in the device's thread and carries everything it needs by value:
// the handler may be gone by the time a vendor call returns.
class DeviceHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    // One row of a family's command table. The row's path picks it for any
    // method (a path's guard is the row's whatever the method); its methods
    // then say whether the request is the command or an unknown one.
    struct Command
    {
        QList<int> methods;  // HttpMethods
        QString path;
        bool prefix = false; // the path starts with `path` (else equals it)
        bool guarded = true; // drives the device: only past the origin guard
        bool keyed = false;  // a request key answers a repeat with the first answer
        int id = 0;          // the family's own name for the command
    };

    // A refusal in the family's words: its error code, message and
    // description.
    struct Failure
    {
        int error = 500;
        QString message;
        QString description;
    };

    // The family's texts and headers.
    struct Family
    {
        QString scope;                // the request keys' scope ("register")
        QRegularExpression claims;    // the paths the endpoint answers (the whole path)
        QString claimLog;             // debug, when it claims a request
        QHash<int, QString> commandClaimLogs; // by command id: a command claimed in other words
        QString handleLog;            // debug, when it handles one
        QString replyLog;             // debug, before the reply's body
        QList<QPair<QString, QString>> headers;
        bool json = false;            // the answers are JSON: written with their content type
        bool answersPreflight = true; // OPTIONS: 204 with the headers
        QString replayLog;            // info, "%1" the key's length
        QString recordFailedLog;      // critical, the answer could not be kept
        Failure busy;                 // the command's turn did not come in time
        Failure notConfigured;        // the family's device is not set up
    };

    // A command as it runs in the device's thread: one that answers when
    // its call returns, or one that answers later through `finish` (a
    // terminal that reports its result by a signal), calling it once, in
    // the device's thread.
    using Job = std::function<DeviceAnswer()>;
    using Finish = std::function<void(const DeviceAnswer &answer)>;
    using LaterJob = std::function<void(Finish finish)>;
    // How the family writes a refusal, as a value that may go to the
    // device's thread (it logs the refusal as the family does).
    using Refusal = std::function<DeviceAnswer(const Failure &failure)>;

    // A key longer than this is refused; keys are kept this long, then
    // purged at start.
    static constexpr int MaxKeyLength = 200;
    static constexpr int KeptKeyDays = 7;

    // The request key of a keyed command: the Idempotency-Key header, else a
    // top-level "request_id" string of the body; empty when there is none.
    static QString requestKey(const HttpRequest &request);
    // Drops every device's keys older than KeptKeyDays.
    static int purgeOldKeys(ThreadDb *sysDb, const QDateTime &now);

    void handle(HttpRequest *request, HttpResponse *response) override;

    const Family &family() const { return m_family; }
    // The row a request asks for (null: no such command).
    const Command *commandFor(const HttpRequest &request) const;

protected:
    // `worker` null: the family's device is not set up.
    DeviceHandler(Family family, QList<Command> commands, DeviceWorker *worker, SharedDatabases databases,
                  QObject *parent = nullptr);

    // The job of a command, made on the main thread from the request (null
    // `command`: a path the table does not know). It runs in the device's
    // thread. A family gives one of the two; the second runs the first.
    virtual Job jobFor(const Command *command, const HttpRequest &request);
    virtual LaterJob laterJobFor(const Command *command, const HttpRequest &request);
    virtual Refusal refusals() const = 0;
    // A command the family answers itself, on this thread (a check that goes
    // online, an answer without the device); true when it took the request.
    virtual bool answerHere(const Command *command, HttpRequest *request, HttpResponse *response);

    DeviceWorker *worker() const { return m_worker; }
    const SharedDatabases &databases() const { return m_databases; }

    // Answers now, or later for a response deferred by the family.
    void reply(HttpResponse *response, const DeviceAnswer &answer) const;
    // The same without the handler: for an answer that comes after the
    // handler may be gone (the headers were set when the request came).
    static void write(HttpResponse *response, const DeviceAnswer &answer, const QString &replyLog, bool json);

private:
    static QList<Route> routesOf(const Family &family, const QList<Command> &commands);
    // Runs `job` in the device's thread and answers with what it returns,
    // or with the family's busy refusal when its turn did not come in time.
    void submit(HttpResponse *response, LaterJob job, const Refusal &refuse);

    Family m_family;
    QList<Command> m_commands;
    DeviceWorker *m_worker;
    SharedDatabases m_databases;
    bool m_keysKept = false; // request keys need sys.db
};
