#pragma once

#include "crm/fiscalmemory.h"
#include "piritapi.h"

#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class QTextCodec;

// A Pirit register behind the library's interface, for the tests and the
// demo: a shift, documents with their positions, marking codes, payments and
// requisites, document numbers and fiscal signs, documents not yet sent to
// the fiscal data operator, the drawer, the three status words and the
// extended error, and what went on paper (decoded from the register's code
// page). It refuses what a register refuses and fails on demand (paper
// out, a shift past 24 hours, a close that fails, any call with any code).
// Every call is written to a log that tests read back. Safe to look at from
// another thread.
class PiritSimulator : public PiritApi
{
public:
    // Result codes it answers, as the register's.
    enum Code {
        Ok = 0,
        WrongState = 1, // with the extended error saying why
        BadParameter = 3,
        PaperOut = 8,
        ShiftOver24h = 10,
        Negative = 14,
        PortClosed = 2000,
    };

    struct Position
    {
        QString name;
        double quantity = 0;
        double price = 0;
        int tax = 0;
        int paymentMethodSign = 0;
        int paymentObjectSign = 0;
        QString unit;
    };
    struct Mark
    {
        QByteArray code;
        int status = 0;
        int unit = 0;
        int result = 0;
    };
    struct Document
    {
        int type = 0;
        QString operatorName;
        int taxIndex = -1; // -1: opened without one
        QList<Position> positions;
        QList<Mark> marks;
        QList<QByteArray> productCodes;
        QStringList industryRequisites;
        QList<std::pair<int, qint64>> payments;
        int discount = 0;
        QString contact;
        QStringList requisites; // "tag caption value"
        PiritApi::Correction correction;
        int number = 0;
        QString fiscalSign;
    };

    PiritSimulator();
    ~PiritSimulator() override;

    int openPort(const QByteArray &portName, int baudRate) override;
    int closePort() override;
    int commandStart() override;
    int getStatusFlags(int *fatalStatus, int *statusFlags, int *documentStatus) override;
    int openDocument(int type, int section, const QByteArray &operatorName) override;
    int openDocumentWithTax(int type, int section, const QByteArray &operatorName, int taxIndex) override;
    int clearBuyerContact() override;
    int setBuyerContact(const QByteArray &contact) override;
    int addPosition(const QByteArray &name, double quantity, double price, int taxNumber, int paymentMethodSign,
                    int paymentObjectSign, const QByteArray &unitCode) override;
    MData checkMarkingCode(const QByteArray &code, const QByteArray &quantity, int plannedStatus, int unit) override;
    int confirmMarkingCode(int accept) override;
    int addMarkingCode(const QByteArray &code, int plannedStatus, int unit, int checkResult) override;
    int setProductCode(const QByteArray &value) override;
    int setIndustryRequisite(const QByteArray &authority, const QByteArray &date, const QByteArray &number,
                             const QByteArray &value) override;
    int subtotal() override;
    int addDiscount(int kind, const QByteArray &name, int amount) override;
    int addPayment(int code, qint64 amount, const QByteArray &text) override;
    int printOfdRequisite(int tag, int attributes, const QByteArray &caption, const QByteArray &value) override;
    MData closeDocument(int cut) override;
    int cancelDocument() override;
    int cashInOut(const QByteArray &text, qint64 amount) override;
    int printXReport(const QByteArray &operatorName) override;
    int printZReport(const QByteArray &operatorName, int options) override;
    int printString(const QByteArray &text, int attributes) override;
    int printBarcode(int position, int width, int height, int type, const QByteArray &data) override;
    int correction(const Correction &c) override;
    MData registerInfo(int request) override;
    MData storageInfo(int request) override;
    MData receiptData(int request) override;
    MData readSettings(int table, int index) override;
    int writeSettings(int table, int index, const QByteArray &value) override;
    MData extendedError(int request) override;

    // The register's make-up.
    void setFfdCode(int code); // 2 = 1.0.5, 3 = 1.1, 4 = 1.2; 0: the request fails
    void setTaxSystems(uint tag1062);
    void setUnsent(int count, const QDate &first);
    void setUnsent(int count, const QDateTime &first) { setUnsent(count, first.date()); }
    void setCashInDrawer(qint64 kopecks);
    void openShiftAt(const QDateTime &at);
    // The time the register's fiscal memory reads (the system clock unless set).
    void setClock(FiscalMemory::Clock clock);
    void setFatalStatus(int status);
    int settingsValue(int table, int index) const;
    void setMarkingCheck(int result, int error);

    // Failures on demand.
    void setPaperOut(bool out);
    void setReachable(bool reachable);
    // The next call of `name` (the name in the log) answers `code`; for
    // WrongState the extended error says `extended`.
    void failNext(const QString &name, int code, int extended = 0);
    // The next fiscal close answers failure although the document closed.
    void closeFailsButCloses();
    // The settings block (see CrmPiritSettings::simulatorSettings).
    void applySimulatorSettings(const QVariantMap &settings);

    QStringList log() const;
    void clearLog();
    QList<Document> documents() const;
    std::optional<Document> openDocumentNow() const;
    QStringList printed() const;
    bool shiftOpen() const;
    qint64 cashInDrawer() const;

private:
    int enter(const QString &entry, const QString &name);
    int refuse(int code, int extended = 0);
    MData reply(const QList<QByteArray> &fields) const;
    MData failedReply(int code) const;
    int print(const QString &line);
    int openAny(int type, const QByteArray &operatorName, int taxIndex);
    QString decode(const QByteArray &bytes) const;

    mutable QMutex m_mutex;
    QTextCodec *m_codec;
    bool m_portOpen = false;
    bool m_reachable = true;
    bool m_started = false;
    bool m_paperOut = false;
    bool m_closeFailsButCloses = false;
    int m_fatal = 0;
    int m_extended = 0;
    QMap<QString, std::pair<int, int>> m_failNext;
    QStringList m_log;

    int m_ffd = 4;
    uint m_tag1062 = 1;
    double m_income = 0, m_incomeReturn = 0;
    FiscalMemory m_memory;
    std::optional<Document> m_open;
    bool m_serviceOpen = false;
    QList<Document> m_documents;
    QStringList m_printed;
    QMap<std::pair<int, int>, int> m_settings;
    int m_markResult = 15;
    int m_markError = 0;
    QString m_contact;
};
