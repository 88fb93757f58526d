#pragma once

#include <QByteArray>

// Frames one request out of the bytes a connection receives, without touching
// a socket, so it can be driven by a test or a fuzzer in any chunking.
//
// The head is scanned once, when its blank line has arrived (or when the
// connection gives up waiting for it): a Content-Length sets how many body
// bytes to expect, and an "Expect: 100-continue" after a non-zero length asks
// for the interim reply. Without a Content-Length the body is whatever came
// with the head.
class HttpRequestReader
{
public:
    enum class Step {
        NeedMore,       // wait for more bytes
        Complete,       // buffer() holds the request to dispatch
        LengthMismatch, // body shorter or longer than announced: 400
        TooLarge,       // announced body beyond the limit: 413
    };

    static constexpr qsizetype DefaultMaxHeadSize = 64 * 1024;
    static constexpr qint64 DefaultMaxBodySize = 64 * 1024 * 1024;

    explicit HttpRequestReader(qsizetype maxHeadSize = DefaultMaxHeadSize,
                               qint64 maxBodySize = DefaultMaxBodySize);

    Step feed(const QByteArray &bytes);
    // The connection's bounded wait ran out with no new bytes.
    Step timedOut();

    // True once, right after the head asked for "100 Continue".
    bool takeContinueRequest();

    bool isEmpty() const { return m_buffer.isEmpty(); }
    bool headScanned() const { return m_headScanned; }
    bool hasContentLength() const { return m_hasContentLength; }
    qint64 contentLength() const { return m_contentLength; }
    qsizetype bodySize() const { return m_headScanned ? m_buffer.size() - m_bodyStart : 0; }
    const QByteArray &buffer() const { return m_buffer; }

private:
    void scanHead(qsizetype headEnd);
    Step bodyStep() const;

    QByteArray m_buffer;
    qsizetype m_maxHeadSize;
    qint64 m_maxBodySize;
    qsizetype m_scanPos = 0;   // where the search for the blank line resumes
    qsizetype m_bodyStart = 0;
    qint64 m_contentLength = 0;
    bool m_headScanned = false;
    bool m_hasContentLength = false;
    bool m_continuePending = false;
};
