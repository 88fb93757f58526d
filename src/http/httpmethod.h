#pragma once

#include <QObject>

// Request methods the server recognises. The numeric values travel with the
// request object; a method the table does not know is -1.
namespace HttpMethods {
Q_NAMESPACE

enum HttpMethod {
    HTTP_DELETE = 0,
    HTTP_GET = 1,
    HTTP_HEAD = 2,
    HTTP_POST = 3,
    HTTP_PUT = 4,
    HTTP_CONNECT = 5,
    HTTP_OPTIONS = 6,
    HTTP_TRACE = 7,
    HTTP_COPY = 8,
    HTTP_LOCK = 9,
    HTTP_MKCOL = 10,
    HTTP_MOVE = 11,
    HTTP_PROPFIND = 12,
    HTTP_PROPPATCH = 13,
    HTTP_SEARCH = 14,
    HTTP_UNLOCK = 15,
    HTTP_REPORT = 16,
    HTTP_MKACTIVITY = 17,
    HTTP_CHECKOUT = 18,
    HTTP_MERGE = 19,
    HTTP_MSEARCH = 20,
    HTTP_NOTIFY = 21,
    HTTP_SUBSCRIBE = 22,
    HTTP_UNSUBSCRIBE = 23,
    HTTP_PATCH = 24,
    HTTP_PURGE = 25,
};
Q_ENUM_NS(HttpMethod)

// Value of "HTTP_" + name in the table, or -1.
int methodFromName(const QByteArray &upperName);
// The method's name as a request line writes it ("DELETE"); empty for a
// value the table does not know.
QByteArray nameOf(int method);

} // namespace HttpMethods

using HttpMethods::HttpMethod;
