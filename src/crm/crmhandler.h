#pragma once

#include "crmresult.h"
#include "http/abstracthttphandler.h"
#include "store/databaseset.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <optional>

class AbstractCRM;
class ThreadDb;
class DeviceWorker;
class HttpRequest;
class HttpResponse;
class LMChZ;

// The fiscal register as JSON commands under /api/printer/. The register
// lives in a device worker of its own: every command (also the check that
// the register is connected) runs there, one at a time in arrival order,
// and is answered later through a deferred response, so a receipt that
// takes seconds to print holds up no other request. A command that waits
// for its turn longer than the bound is answered "busy".
class CRMHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    // `crm` lives in `worker`'s thread; both null when no register is set up.
    CRMHandler(AbstractCRM *crm, DeviceWorker *worker, const DatabaseSet &databases, LMChZ *lmchz = nullptr,
               QObject *parent = nullptr);

    void setOperators(const QMap<QString, QString> &operators) { m_operators = operators; }
    // The page the EGAIS slip test prints as a QR code.
    void setEgaisTestUrl(const QString &url) { m_egaisTestUrl = url; }

    bool canHandle(HttpRequest *request) override;
    void handle(HttpRequest *request, HttpResponse *response) override;

    // A printing command's request key: the Idempotency-Key header, else a
    // top-level "request_id" string of the body; empty when there is none.
    static QString requestKey(const HttpRequest &request);
    // Keys are kept this long, then purged at start.
    static constexpr int KeptKeyDays = 7;
    static int purgeOldKeys(ThreadDb *sysDb, const QDateTime &now);
    // Every command but the status drives the register.
    bool isGuarded(const HttpRequest &request) const override;

private:
    using Command = CrmResult (CRMHandler::*)(const QByteArray &body);
    struct CommandInfo
    {
        QList<int> methods;
        const char *logLine;
        bool infoLevel;
        Command run;
        // Prints a document: a request key makes a repeat answer the first
        // result instead of printing again.
        bool printing = false;
    };
    // The answer as it goes out.
    struct Answer
    {
        int status = 200;
        QByteArray body;
        bool replayed = false;
    };

    static const QHash<QString, CommandInfo> &commands();
    // A scanned marking code: online for the permit-mode groups, else the register.
    void checkMarkedGoods(const QByteArray &body, HttpResponse *response);
    // In the register's thread: connected check, then the command.
    CrmResult execute(const CommandInfo *command, const QString &url, const QByteArray &body);
    static Answer answerFor(const CrmResult &result, bool offline);
    void reply(HttpResponse *response, const Answer &answer) const;
    void reply(HttpResponse *response, const CrmResult &result) const { reply(response, answerFor(result, !isOnline())); }
    // A printing command sent with a key: the recorded answer, or the
    // command run and its successful answer recorded before it goes out.
    // What identifies a keyed request: its key, its command and its body's hash.
    struct Keyed
    {
        QString key;
        QString path;
        QByteArray bodyHash;
    };
    Answer executeKeyed(const CommandInfo *command, const QString &url, const QByteArray &body, const Keyed &keyed,
                        bool offline);
    // The recorded answer of a key, if any (a conflict when the key was used
    // for another command or another body).
    std::optional<Answer> recorded(const Keyed &keyed, bool offline);

    // The commands, each in the register's thread with the request's body.
    CrmResult status(const QByteArray &);
    CrmResult setOptions(const QByteArray &body);
    CrmResult setCrmOptions(const QByteArray &body);
    CrmResult purchase(const QByteArray &body);
    CrmResult services(const QByteArray &);
    CrmResult egaisSlipTest(const QByteArray &);
    CrmResult cashIn(const QByteArray &body);
    CrmResult cashOut(const QByteArray &body);
    CrmResult cash(const QByteArray &body, bool in);
    CrmResult xReport(const QByteArray &);
    CrmResult zReport(const QByteArray &);
    CrmResult sale(const QByteArray &body);
    CrmResult refund(const QByteArray &body);
    CrmResult paycard(const QByteArray &body);
    CrmResult correction(const QByteArray &body);
    CrmResult nonFiscal(const QByteArray &body);

    AbstractCRM *m_crm;
    DeviceWorker *m_worker;
    DatabaseSet m_databases;
    LMChZ *m_lmchz;
    // Written at start-up, read by commands in the register's thread.
    QMap<QString, QString> m_operators;
    QString m_egaisTestUrl = QStringLiteral(QUILLBOX_DEFAULT_HELP_URL);
};
