#pragma once

#include <QByteArray>

class HttpResponse;

// Turns a response into the bytes that go on the wire. Lines end in a bare
// "\n" and the status line always says HTTP/1.1, which is what the front end
// has always been served.
namespace HttpResponseWriter {

// Adds the headers every reply carries when the handler did not set them:
// Content-Length, Server (the application name) and Connection: close.
void addDefaultHeaders(HttpResponse *response);

// Status line, header lines, blank line and body.
QByteArray serialize(const HttpResponse &response);

// The bare reply the server gives when it refuses a request before any
// handler runs (400, 413, 429): a status line, a blank line and the text.
QByteArray errorReply(int code, const QString &text);

} // namespace HttpResponseWriter
