#include "httprequestreader.h"

#include "httplines.h"

HttpRequestReader::HttpRequestReader(qsizetype maxHeadSize, qint64 maxBodySize)
    : m_maxHeadSize(maxHeadSize), m_maxBodySize(maxBodySize)
{
}

HttpRequestReader::Step HttpRequestReader::feed(const QByteArray &bytes)
{
    m_buffer += bytes;
    if (!m_headScanned) {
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
        if (headEnd < 0) {
            if (m_buffer.size() <= m_maxHeadSize)
                return Step::NeedMore;
            // A head this long is not a request of our front end; take what
            // came as the head and let the usual rules answer it.
            headEnd = m_buffer.size();
        }
        scanHead(headEnd);
    }
    return bodyStep();
}

HttpRequestReader::Step HttpRequestReader::timedOut()
{
    if (!m_headScanned) {
        scanHead(m_buffer.size());
        return bodyStep();
    }
    const Step s = bodyStep();
    if (s == Step::NeedMore)
        return Step::LengthMismatch;
    return s;
}

bool HttpRequestReader::takeContinueRequest()
{
    const bool pending = m_continuePending;
    m_continuePending = false;
    return pending;
}

void HttpRequestReader::scanHead(qsizetype headEnd)
{
    m_headScanned = true;
    m_bodyStart = headEnd;
    HttpLineCursor cursor(QByteArrayView(m_buffer).first(headEnd));
    QByteArrayView rawName;
    QByteArrayView rawValue;
    bool continueAsked = false;
    while (cursor.nextHeader(&rawName, &rawValue)) {
        const QByteArray name = rawName.toByteArray().toLower();
        const QByteArray value = rawValue.toByteArray().toLower();
        if (name == "content-length") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            m_hasContentLength = true;
            m_contentLength = ok ? n : 0;
        } else if (name == "expect" && value == "100-continue" && m_hasContentLength
                   && m_contentLength >= 1 && !continueAsked) {
            continueAsked = true;
            m_continuePending = true;
        }
    }
}

HttpRequestReader::Step HttpRequestReader::bodyStep() const
{
    if (!m_hasContentLength)
        return Step::Complete;
    if (m_contentLength > m_maxBodySize)
        return Step::TooLarge;
    const qint64 have = m_buffer.size() - m_bodyStart;
    if (have < m_contentLength)
        return Step::NeedMore;
    return have == m_contentLength ? Step::Complete : Step::LengthMismatch;
}
