#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Walks the lines of a request head. A line ends at "\r\n" or "\n"; the line
// returned never holds the ending. A lone "\r" ends nothing: it stays in the
// line, where the reader refuses it (taken as a line break it would let a
// header hide inside another).
class HttpLineCursor
{
public:
    explicit HttpLineCursor(QByteArrayView data, qsizetype from = 0)
        : m_data(data), m_pos(from) {}

    // Next line. With `requireEnding`, a line not yet terminated is left
    // unread and false returned, so a reader fed in pieces can try again when
    // more bytes arrive.
    bool next(QByteArrayView *line, bool requireEnding = false);

    // Next line of a head, split at its first ":" into a trimmed name and
    // value (a line without ":" is all name). False at the blank line that
    // ends the head, or at the end of the data.
    bool nextHeader(QByteArrayView *name, QByteArrayView *value);

    // Offset of the first byte not yet consumed.
    qsizetype position() const { return m_pos; }
    bool atEnd() const { return m_pos >= m_data.size(); }

private:
    QByteArrayView m_data;
    qsizetype m_pos;
};

// A length as HTTP writes it: 1 to 18 decimal digits, no sign, no spaces.
bool httpIsDecimal(QByteArrayView text);

// Trims ASCII white space the way QByteArray::trimmed does, without copying.
QByteArrayView httpTrimmed(QByteArrayView v);
