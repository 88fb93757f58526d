#pragma once

#include "crmrecords.h"
#include "crmresult.h"
#include "devices/devicehandler.h"

#include <QMap>
#include <functional>

class AbstractCRM;

// The fiscal register as JSON commands under /api/printer/. The register
// lives in a device worker of its own: every command (also the check that
// the register is connected) runs there, one at a time in arrival order,
// and is answered later through a deferred response, so a receipt that
// takes seconds to print holds up no other request. A command that waits
// for its turn longer than the bound is answered "busy".
class CRMHandler : public DeviceHandler
{
    Q_OBJECT
public:
    // `crm` lives in `worker`'s thread; both null when no register is set up.
    CRMHandler(AbstractCRM *crm, DeviceWorker *worker, SharedDatabases databases, QObject *parent = nullptr);

    void setOperators(const QMap<QString, QString> &operators) { m_operators = operators; }
    // The page the EGAIS slip test prints as a QR code.
    void setEgaisTestUrl(const QString &url) { m_egaisTestUrl = url; }
    // The check of a permit-mode group's code at the marking operator (and
    // the local module); its answer comes on this thread, unless `context`
    // goes first.
    using OnlineCheck =
        std::function<void(const MarkingCheckItem &item, QObject *context, std::function<void(const CrmResult &)> done)>;
    void setOnlineCheck(OnlineCheck check) { m_onlineCheck = std::move(check); }

    // What a register command needs in the register's thread, carried there
    // by value: the handler may be gone when a vendor call returns.
    struct Context
    {
        AbstractCRM *crm = nullptr;
        SharedDatabases databases;
        QMap<QString, QString> operators;
        QString egaisTestUrl;
    };
    using Run = CrmResult (*)(const Context &context, const QByteArray &body);

protected:
    // A register endpoint that does more than the register: its own words
    // for claiming and handling a request, and commands of its own after the
    // register's (their ids past the register's rows, run by its own jobs).
    struct Extension
    {
        QString claimLog;
        QString handleLog;
        QList<Command> commands;
        QHash<int, QString> commandClaimLogs; // by id, for the added commands

    };
    CRMHandler(AbstractCRM *crm, DeviceWorker *worker, SharedDatabases databases, const Extension &extension,
               QObject *parent = nullptr);

    AbstractCRM *crm() const { return m_crm; }
    Job jobFor(const Command *command, const HttpRequest &request) override;
    Refusal refusals() const override;
    bool answerHere(const Command *command, HttpRequest *request, HttpResponse *response) override;

private:
    // A scanned marking code: online for the permit-mode groups, else the register.
    void checkMarkedGoods(const QByteArray &body, HttpResponse *response);

    AbstractCRM *m_crm;
    QMap<QString, QString> m_operators;
    QString m_egaisTestUrl = QStringLiteral(QUILLBOX_DEFAULT_HELP_URL);
    OnlineCheck m_onlineCheck;
};
