/*
 * Maps method names to enum values and back through Qt's meta-object data, with the enum's own
 * keys as the table.
 */
#include "httpmethod.h"

#include <QMetaEnum>

namespace HttpMethods {

int methodFromName(const QByteArray &upperName)
{
    if (upperName.isEmpty())
        return -1;
    static const QMetaEnum table = QMetaEnum::fromType<HttpMethod>();
    bool ok = false;
    // The lookup is case-sensitive: "GET" gives 1, "get" gives -1.
    const int value = table.keyToValue(QByteArray("HTTP_" + upperName).constData(), &ok);
    return ok ? value : -1;
}

QByteArray nameOf(int method)
{
    static const QMetaEnum table = QMetaEnum::fromType<HttpMethod>();
    const char *key = table.valueToKey(method);
    // Drops the five characters of "HTTP_".
    return key ? QByteArray(key).mid(5) : QByteArray();
}

} // namespace HttpMethods
