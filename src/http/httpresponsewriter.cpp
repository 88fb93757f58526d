#include "httpresponsewriter.h"

#include "httpresponse.h"

#include <QCoreApplication>

namespace HttpResponseWriter {

void addDefaultHeaders(HttpResponse *response, bool keepAlive)
{
    // Each added only where the handler gave none, so added at the end.
    if (!response->hasHeader(QStringLiteral("Content-Length")))
        response->addHeader(QStringLiteral("Content-Length"), QString::number(response->body().size()));
    if (!response->hasHeader(QStringLiteral("Server")))
        response->addHeader(QStringLiteral("Server"), QCoreApplication::applicationName());
    if (!response->hasHeader(QStringLiteral("Connection")))
        response->addHeader(QStringLiteral("Connection"),
                            keepAlive ? QStringLiteral("keep-alive") : QStringLiteral("close"));
}

namespace {
// A head's texts are nearly always ASCII: copied straight into the reply,
// with no UTF-8 copy of each made first.
void appendText(QByteArray &out, const QString &text)
{
    const qsizetype at = out.size();
    out.resize(at + text.size());
    char *to = out.data() + at;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            out.resize(at);
            out += text.toUtf8();
            return;
        }
        *to++ = char(c.unicode());
    }
}
} // namespace

QByteArray serialize(const HttpResponse &response, bool withBody)
{
    const QByteArray &body = response.body();
    const QList<AbstractHttp::Header> headers = response.headers();
    qsizetype size = 32 + response.statusText().size() + (withBody ? body.size() : 0);
    for (const AbstractHttp::Header &h : headers)
        size += h.first.size() + h.second.size() + 4;
    QByteArray out;
    out.reserve(size);
    out += "HTTP/1.1 ";
    out += QByteArray::number(response.status());
    out += ' ';
    appendText(out, response.statusText());
    out += "\r\n";
    for (const AbstractHttp::Header &h : headers) {
        appendText(out, h.first);
        out += ": ";
        appendText(out, h.second);
        out += "\r\n";
    }
    out += "\r\n";
    if (withBody)
        out += body;
    return out;
}

QByteArray errorReply(int code, const QString &text)
{
    const QByteArray t = text.toUtf8();
    return "HTTP/1.1 " + QByteArray::number(code) + ' ' + t + "\r\n\r\n" + t;
}

} // namespace HttpResponseWriter
