#pragma once

#include "crmresult.h"
#include "http/abstracthttphandler.h"
#include "store/databaseset.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>

class AbstractCRM;
class HttpRequest;
class HttpResponse;
class LMChZ;

// The fiscal register as JSON commands under /api/printer/. One command is
// in the register at a time: a command that arrives while another is being
// printed waits for its turn (its connection stays open, other requests are
// served), because two documents interleaved on one register would print
// the positions of one receipt into another.
class CRMHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    CRMHandler(AbstractCRM *crm, const DatabaseSet &databases, LMChZ *lmchz = nullptr, QObject *parent = nullptr);

    void setOperators(const QMap<QString, QString> &operators) { m_operators = operators; }
    // How long a command may wait for its turn before it is answered busy.
    void setMaxWait(int ms) { m_maxWait = ms; }
    // The page the EGAIS slip test prints as a QR code.
    void setEgaisTestUrl(const QString &url) { m_egaisTestUrl = url; }

    bool canHandle(HttpRequest *request) override;
    void handle(HttpRequest *request, HttpResponse *response) override;

private:
    using Command = CrmResult (CRMHandler::*)(HttpRequest *);
    struct CommandInfo
    {
        QList<int> methods;
        const char *logLine;
        bool infoLevel;
        Command run;
    };
    struct Waiting
    {
        QPointer<HttpRequest> request;
        QPointer<HttpResponse> response;
        const CommandInfo *command;
        QDateTime since;
    };

    static const QHash<QString, CommandInfo> &commands();
    void runNow(const CommandInfo &command, HttpRequest *request, HttpResponse *response);
    void runWaiting();
    void expireWaiting();
    void reply(HttpResponse *response, const CrmResult &result) const;

    CrmResult status(HttpRequest *);
    CrmResult setOptions(HttpRequest *);
    CrmResult setCrmOptions(HttpRequest *);
    CrmResult purchase(HttpRequest *);
    CrmResult services(HttpRequest *);
    CrmResult egaisSlipTest(HttpRequest *);
    CrmResult cashIn(HttpRequest *);
    CrmResult cashOut(HttpRequest *);
    CrmResult cash(HttpRequest *, bool in);
    CrmResult xReport(HttpRequest *);
    CrmResult zReport(HttpRequest *);
    CrmResult sale(HttpRequest *);
    CrmResult refund(HttpRequest *);
    CrmResult paycard(HttpRequest *);
    CrmResult correction(HttpRequest *);
    CrmResult nonFiscal(HttpRequest *);

    AbstractCRM *m_crm;
    DatabaseSet m_databases;
    LMChZ *m_lmchz;
    QMap<QString, QString> m_operators;
    int m_maxWait = 80000;
    QString m_egaisTestUrl = QStringLiteral(QUILLBOX_DEFAULT_HELP_URL);
    bool m_busy = false;
    QList<Waiting> m_waiting;
};
