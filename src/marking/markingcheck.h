#pragma once

#include "crm/crmrecords.h"
#include "crm/crmhandler.h"
#include "crm/crmresult.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <functional>

class LMChZ;

// How a scanned marking code is checked before the sale: goods of the
// permit-mode groups online at the marking operator (the CDN host found at
// start), falling back to the local marking module; every other group
// through the register. The identifiers of the online check (reqId,
// reqTimestamp) come back in doc_fpd and doc_num_ccm for the sale.
namespace MarkingCheck {
constexpr int OnlineTimeout = 5000;

// The check of a permit-mode group; `done` on this thread, unless `context`
// goes first. `lm` may be null: without a CDN host the local module is asked
// anyway, after an operator failure only when there is one.
void checkOnline(const MarkingCheckItem &item, LMChZ *lm, QObject *context, std::function<void(const CrmResult &)> done);
// The check the register's endpoint is given for the permit-mode groups
// (through `lm` while it exists, when the shop has one).
CRMHandler::OnlineCheck onlineCheck(LMChZ *lm);
CrmResult fromOperatorReply(const QByteArray &body);
CrmResult fromModuleReply(const QJsonObject &reply);
} // namespace MarkingCheck

// Finds the marking operator's CDN host: the directory's list, then the
// health check of each host; the fastest answer wins (the first on a tie).
// The result goes to the lm_chz setting "cdn_host" (emptied when the list
// cannot be had). Asynchronous, each request bounded.
class CdnDiscovery : public QObject
{
    Q_OBJECT
public:
    static constexpr int RequestTimeout = 10000;
    explicit CdnDiscovery(QObject *parent = nullptr);
    void start();

signals:
    void finished(QString host);

private:
    void pingNext();
    void finish(const QString &host);

    QStringList m_hosts;
    int m_next = 0;
    QString m_best;
    qint64 m_bestMs = -1;
    QElapsedTimer m_clock;
    bool m_running = false;
};
