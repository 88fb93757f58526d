#include "httplines.h"

bool HttpLineCursor::next(QByteArrayView *line, bool requireEnding)
{
    const qsizetype size = m_data.size();
    if (m_pos >= size)
        return false;
    const char *d = m_data.data();
    qsizetype i = m_pos;
    while (i < size && d[i] != '\n' && d[i] != '\r')
        ++i;
    if (i == size) {
        if (requireEnding)
            return false;
        *line = m_data.sliced(m_pos, i - m_pos);
        m_pos = size;
        return true;
    }
    qsizetype after = i + 1;
    if (d[i] == '\r') {
        if (after == size && requireEnding)
            return false; // the "\n" of "\r\n" may be on its way
        if (after < size && d[after] == '\n')
            ++after;
    }
    *line = m_data.sliced(m_pos, i - m_pos);
    m_pos = after;
    return true;
}

bool HttpLineCursor::nextHeader(QByteArrayView *name, QByteArrayView *value)
{
    QByteArrayView line;
    if (!next(&line) || httpTrimmed(line).isEmpty())
        return false;
    const qsizetype colon = line.indexOf(':');
    *name = httpTrimmed(colon < 0 ? line : line.first(colon));
    *value = colon < 0 ? QByteArrayView() : httpTrimmed(line.sliced(colon + 1));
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
