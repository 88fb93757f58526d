/*
 * Holds a handler's answer and reports its progress by signals. A plain answer is filled in by the
 * setters; a streamed one goes through startStream(), then writeBody() for the parts, then
 * endStream(), and the latter two do nothing before the start or after the end. writeBody() adds
 * to the unsent count, setUnsent() replaces it with the sender's figure, and its fall to the low
 * mark tells the producer to go on. toByteArray() and fromByteArray() carry status, headers and
 * body to a stored form and back.
 */
#include "httpresponse.h"

#include "httplines.h"

#include <QHash>
#include <QJsonDocument>

namespace {
const QHash<int, QString> &reasonPhrases()
{
    // Built on the first call and shared by later ones, so the returned reference stays valid.
    static const QHash<int, QString> table = {
        {100, QStringLiteral("Continue")},
        {101, QStringLiteral("Switching Protocols")},
        {102, QStringLiteral("Processing")},
        {200, QStringLiteral("OK")},
        {201, QStringLiteral("Created")},
        {202, QStringLiteral("Accepted")},
        {203, QStringLiteral("Non-Authoritative Information")},
        {204, QStringLiteral("No Content")},
        {205, QStringLiteral("Reset Content")},
        {206, QStringLiteral("Partial Content")},
        {207, QStringLiteral("Multi-Status")},
        {300, QStringLiteral("Multiple Choices")},
        {301, QStringLiteral("Moved Permanently")},
        {302, QStringLiteral("Moved Temporarily")},
        {303, QStringLiteral("See Other")},
        {304, QStringLiteral("Not Modified")},
        {305, QStringLiteral("Use Proxy")},
        {307, QStringLiteral("Temporary Redirect")},
        {400, QStringLiteral("Bad Request")},
        {401, QStringLiteral("Unauthorized")},
        {402, QStringLiteral("Payment Required")},
        {403, QStringLiteral("Forbidden")},
        {404, QStringLiteral("Not Found")},
        {405, QStringLiteral("Method Not Allowed")},
        {406, QStringLiteral("Not Acceptable")},
        {407, QStringLiteral("Proxy Authentication Required")},
        {408, QStringLiteral("Request Time-out")},
        {409, QStringLiteral("Conflict")},
        {410, QStringLiteral("Gone")},
        {411, QStringLiteral("Length Required")},
        {412, QStringLiteral("Precondition Failed")},
        {413, QStringLiteral("Request Entity Too Large")},
        {414, QStringLiteral("Request-URI Too Large")},
        {415, QStringLiteral("Unsupported Media Type")},
        {416, QStringLiteral("Requested Range Not Satisfiable")},
        {417, QStringLiteral("Expectation Failed")},
        {418, QStringLiteral("I\"m a teapot")},
        {422, QStringLiteral("Unprocessable Entity")},
        {423, QStringLiteral("Locked")},
        {424, QStringLiteral("Failed Dependency")},
        {425, QStringLiteral("Unordered Collection")},
        {426, QStringLiteral("Upgrade Required")},
        {500, QStringLiteral("Internal Server Error")},
        {501, QStringLiteral("Not Implemented")},
        {502, QStringLiteral("Bad Gateway")},
        {503, QStringLiteral("Service Unavailable")},
        {504, QStringLiteral("Gateway Time-out")},
        {505, QStringLiteral("HTTP Version not supported")},
        {506, QStringLiteral("Variant Also Negotiates")},
        {507, QStringLiteral("Insufficient Storage")},
        {509, QStringLiteral("Bandwidth Limit Exceeded")},
        {510, QStringLiteral("Not Extended")},
    };
    return table;
}
} // namespace

HttpResponse::HttpResponse(QObject *parent)
    : AbstractHttp(parent)
{
}

QString HttpResponse::reasonPhrase(int code)
{
    // A code outside the table gives an empty string.
    return reasonPhrases().value(code);
}

QString HttpResponse::statusText() const
{
    return reasonPhrase(m_status);
}

void HttpResponse::setJson(int status, const QJsonDocument &doc)
{
    // toJson() returns bytes, so this picks the other overload, which does the filling in.
    setJson(status, doc.toJson(QJsonDocument::Compact));
}

void HttpResponse::setJson(int status, const QByteArray &json)
{
    setStatus(status);
    setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=UTF-8"));
    setBody(json);
}

void HttpResponse::setText(int status, const QString &text)
{
    // Unlike setJson(), this leaves Content-Type alone: one set earlier stays in force.
    setStatus(status);
    setBody(text.toUtf8());
}

void HttpResponse::startStream()
{
    // The flags go first because a directly connected slot runs inside the emit and may already
    // ask isStreamed() or call writeBody(), which returns at once while m_streamed is false.
    m_deferred = true;
    m_streamed = true;
    m_completed = true;
    emit completed();
}

void HttpResponse::writeBody(const QByteArray &part)
{
    // An empty part is dropped: in chunked framing a chunk of size zero means the end of the body.
    if (!m_streamed || m_streamEnded || part.isEmpty())
        return;
    // Counted before the emit, so that a slot calling setUnsent() with the real figure has the
    // last word.
    m_unsent += part.size();
    emit bodyWritten(part);
}

void HttpResponse::endStream(bool complete)
{
    if (!m_streamed || m_streamEnded)
        return;
    // Set before the emit, so a slot that calls endStream() or writeBody() again finds the stream
    // closed and no second end is signalled.
    m_streamEnded = true;
    emit streamFinished(complete);
}

void HttpResponse::setUnsent(qint64 bytes)
{
    // Taken before the count is overwritten, so drained() marks the crossing and not the state:
    // 70000 to 60000 passes 65536 and emits, 60000 to 50000 stays silent.
    const bool wasFull = m_unsent > StreamLowMark;
    m_unsent = bytes;
    if (wasFull && m_unsent <= StreamLowMark)
        emit drained();
}

QByteArray HttpResponse::toByteArray() const
{
    // Just the number is stored; the reason phrase is looked up again from it when needed.
    QByteArray out = QByteArray::number(m_status) + '\n';
    for (const Header &h : headers())
        out += h.first.toUtf8() + ": " + h.second.toUtf8() + '\n';
    out += '\n';
    out += body();
    return out;
}

void HttpResponse::fromByteArray(const QByteArray &stored)
{
    // Cleared first, so that an object already filled does not mix its old headers and cookies
    // with the stored ones.
    removeAllHeaders();
    removeAllCookies();
    HttpLineCursor cursor(stored);
    QByteArrayView line;
    // Empty input leaves the status as it was; a first line that is no number makes it 0.
    if (cursor.next(&line))
        m_status = httpTrimmed(line).toByteArray().toInt();
    QByteArrayView name;
    QByteArrayView value;
    while (cursor.nextHeader(&name, &value))
        // Names in lower case; values as stored: a cookie, a file name or a
        // token keeps its case.
        addHeader(QString::fromUtf8(name).toLower(), QString::fromUtf8(value));
    // The last nextHeader() call consumed the blank line, so the rest is the body byte for byte,
    // its own line breaks included.
    setBody(stored.mid(cursor.position()));
}
