#pragma once

#include <QByteArray>

// Frames one request out of the bytes a connection receives, without touching
// a socket, so it can be driven by a test or a fuzzer in any chunking.
//
// The request line is checked as soon as it is complete; the head is scanned
// once, when its blank line has arrived (or when the connection gives up
// waiting for it). A Content-Length (one value, a plain decimal number) sets
// how many body bytes to expect; a chunked body is decoded; without either the
// request has no body. An "Expect: 100-continue" asks for the interim reply
// when a body is still to come, wherever the line stands in the head. Bytes
// after the first complete request are not part of it.
class HttpRequestReader
{
public:
    enum class Step {
        NeedMore,       // wait for more bytes
        Complete,       // request() holds the request to dispatch
        BadRequest,     // not a request line, a broken length or chunk: 400
        LengthMismatch, // body shorter than announced: 400
        TooLarge,       // body beyond the limit: 413
        HeadTooLarge,   // too many header lines or too long a head: 431
    };

    static constexpr qsizetype DefaultMaxHeadSize = 64 * 1024;
    static constexpr qint64 DefaultMaxBodySize = 64 * 1024 * 1024;
    static constexpr int MaxHeaderLines = 100;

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
    bool isChunked() const { return m_chunked; }
    qint64 contentLength() const { return m_contentLength; }
    qsizetype bodySize() const { return m_headScanned ? m_buffer.size() - m_bodyStart : 0; }
    // What came so far, as received.
    const QByteArray &buffer() const { return m_buffer; }
    // The complete request as the server parses it: its head and body only,
    // a chunked body decoded (and announced by its length).
    QByteArray request() const;
    // Once Complete: how many bytes of the buffer the request took. What
    // follows is the start of the next request on a kept connection.
    qsizetype consumed() const;

private:
    Step scanHead(qsizetype headEnd);
    Step bodyStep();
    Step decodeChunks();
    bool trailingBytesAreABody(qsizetype from) const;

    QByteArray m_buffer;
    qsizetype m_maxHeadSize;
    qint64 m_maxBodySize;
    qsizetype m_scanPos = 0; // where the search for the blank line resumes
    qsizetype m_bodyStart = 0;
    qint64 m_contentLength = 0;
    bool m_lineChecked = false;
    bool m_headScanned = false;
    bool m_hasContentLength = false;
    bool m_chunked = false;
    bool m_continuePending = false;
    // Chunked decoding state.
    qsizetype m_chunkPos = 0;
    QByteArray m_decoded;
    bool m_chunksDone = false;
};
