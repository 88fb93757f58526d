#pragma once

#include "crm/crmhandler.h"

#include <QUrl>
#include <memory>

// The register endpoint of a shop that sells alcohol: every register command
// as CRMHandler serves it, except the sale. A sale with marked bottles or
// beer is first registered at the shop's UTM (one cheque document per kind),
// the buyer's slip with the UTM's URL as a QR code is printed, and only then
// the fiscal receipt. "/api/egais/sale" registers without printing anything.
//
// The whole sale, UTM exchanges included, is one job in the register's
// worker: no other register command can slip in between the registration
// and its slip and receipt, and a second sale waits for the first to end.
// The UTM is asked asynchronously from that thread (its event loop carries
// the reply), bounded by "utm_timeout"; nothing waits in a loop.
class EgaisCrmHandler : public CRMHandler
{
    Q_OBJECT
public:
    // As CRMHandler's; the UTM's address, the owner's id and the time bound
    // are read from the "egais" settings when each sale starts.
    EgaisCrmHandler(AbstractCRM *crm, DeviceWorker *worker, SharedDatabases databases, QObject *parent = nullptr);
    ~EgaisCrmHandler() override;

    // The UTM's address ("utm_address"); cheques go to <address>/xml.
    void setUtmAddress(const QString &address);
    QUrl utmChequeUrl() const { return m_chequeUrl; }
    // "ignore_slip_error": a register that cannot print the QR code (its
    // detail 150 or 111) does not stop the sale.
    void setIgnoreSlipError(bool ignore) { m_ignoreSlipError = ignore; }
    bool ignoreSlipError() const { return m_ignoreSlipError; }

    // The UTM's accepted answer of a keyed sale is kept under these scopes
    // of the request keys, so a repeat of a sale that failed later does not
    // register the same bottles (or beer) again.
    static constexpr const char *AlcoholScope = "egais";
    static constexpr const char *BeerScope = "egais-beer";

signals:
    // The UTM answered (accepted or refused a document) / did not answer.
    void utmConnectionSuccess();
    void utmConnectionError();

protected:
    LaterJob laterJobFor(const Command *command, const HttpRequest &request) override;

public:
    // Carries the signals from the register's thread while the handler lives.
    struct Relay;

private:
    std::shared_ptr<Relay> m_relay;
    QUrl m_chequeUrl;
    bool m_ignoreSlipError = false;
};
