#pragma once

#include "atolapi.h"
#include "crm/fiscalmemory.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

// An ATOL register behind the library's interface, for the tests and the
// demo: it keeps a shift, document numbers, a fiscal storage with documents
// not yet sent to the fiscal data operator, the cash in the drawer and what
// it printed, refuses what a register refuses (a receipt in a receipt, a
// payment short of the total, a shift past 24 hours), and fails on demand
// (paper out, connection lost, any call with any error).
//
// Like the library it stands for, it forgets the input parameters after
// each call. Every parameter set and every call is written to a log that
// tests read back. Safe to look at from another thread.
class AtolSimulator : public AtolApi
{
public:
    // The errors it answers (the numbers are the simulator's own).
    enum Error {
        NoError = 0,
        NoConnection = 2,
        BadSettings = 5,
        MissingParam = 7,
        NoPaper = 44,
        ReceiptOpen = 61,
        ReceiptNotOpen = 62,
        PaymentShort = 63,
        NoCashInDrawer = 64,
        ShiftClosed = 65,
        MarkingNotChecked = 66,
        ShiftExpired = 68,
    };

    struct Position
    {
        QMap<int, QVariant> params; // everything set for its registration
    };
    struct Document
    {
        QString kind; // "receipt", "correction", "cash_in", "cash_out", "z_report", "x_report"
        QMap<int, QVariant> params; // set when it was opened
        QList<Position> positions;
        QList<std::pair<uint, double>> payments;
        QList<std::pair<uint, double>> taxes;
        double total = 0;
        uint number = 0;
        QString fiscalSign;
        QDateTime at;
    };

    AtolSimulator();
    // The settings block: the "simulator" object of the settings text
    // ("ffd", "tag1290", "paper_out", "unsent", "shift_hours_ago",
    // "unreachable").
    void applySimulatorSettings(const QVariantMap &settings);

    // AtolApi
    bool create() override;
    void destroy() override;
    int setSettings(const std::wstring &settings) override;
    QString currentSettings() override;
    // The simulated dialog is confirmed at once, as by a user who picked
    // the USB connection: "Port" becomes "USB", the rest stays.
    bool showProperties(void *qtParent) override;
    bool isOpened() override;
    int call(AtolCall what) override;
    void setInt(int param, uint value) override { setParam(param, value, QStringLiteral("int")); }
    void setDouble(int param, double value) override { setParam(param, value, QStringLiteral("double")); }
    void setString(int param, const QString &value) override { setParam(param, value, QStringLiteral("str")); }
    void setBool(int param, bool value) override { setParam(param, value, QStringLiteral("bool")); }
    void setDateTime(int param, const QDateTime &value) override { setParam(param, value, QStringLiteral("datetime")); }
    void setBytes(int param, const QByteArray &value) override { setParam(param, value, QStringLiteral("bytes")); }
    uint getInt(int param) override { return output(param).toUInt(); }
    double getDouble(int param) override { return output(param).toDouble(); }
    QString getString(int param) override { return output(param).toString(); }
    bool getBool(int param) override { return output(param).toBool(); }
    QDateTime getDateTime(int param) override { return output(param).toDateTime(); }
    QByteArray getBytes(int param) override { return output(param).toByteArray(); }
    int errorCode() override;
    QString errorDescription() override;
    QString versionString() override { return QStringLiteral("10.10.5.0 (simulator)"); }

    // The register's make-up.
    void setFfdCode(uint code);                 // 105, 110, 120 or anything else
    void setConditionsOfUse(uint tag1290);
    void setTaxSystems(uint tag1062);
    void setUnsent(int count, const QDateTime &first);
    void setCashInDrawer(double roubles);
    // A shift open since `at` (a past time makes it older than 24 hours).
    void openShiftAt(const QDateTime &at);
    // The time the register's fiscal memory reads (the system clock unless set).
    void setClock(FiscalMemory::Clock clock);
    void setDeviceSetting(uint number, const QVariant &value);
    QVariant deviceSetting(uint number) const;

    // The marking server and the fiscal storage's check of codes.
    void setMarkingServerError(uint code, const QString &text);
    void setMarkingResult(uint result);
    // Status calls a validation takes before it is ready (1: the first).
    void setValidationPolls(int polls);
    // The storage never reports the receipt's checks as all done.
    void holdValidations(bool hold);

    // Failures on demand.
    void setPaperOut(bool out);
    void setReachable(bool reachable);
    // The `nth` next time `what` is called the connection drops: that call
    // and every later one fail until setReachable(true).
    void loseConnectionAt(AtolCall what, int nth = 1);
    // The next time `what` is called it fails with `code` and `text`.
    void failNext(AtolCall what, int code, const QString &text);

    // What happened.
    QStringList log() const;
    void clearLog();
    QList<Document> documents() const;
    std::optional<Document> openDocument() const;
    // Lines on paper: centred ones start with "<c>", right-aligned ones
    // with "<r>"; a barcode is "[QR data]".
    QStringList printed() const;
    bool shiftOpen() const;
    uint lastDocumentNumber() const;
    int unsentCount() const;
    double cashInDrawer() const;
    QString cashier() const;

private:
    struct Validation
    {
        QString code;
        int pollsLeft = 0;
        bool done = false;
        bool accepted = false;
    };

    void setParam(int param, const QVariant &value, const QString &kind);
    QVariant output(int param) const;
    int run(AtolCall what);
    int fail(int code, const QString &text);
    int ok();
    bool has(int param) const;
    QVariant in(int param) const;
    // The checks a document call makes before anything happens.
    int needShiftUsable();
    int print(const QString &line);
    int closeDocument(Document document);
    QByteArray formTlv() const;
    uint shiftState() const;
    void applyBlock(const QVariantMap &settings);

    mutable QMutex m_mutex;
    bool m_created = false;
    bool m_opened = false;
    bool m_reachable = true;
    bool m_paperOut = false;
    QString m_settings;
    QList<std::pair<int, QVariant>> m_in;
    QMap<int, QVariant> m_out;
    int m_errorCode = 0;
    QString m_errorText;
    QStringList m_log;
    QMap<AtolCall, std::pair<int, QString>> m_failNext;
    std::optional<std::pair<AtolCall, int>> m_dropAt;

    uint m_ffd = 120;
    uint m_tag1290 = 0;
    uint m_tag1062 = 1;
    QMap<uint, QVariant> m_deviceSettings;
    FiscalMemory m_memory;
    QString m_cashier;
    QString m_cashierInn;
    std::optional<Document> m_open;
    bool m_nonfiscalOpen = false;
    bool m_lastClosed = true;
    bool m_lastPrinted = true;
    QList<Document> m_documents;
    QStringList m_printed;

    uint m_markingServerError = 0;
    QString m_markingServerErrorText;
    int m_markingServerPolls = 0;
    uint m_markingResult = 15;
    int m_validationPolls = 1;
    std::optional<Validation> m_validation;
    uint m_validationResult = 0;
    bool m_holdValidations = false;
    QStringList m_acceptedCodes;
};
