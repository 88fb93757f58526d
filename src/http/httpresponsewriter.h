#pragma once

#include <QByteArray>

class HttpResponse;

// Turns a response into the bytes that go on the wire. Lines end in CR LF
// and the status line always says HTTP/1.1.
namespace HttpResponseWriter {

// Adds the headers every reply carries when the handler did not set them:
// Content-Length, Server (the application name) and Connection ("close",
// or "keep-alive" when the connection stays open for the next request).
void addDefaultHeaders(HttpResponse *response, bool keepAlive = false);

// Status line, header lines, blank line and, unless left out (the reply to
// a HEAD request, a streamed body), the body.
QByteArray serialize(const HttpResponse &response, bool withBody = true);

// The bare reply the server gives when it refuses a request before any
// handler runs (400, 413, 429): a status line, a blank line and the text.
QByteArray errorReply(int code, const QString &text);

} // namespace HttpResponseWriter
