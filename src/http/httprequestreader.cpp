#include "httprequestreader.h"

#include "httplines.h"

#include <QList>

namespace {
bool isTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
           || QByteArrayView("!#$%&'*+.^_`|~-").contains(c);
}

// "METHOD target HTTP/1.x": a token, a target without blanks or control
// characters, and the version.
bool isRequestLine(QByteArrayView line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    const qsizetype firstSpace = line.indexOf(' ');
    if (firstSpace <= 0 || (!line.endsWith(" HTTP/1.0") && !line.endsWith(" HTTP/1.1")))
        return false;
    for (qsizetype i = 0; i < firstSpace; ++i) {
        if (!isTokenChar(line.at(i)))
            return false;
    }
    const QByteArrayView target = line.sliced(firstSpace + 1, line.size() - firstSpace - 1 - 9);
    if (target.isEmpty())
        return false;
    for (char c : target) {
        if (c == ' ' || (c >= 0 && c < 0x20) || c == 0x7f)
            return false;
    }
    return true;
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

bool isHex(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 15)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

HttpRequestReader::HttpRequestReader(qsizetype maxHeadSize, qint64 maxBodySize)
    : m_maxHeadSize(maxHeadSize), m_maxBodySize(maxBodySize)
{
}

HttpRequestReader::Step HttpRequestReader::feed(const QByteArray &bytes)
{
    m_buffer += bytes;
    if (!m_headScanned) {
        if (!m_lineChecked) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end < 0)
                return m_buffer.size() > m_maxHeadSize ? Step::HeadTooLarge : Step::NeedMore;
            // An HTTP/0.9 line or binary garbage is refused at once, not
            // after waiting for a head that will never come.
            if (!isRequestLine(QByteArrayView(m_buffer).first(end)))
                return Step::BadRequest;
            m_lineChecked = true;
        }
        HttpLineCursor cursor(m_buffer, m_scanPos);
        QByteArrayView line;
        qsizetype headEnd = -1;
        while (cursor.next(&line, true)) {
            if (httpTrimmed(line).isEmpty()) {
                headEnd = cursor.position();
                break;
            }
        }
        m_scanPos = cursor.position();
        if (headEnd < 0)
            return m_buffer.size() > m_maxHeadSize ? Step::HeadTooLarge : Step::NeedMore;
        if (headEnd > m_maxHeadSize)
            return Step::HeadTooLarge;
        const Step head = scanHead(headEnd);
        if (head != Step::NeedMore)
            return head;
    }
    return bodyStep();
}

HttpRequestReader::Step HttpRequestReader::timedOut()
{
    if (!m_headScanned) {
        // What came is taken as the whole head.
        if (!m_lineChecked && !isRequestLine(httpTrimmed(m_buffer)))
            return Step::BadRequest;
        const Step head = scanHead(m_buffer.size());
        if (head != Step::NeedMore)
            return head;
        return bodyStep();
    }
    const Step s = bodyStep();
    if (s == Step::NeedMore)
        return m_chunked ? Step::BadRequest : Step::LengthMismatch;
    return s;
}

bool HttpRequestReader::takeContinueRequest()
{
    const bool pending = m_continuePending;
    m_continuePending = false;
    return pending;
}

HttpRequestReader::Step HttpRequestReader::scanHead(qsizetype headEnd)
{
    m_headScanned = true;
    m_bodyStart = headEnd;
    HttpLineCursor cursor(QByteArrayView(m_buffer).first(headEnd));
    QByteArrayView requestLine;
    cursor.next(&requestLine);
    QByteArrayView line;
    bool continueAsked = false;
    bool transferEncoding = false;
    int lines = 0;
    while (cursor.next(&line) && !httpTrimmed(line).isEmpty()) {
        if (++lines > MaxHeaderLines)
            return Step::HeadTooLarge;
        // A field is a token, a colon right after it, and a value without a
        // lone CR or a NUL: white space before the colon, a folded line or a
        // CR inside a line are how one server's header becomes another's.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.first(colon)) || line.contains('\r') || line.contains('\0'))
            return Step::BadRequest;
        const QByteArrayView rawName = line.first(colon);
        const QByteArrayView rawValue = httpTrimmed(line.sliced(colon + 1));
        const QByteArray name = rawName.toByteArray().toLower();
        const QByteArray value = rawValue.toByteArray().toLower();
        if (name == "content-length") {
            // One plain number; two different ones are how requests are
            // smuggled past a proxy.
            if (!httpIsDecimal(value))
                return Step::BadRequest;
            const qint64 n = value.toLongLong();
            if (m_hasContentLength && n != m_contentLength)
                return Step::BadRequest;
            m_hasContentLength = true;
            m_contentLength = n;
        } else if (name == "transfer-encoding") {
            transferEncoding = true;
            const QList<QByteArray> codings = value.split(',');
            if (codings.size() != 1 || codings.first().trimmed() != "chunked")
                return Step::BadRequest;
            m_chunked = true;
        } else if (name == "expect" && value == "100-continue") {
            continueAsked = true;
        }
    }
    if (transferEncoding && m_hasContentLength)
        return Step::BadRequest;
    m_chunkPos = m_bodyStart;
    const bool bodyToCome = m_chunked ? true : (m_hasContentLength && m_contentLength >= 1);
    if (continueAsked && bodyToCome)
        m_continuePending = true;
    return Step::NeedMore;
}

HttpRequestReader::Step HttpRequestReader::bodyStep()
{
    if (m_chunked) {
        const Step s = decodeChunks();
        if (s == Step::Complete)
            m_continuePending = false;
        return s;
    }
    if (!m_hasContentLength) {
        // No length, no body; bytes that are not the next request would be
        // a body of unknown length.
        return trailingBytesAreABody(m_bodyStart) ? Step::BadRequest : Step::Complete;
    }
    if (m_contentLength > m_maxBodySize)
        return Step::TooLarge;
    const qint64 have = m_buffer.size() - m_bodyStart;
    if (have < m_contentLength)
        return Step::NeedMore;
    m_continuePending = false; // the whole body came with the head
    return Step::Complete;
}

bool HttpRequestReader::trailingBytesAreABody(qsizetype from) const
{
    // After a request that carries no body by its nature the bytes can only
    // be a next request; after a POST, PUT or PATCH they are a body whose
    // length nobody announced.
    if (httpTrimmed(QByteArrayView(m_buffer).sliced(from)).isEmpty())
        return false;
    static const QByteArrayView withBody[] = {"POST ", "PUT ", "PATCH "};
    for (QByteArrayView method : withBody) {
        if (QByteArrayView(m_buffer).startsWith(method))
            return true;
    }
    return false;
}

HttpRequestReader::Step HttpRequestReader::decodeChunks()
{
    for (;;) {
        if (m_chunksDone) {
            // Trailer lines up to the blank line that ends the body.
            const qsizetype end = m_buffer.indexOf('\n', m_chunkPos);
            if (end < 0)
                return Step::NeedMore;
            const QByteArrayView line = httpTrimmed(QByteArrayView(m_buffer).sliced(m_chunkPos, end - m_chunkPos));
            m_chunkPos = end + 1;
            if (line.isEmpty())
                return Step::Complete;
            continue;
        }
        const qsizetype end = m_buffer.indexOf('\n', m_chunkPos);
        if (end < 0)
            return m_buffer.size() - m_chunkPos > 1024 ? Step::BadRequest : Step::NeedMore;
        QByteArrayView sizeLine = httpTrimmed(QByteArrayView(m_buffer).sliced(m_chunkPos, end - m_chunkPos));
        const qsizetype extension = sizeLine.indexOf(';');
        if (extension >= 0)
            sizeLine = httpTrimmed(sizeLine.first(extension));
        // Hex digits only: "0x2" or "+2" read as 2 by a lenient parser are
        // a different body to a strict one.
        if (!isHex(sizeLine))
            return Step::BadRequest;
        const qint64 size = QByteArray(sizeLine.data(), sizeLine.size()).toLongLong(nullptr, 16);
        if (size == 0) {
            m_chunksDone = true;
            m_chunkPos = end + 1;
            continue;
        }
        if (m_decoded.size() + size > m_maxBodySize)
            return Step::TooLarge;
        const qsizetype dataStart = end + 1;
        // The data and the line end that closes it.
        if (m_buffer.size() < dataStart + size + 1)
            return Step::NeedMore;
        qsizetype after = dataStart + size;
        if (m_buffer.at(after) == '\r') {
            if (m_buffer.size() < after + 2)
                return Step::NeedMore;
            ++after;
        }
        if (m_buffer.at(after) != '\n')
            return Step::BadRequest;
        m_decoded.append(m_buffer.constData() + dataStart, size);
        m_chunkPos = after + 1;
    }
}

qsizetype HttpRequestReader::consumed() const
{
    if (!m_headScanned)
        return 0;
    if (m_chunked)
        return m_chunkPos;
    const qint64 body = m_hasContentLength ? m_contentLength : 0;
    return qsizetype(qMin<qint64>(m_buffer.size(), m_bodyStart + body));
}

QByteArray HttpRequestReader::request() const
{
    if (!m_chunked) {
        const qsizetype body = m_hasContentLength ? qsizetype(m_contentLength) : 0;
        return m_buffer.left(qMin(m_buffer.size(), m_bodyStart + body));
    }
    // The head without its framing, announcing the decoded body's length.
    QByteArray head;
    HttpLineCursor cursor(QByteArrayView(m_buffer).first(m_bodyStart));
    QByteArrayView line;
    while (cursor.next(&line)) {
        if (httpTrimmed(line).isEmpty())
            break;
        const QByteArrayView name = httpTrimmed(line.first(qMax<qsizetype>(0, line.indexOf(':'))));
        if (QByteArray(name.data(), name.size()).toLower() == "transfer-encoding")
            continue;
        head += line.toByteArray() + "\r\n";
    }
    return head + "Content-Length: " + QByteArray::number(m_decoded.size()) + "\r\n\r\n" + m_decoded;
}
