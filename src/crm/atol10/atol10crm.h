#pragma once

#include "atolapi.h"
#include "crm/abstractcrm.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// ATOL registers through the vendor's driver library (version 10): one
// library handle opened with the library's own JSON connection settings,
// then documents driven by numbered parameters and calls. The driver knows
// the library only through AtolApi: the real library when it is installed,
// the simulator in the tests and the demo.
//
// Everything runs in the register's device thread; the marking checks wait
// there between their polls.
class Atol10CRM : public AbstractCRM
{
    Q_OBJECT
public:
    // `api` null: the library could not be loaded, and init() says so.
    explicit Atol10CRM(std::unique_ptr<AtolApi> api, QObject *parent = nullptr);
    ~Atol10CRM() override;

    // The driver as the settings ask for it: the simulator when the ATOL
    // section says so, otherwise the vendor's library from its folder.
    static Atol10CRM *fromSettings(QObject *parent);

    // The library's JSON connection settings, handed over unchanged.
    void setSettings(const QString &settings);
    // The settings as the log shows them: passwords by their length only.
    static QString settingsForLog(const QString &settings);
    // How the driver waits between marking polls; false ends the wait
    // (the agent is closing). Tests shorten it.
    void setPause(std::function<bool(int)> pause) { m_pause = std::move(pause); }
    // The longest wait for the storage to finish checking a receipt's codes.
    void setMarkingWaitLimit(int ms) { m_markingWaitLimit = ms; }

    bool init() override;
    void close() override;
    bool isConnected() override;
    QString driverName() override { return QStringLiteral("Atol10"); }
    bool is54fz() override { return true; }
    UnsentOfdInfo unsentOfdDocuments(const QString &operatorPassword) override;
    bool itemPostPreLine() override { return true; }
    int headerLines() override { return 3; }
    int trailerLines() override { return 3; }
    int lineLength() override { return 127; }
    int messageMaxLength() override { return 127; }
    int itemMaxLength() override { return 127; }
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
    QString lastDocNumber() override;
    QString lastFiscalSign() override;
    quint8 validateMarkingCode(const MarkingCheckItem &item, bool accept, bool onlineAllowed) override;

    // Read by tests.
    bool internetOnly() const { return m_internetOnly; }
    uint ffdCode() const { return m_ffdCode; }

private:
    friend class AtolReceiptSteps;

    static double roubles(qint64 kopecks) { return double(kopecks) / 100.0; }
    // The library's last error, read right after the call that failed.
    struct LibError
    {
        int code = 0;
        QString text;
    };
    LibError lastError();
    // The failure of a step: "T code: text" as the description, error 500,
    // message T, a warning, and the open document cancelled when asked.
    void failStep(CrmResult *result, const QString &text, bool cancel);
    // A failure whose description is a pattern filled with the error code
    // and the library's text.
    void failWith(CrmResult *result, int error, const QString &pattern, bool cancel);
    void failWith(CrmResult *result, int error, const QString &pattern, const LibError &cause);
    // Every operation's result goes out through here: a failure is logged
    // in its log form.
    static CrmResult done(const CrmResult &result);
    // Query of the register (query_data) or of its fiscal storage
    // (fn_query_data) for one data type; true on success.
    bool query(uint type);
    bool queryStorage(uint type, int tag = 0);
    bool connectionAlive();
    void logResult();
    void registerCashier(const QString &name, const QString &inn);
    bool printLine(const QString &text, uint alignment = AtolParam::AlignLeft);
    // Opens the receipt; on failure the error that kept it closed. A receipt
    // this driver left open (the register lost the connection in the middle
    // of it) is cancelled and the open tried once more.
    std::optional<LibError> openReceipt(uint type, bool electronic, const std::function<void()> &setAttributes);
    bool setCash(AtolCall call, int amount);
    // Waits until the storage has finished checking the receipt's codes.
    bool waitMarkingValidations();

    std::unique_ptr<AtolApi> m_api;
    std::wstring m_settingsText;
    bool m_hasSettings = false;
    uint m_ffdCode = 105;
    QString m_ffdName = QStringLiteral("1.0.5");
    bool m_internetOnly = false;
    QString m_cashierName;
    QString m_cashierInn;
    std::function<bool(int)> m_pause;
    int m_markingWaitLimit = 60000;
};
