/*
 * Changes the shift, document, unsent and cash state in memory, reading the current time through
 * m_clock and signing through m_sign unless stamp is given its own rule.
 */
#include "fiscalmemory.h"

#include <QCryptographicHash>
#include <QtEndian>

FiscalMemory::FiscalMemory(Clock clock, SignRule sign)
    : m_sign(sign ? std::move(sign) : SignRule(&FiscalMemory::signMd5))
{
    setClock(std::move(clock));
}

void FiscalMemory::setClock(Clock clock)
{
    // An empty clock is replaced here, so now() always has a function to call.
    m_clock = clock ? std::move(clock) : Clock(&QDateTime::currentDateTime);
}

bool FiscalMemory::shiftExpired() const
{
    // Exactly 86400 seconds already counts as expired; a closed shift never does.
    return m_shiftOpen && m_shiftOpenedAt.secsTo(now()) >= ShiftSeconds;
}

bool FiscalMemory::openShift()
{
    if (m_shiftOpen)
        return false;
    m_shiftOpen = true;
    m_shiftOpenedAt = now();
    ++m_shiftNumber;
    return true;
}

void FiscalMemory::openShiftAt(const QDateTime &at)
{
    m_shiftOpen = true;
    m_shiftOpenedAt = at;
}

bool FiscalMemory::closeShift()
{
    if (!m_shiftOpen)
        return false;
    m_shiftOpen = false;
    return true;
}

FiscalMemory::Stamp FiscalMemory::stamp(const SignRule &sign, bool toOperator)
{
    Stamp next;
    next.number = m_last.number + 1;
    next.at = now();
    next.fiscalSign = sign ? sign(next.number) : m_sign(next.number);
    // The count grows only for operator documents, and the time is kept only when it was 0, so
    // later documents do not move the oldest date.
    if (toOperator && m_unsent++ == 0)
        m_firstUnsent = next.at;
    m_last = next;
    return next;
}

void FiscalMemory::setUnsent(int count, const QDateTime &first)
{
    m_unsent = count;
    m_firstUnsent = first;
}

bool FiscalMemory::takeCash(qint64 kopecks)
{
    if (kopecks > m_cash)
        return false;
    m_cash -= kopecks;
    return true;
}

QString FiscalMemory::signMd5(int number)
{
    const QByteArray hash = QCryptographicHash::hash(QByteArray::number(number), QCryptographicHash::Md5);
    return QString::number(qFromBigEndian<quint32>(hash.constData()));
}
