#pragma once

#include "crm/abstractcrm.h"

#include <functional>

// A register that is not there: it logs what it would print, takes about as
// long as a real one (pausing its device thread, which ends the pause early
// when the agent closes), keeps one bit of shift state and answers with
// fixed values. For machines without a register, the demo and the tests.
class TestCRM : public AbstractCRM
{
    Q_OBJECT
public:
    explicit TestCRM(QObject *parent = nullptr);

    // How the emulator waits; tests shorten or record the pauses.
    void setPause(std::function<void(int)> pause) { m_pause = std::move(pause); }

    bool init() override;
    void close() override;
    bool isConnected() override;
    QString driverName() override;
    bool is54fz() override { return false; }
    UnsentOfdInfo unsentOfdDocuments(const QString &) override { return {0, QDateTime()}; }
    bool itemPostPreLine() override { return true; }
    int headerLines() override { return 3; }
    int trailerLines() override { return 3; }
    int lineLength() override { return 32; }
    int messageMaxLength() override { return 255; }
    int itemMaxLength() override { return 255; }
    int quantityDecimalPlaces() override { return 3; }
    QVariantMap additionalInfo() override;
    QJsonObject ccmInfo() override { return {}; }
    CrmResult setOptions(const QList<ClicheLine> &header, const QList<ClicheLine> &trailer) override;
    CrmResult setCrmOptions(const CrmOptions &) override { return {}; }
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
    QList<int> registeredTaxSystems() override { return {}; }
    QString ffdVersion() override { return QStringLiteral("1.05"); }
    // The number of the last fiscal document: the emulator counts its
    // documents in a file of the data folder, so the count survives a
    // restart like a register's own.
    QString lastDocNumber() override;
    QString lastFiscalSign() override { return {}; }
    quint8 validateMarkingCode(const MarkingCheckItem &, bool, bool) override { return 224; }

private:
    // The positions as a register would print them; `full` adds the blank
    // line and the marking line of a sale.
    void logItems(const Receipt &receipt, bool full) const;
    // Logs the payment; false for a type the emulator does not know.
    bool logPayment(int paymentType) const;
    CrmResult sellOrBuy(Receipt &receipt, bool buying);
    // Counts one more fiscal document and logs its number.
    void countDocument();
    // Cash put in or taken out: a document of the shift.
    CrmResult cashDocument(const char *what, int amount);
    QString counterFile() const;

    bool m_shiftClosed = true;
    std::function<void(int)> m_pause;
};
