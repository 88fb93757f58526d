/*
 * Builds the bytes of a reply. addDefaultHeaders() fills in what the handler left unset, and
 * serialize() writes what the response holds without adding a header, so the defaults must go in
 * first.
 */
#include "httpresponsewriter.h"

#include "httpresponse.h"

#include <QCoreApplication>

namespace HttpResponseWriter {

void addDefaultHeaders(HttpResponse *response, bool keepAlive)
{
    // A length already set wins, even if it differs from the size of body().
    if (!response->hasHeader(QStringLiteral("Content-Length")))
        response->setHeader(QStringLiteral("Content-Length"), QString::number(response->body().size()));
    if (!response->hasHeader(QStringLiteral("Server")))
        response->setHeader(QStringLiteral("Server"), QCoreApplication::applicationName());
    if (!response->hasHeader(QStringLiteral("Connection")))
        response->setHeader(QStringLiteral("Connection"),
                            keepAlive ? QStringLiteral("keep-alive") : QStringLiteral("close"));
}

QByteArray serialize(const HttpResponse &response, bool withBody)
{
    const QByteArray &body = response.body();
    QByteArray out;
    // 256 is a starting allowance for the head; a longer one just makes the array grow.
    out.reserve(256 + (withBody ? body.size() : 0));
    out += "HTTP/1.1 " + QByteArray::number(response.status()) + ' '
           + response.statusText().toUtf8() + "\r\n";
    for (const AbstractHttp::Header &h : response.headers())
        out += h.first.toUtf8() + ": " + h.second.toUtf8() + "\r\n";
    out += "\r\n";
    // Leaving the body out keeps its Content-Length, as a reply to HEAD needs.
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
