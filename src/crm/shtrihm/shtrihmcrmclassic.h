#pragma once

#include "crm/abstractcrm.h"
#include "shtrihmapi.h"

#include <functional>
#include <memory>

// Shtrih-M registers through the vendor's classic driver library: one
// driver object whose properties are set before a method runs and read
// after it. The driver reaches the register on its USB network interface
// (RNDIS), or finds it on the local network. It knows the library only
// through ShtrihmApi: the real library when it is installed, the simulator
// in the tests and the demo. It runs in the register's device thread; the
// operator password goes with every command and never into the log.
class ShtrihmCRMClassic : public AbstractCRM
{
    Q_OBJECT
public:
    // `api` null: the library could not be loaded, and init() says so.
    explicit ShtrihmCRMClassic(std::unique_ptr<ShtrihmApi> api, QObject *parent = nullptr);
    ~ShtrihmCRMClassic() override;

    // The driver as the settings ask for it, with the card payment code of
    // the register settings and the section's address and password.
    static ShtrihmCRMClassic *fromSettings(QObject *parent);

    void setCardPaymentCode(int code) { m_cardPaymentCode = code; }
    int cardPaymentCode() const { return m_cardPaymentCode; }
    void setPassword(int password) { m_password = password; }
    void setRndisAddress(const QString &address) { m_rndisAddress = address; }
    // How the driver waits between status queries when a close is checked;
    // false ends the wait (the agent is closing). Tests shorten it.
    void setPause(std::function<bool(int)> pause) { m_pause = std::move(pause); }

    bool init() override;
    void close() override;
    bool isConnected() override;
    QString driverName() override { return QStringLiteral("ShtrihMClassic"); }
    bool is54fz() override;
    UnsentOfdInfo unsentOfdDocuments(const QString &operatorPassword) override;
    bool itemPostPreLine() override { return true; }
    int headerLines() override { return 2; }
    int trailerLines() override { return 3; }
    int lineLength() override { return 256; }
    int messageMaxLength() override { return 256; }
    int itemMaxLength() override { return 256; }
    int quantityDecimalPlaces() override { return 3; }
    QVariantMap additionalInfo() override;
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
    QString lastDocNumber() override { return {}; }
    QString lastFiscalSign() override { return {}; }
    quint8 validateMarkingCode(const MarkingCheckItem &item, bool accept, bool onlineAllowed) override;

private:
    friend class ShtrihmReceiptSteps;

    int run(ShtrihmMethod method);
    // `format` with the driver's result code (%1), its description (%2) and
    // a detail of the step (%3).
    QString driverError(const QString &format, const QString &detail = QString());
    // A warning, then the driver's result code and description.
    void logDriverResult(const QString &warning);
    // The operator password of a call: its own when given, else the driver's.
    void usePassword(const QString &operatorPassword);
    // Opens a shift when the register has none, cancels a document left open.
    void prepareShift();
    // Table, row and field for the next ReadTable or WriteTable.
    void selectField(int table, int row, int field);
    bool readTable(int table, int row, int field, qint64 *value);
    bool readTableText(int table, int row, int field, QString *value);
    bool writeTable(int table, int row, int field, const QVariant &value);
    bool printLine(const QString &text);
    void cancelDocument();
    bool closingCheck();
    CrmResult cash(int amount, const QString &operatorPassword, bool in);
    CrmResult report(const QString &operatorPassword, bool z);

    std::unique_ptr<ShtrihmApi> m_api;
    int m_cardPaymentCode = 2;
    int m_password;
    QString m_rndisAddress;
    std::function<bool(int)> m_pause;
};
