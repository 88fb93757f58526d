#pragma once

#include "crm/fiscalmemory.h"
#include "shtrihmapi.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QVariant>
#include <optional>

// A Shtrih-M register behind the classic driver's interface, for the tests
// and the demo: a shift (opened by the driver), the document being built
// with its positions, marking codes, tags and contact; document numbers and
// fiscal signs; documents not yet sent to the fiscal data operator; the
// drawer and its totals; the register's tables; what went on paper. Its
// commands need the operator password it was given. It refuses what a
// register refuses and fails on demand (paper out, unreachable on its USB
// network, any method with any code). Every property set and method called
// goes to a log that tests read back. Safe to look at from another thread.
class ShtrihmSimulator : public ShtrihmApi
{
public:
    enum Code {
        Ok = 0,
        NoConnection = -1,
        BadParameter = 51,
        WrongMode = 80,
        ShiftOver24h = 78,
        PaperOut = 107,
        WrongPassword = 79,
        NotEnoughCash = 70,
        ShortPayment = 69,
        MarkingNotChecked = 205,
    };

    struct Position
    {
        QHash<ShtrihmProp, QVariant> props;
        QByteArray markingCode;
        QByteArray industryTlv;
        QString productCode;
    };
    struct Document
    {
        QString kind; // "receipt", "correction", "cash_in", "cash_out", "z_report"
        int checkType = 0;
        QList<Position> positions;
        QHash<ShtrihmProp, QVariant> closing; // sums, rounding, tax type, trailer
        QString contact;
        QString cashierInn;
        int number = 0;
        QString fiscalSign;
    };

    ShtrihmSimulator();

    bool create() override;
    void destroy() override;
    void setInt(ShtrihmProp prop, qint64 value) override;
    void setReal(ShtrihmProp prop, double value) override;
    void setText(ShtrihmProp prop, const QString &value) override;
    void setBytes(ShtrihmProp prop, const QByteArray &value) override;
    qint64 getInt(ShtrihmProp prop) override;
    QString getText(ShtrihmProp prop) override;
    QByteArray getBytes(ShtrihmProp prop) override;
    int call(ShtrihmMethod method) override;

    // The register's make-up.
    void setPassword(int password);
    void setFfdCode(int code); // 2, 3, 4
    void setTaxSystems(int bits);
    void setUnsent(int count, const QDateTime &first);
    void setCashInDrawer(qint64 kopecks);
    void openShiftAt(const QDateTime &at);
    // The time the register's fiscal memory reads (the system clock unless set).
    void setClock(FiscalMemory::Clock clock);
    void setTable(int table, int row, int field, const QVariant &value);
    QVariant table(int table, int row, int field) const;
    // The storage's and the marking server's answers to a code check.
    void setMarkingCheck(int localResult, int localError, int serverError, int status);
    void setRndisReachable(bool reachable);

    // Failures on demand.
    void setPaperOut(bool out);
    void setReachable(bool reachable);
    void failNext(ShtrihmMethod method, int code, const QString &text);
    // The settings block (see CrmShtrihmSettings::simulatorSettings).
    void applySimulatorSettings(const QVariantMap &settings);

    QStringList log() const;
    void clearLog();
    QList<Document> documents() const;
    std::optional<Document> openDocument() const;
    QStringList printed() const;
    bool shiftOpen() const;
    qint64 cashInDrawer() const;

private:
    int run(ShtrihmMethod method);
    int answer(int code, const QString &text);
    QVariant prop(ShtrihmProp p) const { return m_props.value(p); }
    qint64 intProp(ShtrihmProp p) const { return m_props.value(p).toLongLong(); }
    bool passwordOk() const;
    qint64 ecrMode() const;
    int print(const QString &line);
    void closeDocument(Document document);

    mutable QMutex m_mutex;
    QHash<ShtrihmProp, QVariant> m_props;
    QStringList m_log;
    QMap<ShtrihmMethod, std::pair<int, QString>> m_failNext;
    bool m_created = false;
    bool m_connected = false;
    bool m_reachable = true;
    bool m_rndisReachable = true;
    bool m_found = false;
    bool m_paperOut = false;
    int m_password = 30;
    int m_ffd = 4;
    int m_taxBits = 1;
    qint64 m_income = 0;
    qint64 m_incomeReturn = 0;
    FiscalMemory m_memory;
    std::optional<Document> m_open;
    QList<Document> m_documents;
    QStringList m_printed;
    QMap<std::tuple<int, int, int>, QVariant> m_tables;
    int m_localResult = 3;
    int m_localError = 0;
    int m_serverError = 0;
    int m_checkStatus = 15;
    QStringList m_checkedCodes;
    QByteArray m_pendingCode;
    QList<std::pair<int, QString>> m_stlv;
};
