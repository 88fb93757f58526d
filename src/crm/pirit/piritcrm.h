#pragma once

#include "crm/abstractcrm.h"
#include "piritapi.h"

#include <functional>
#include <memory>

class PiritPrinter;

// Pirit registers (Viki Print) on a serial port through the vendor's
// library: every document is opened, filled and closed by the library's
// calls, with texts in the register's code page. The driver knows the
// library only through PiritApi: the real library when it is installed,
// the simulator in the tests and the demo. It runs in the register's device
// thread.
class PiritCRM : public AbstractCRM
{
    Q_OBJECT
public:
    // `api` null: the library could not be loaded, and init() says so.
    explicit PiritCRM(std::unique_ptr<PiritApi> api, QObject *parent = nullptr);
    ~PiritCRM() override;

    // The driver as the settings ask for it: the simulator when the Pirit
    // section says so, otherwise the vendor's library; with the card
    // payment code of the register settings.
    static PiritCRM *fromSettings(QObject *parent);

    void setCardPaymentCode(int code) { m_cardPaymentCode = code; }
    int cardPaymentCode() const { return m_cardPaymentCode; }
    // How the driver waits between status queries when a close is checked;
    // false ends the wait (the agent is closing). Tests shorten it.
    void setPause(std::function<bool(int)> pause) { m_pause = std::move(pause); }

    bool init() override;
    void close() override;
    bool isConnected() override;
    QString driverName() override { return QStringLiteral("Pirit-lib"); }
    bool is54fz() override { return true; }
    UnsentOfdInfo unsentOfdDocuments(const QString &operatorPassword) override;
    bool itemPostPreLine() override { return true; }
    int headerLines() override { return 3; }
    int trailerLines() override { return 3; }
    int lineLength() override { return 32; }
    int messageMaxLength() override { return 255; }
    int itemMaxLength() override { return 255; }
    int quantityDecimalPlaces() override { return 3; }
    QVariantMap additionalInfo() override { return {}; }
    QJsonObject ccmInfo() override;
    CrmResult setOptions(const QList<ClicheLine> &header, const QList<ClicheLine> &trailer) override;
    CrmResult setCrmOptions(const CrmOptions &options) override;
    bool isDayOpened() override;
    bool shiftExceed24h() override;
    CrmResult printNonFiscal(const NonFiscalItems &items) override;
    CrmResult zReport(const QString &operatorPassword) override;
    CrmResult xReport(const QString &operatorPassword) override;
    CrmResult sale(Receipt &receipt) override;
    CrmResult purchase(Receipt &receipt) override;
    CrmResult refund(Receipt &receipt) override;
    CrmResult cashIn(int amount, const QString &operatorPassword) override;
    CrmResult cashOut(int amount, const QString &operatorPassword) override;
    CrmResult egaisSlip(const QStringList &lines, const QString &url, const QString &sign, int *qrError) override;
    CrmResult paycardSlip(const PaycardSlipData &slip) override;
    CrmResult correction(const CorrectionData &data) override;
    CrmResult checkMarkingCode(const MarkingCheckItem &item) override;
    QList<int> registeredTaxSystems() override;
    QString ffdVersion() override;
    QString lastDocNumber() override;
    QString lastFiscalSign() override;
    quint8 validateMarkingCode(const MarkingCheckItem &item, bool accept, bool onlineAllowed) override;

private:
    friend class PiritReceiptSteps;

    // Opens a fiscal or cash document after a clean status; false when the
    // register is in trouble or refused.
    bool openDocument(int type, const QString &operatorName, int taxSystem, bool withTax);
    void logOpenFailure();
    bool reconnect();
    quint8 checkCode(const QByteArray &code, const QString &quantity, quint8 plannedStatus, quint8 unit);
    // The receipt's close: the register's own answer, then its status.
    bool closeReceipt();
    QString receiptField(int index, const char *name);
    void openService();
    CrmResult cash(int amount, bool in);
    // Prints a long text whole, or in pieces of 70 characters when the
    // register refuses it whole.
    bool printSplit(const QString &text, const char *wholeFailed, const char *splitPrefix, const char *pieceFailed);
    QString operatorName() const;

    std::unique_ptr<PiritApi> m_api;
    std::unique_ptr<PiritPrinter> m_printer;
    int m_cardPaymentCode = 1;
    QString m_cashierName;
    std::function<bool(int)> m_pause;
};
