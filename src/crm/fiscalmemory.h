#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

// The fiscal memory of a simulated register, the same for every family:
// the shift (open or closed, since when, its number), the numbers and
// fiscal signs of the documents, the documents the storage has not yet sent
// to the fiscal data operator, and the cash in the drawer. A family's
// simulator adapts it to its own protocol (its status words, its refusals).
//
// A shift open 24 hours or more has expired: a register takes no fiscal
// document in it until the Z-report closes it. The time comes from the
// clock given, so a test moves a shift past its 24 hours without waiting.
// Not locked: each simulator guards it with its own lock.
class FiscalMemory
{
public:
    using Clock = std::function<QDateTime()>;
    // A register's fiscal sign of document `number`.
    using SignRule = std::function<QString(int number)>;

    static constexpr qint64 ShiftSeconds = 24 * 3600;

    // Without a clock the system clock; without a rule signMd5.
    explicit FiscalMemory(Clock clock = {}, SignRule sign = {});

    void setClock(Clock clock);
    QDateTime now() const { return m_clock(); }

    bool shiftOpen() const { return m_shiftOpen; }
    // Open for 24 hours or more.
    bool shiftExpired() const;
    QDateTime shiftOpenedAt() const { return m_shiftOpenedAt; }
    // Shifts opened so far.
    int shiftNumber() const { return m_shiftNumber; }
    // Opens the next shift now; false (and nothing changes) when one is open.
    bool openShift();
    // A shift open since `at`, as a register is found (a time more than 24
    // hours back makes it expired); its number stays.
    void openShiftAt(const QDateTime &at);
    // False when no shift is open.
    bool closeShift();

    struct Stamp
    {
        int number = 0;
        QString fiscalSign;
        QDateTime at;
    };
    // Numbers the next fiscal document and signs it, with the register's
    // rule or `sign` for a document of a kind the register signs otherwise.
    // A document `toOperator` waits in the storage until it is sent.
    Stamp stamp(const SignRule &sign = {}, bool toOperator = true);
    int lastNumber() const { return m_last.number; }
    QString lastFiscalSign() const { return m_last.fiscalSign; }

    int unsent() const { return m_unsent; }
    // The oldest unsent document's time; invalid with none.
    QDateTime firstUnsent() const { return m_unsent > 0 ? m_firstUnsent : QDateTime(); }
    void setUnsent(int count, const QDateTime &first);

    // The drawer in kopecks.
    qint64 cash() const { return m_cash; }
    void setCash(qint64 kopecks) { m_cash = kopecks; }
    void addCash(qint64 kopecks) { m_cash += kopecks; }
    // Takes `kopecks` out; false (and nothing taken) when the drawer holds less.
    bool takeCash(qint64 kopecks);

    // The sign most registers' simulators give: the first four bytes of the
    // number's MD5, as a number.
    static QString signMd5(int number);

private:
    Clock m_clock;
    SignRule m_sign;
    bool m_shiftOpen = false;
    QDateTime m_shiftOpenedAt;
    int m_shiftNumber = 0;
    Stamp m_last;
    int m_unsent = 0;
    QDateTime m_firstUnsent;
    qint64 m_cash = 0;
};
