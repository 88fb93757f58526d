/*
 * Cuts a byte view into lines and header fields without copying: the views handed out point into
 * the caller's data, which must outlive them. nextHeader() builds on next(), and both advance the
 * same position, so a head is read front to back.
 */
#include "httplines.h"

bool HttpLineCursor::next(QByteArrayView *line, bool requireEnding)
{
    const qsizetype size = m_data.size();
    if (m_pos >= size)
        return false;
    const qsizetype end = m_data.indexOf('\n', m_pos);
    if (end < 0) {
        if (requireEnding)
            return false;
        *line = m_data.sliced(m_pos);
        m_pos = size;
        return true;
    }
    qsizetype lineEnd = end;
    // The bound keeps the look-back inside this line. Just one "\r" is dropped: "a\r\r\n" yields
    // "a\r".
    if (lineEnd > m_pos && m_data[lineEnd - 1] == '\r')
        --lineEnd;
    *line = m_data.sliced(m_pos, lineEnd - m_pos);
    m_pos = end + 1;
    return true;
}

bool HttpLineCursor::nextHeader(QByteArrayView *name, QByteArrayView *value)
{
    QByteArrayView line;
    // The blank line is consumed before false is returned, so position() then stands at the first
    // body byte.
    if (!next(&line) || httpTrimmed(line).isEmpty())
        return false;
    const qsizetype colon = line.indexOf(':');
    *name = httpTrimmed(colon < 0 ? line : line.first(colon));
    *value = colon < 0 ? QByteArrayView() : httpTrimmed(line.sliced(colon + 1));
    return true;
}

bool httpIsDecimal(QByteArrayView text)
{
    // Eighteen digits stay below 10^18, so a caller's toLongLong() cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

QByteArrayView httpTrimmed(QByteArrayView v)
{
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    qsizetype b = 0;
    qsizetype e = v.size();
    while (b < e && isSpace(v[b]))
        ++b;
    while (e > b && isSpace(v[e - 1]))
        --e;
    return v.sliced(b, e - b);
}
