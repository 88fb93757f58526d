/*
 * Renders a request or reply body for the log: it parses the JSON, masks secret members at any
 * depth, writes the result compactly and cuts it last. For example
 * {"items":[{"token":12}],"password":"abc"} becomes {"items":[{"token":2}],"password":3}.
 */
#include "logbody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
bool isSecret(const QString &name)
{
    // A substring match in any letter case, so "accessToken" and "sessionId" count as well.
    const QString lower = name.toLower();
    return lower.contains(QLatin1String("password")) || lower.contains(QLatin1String("token"))
           || lower.contains(QLatin1String("session"));
}

QJsonValue masked(const QJsonValue &value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (isSecret(it.key())) {
                const QJsonValue secret = it.value();
                // A secret object or array is replaced whole, without descending. QJsonDocument
                // holds only objects and arrays, so a non-string value is wrapped in an array and
                // the two brackets are subtracted: 12345 gives [12345], 7 - 2 = 5.
                const qsizetype length = secret.isString()
                                             ? secret.toString().size()
                                             : QJsonDocument(QJsonArray{secret}).toJson(QJsonDocument::Compact).size() - 2;
                it.value() = QJsonValue(qint64(length));
            } else {
                it.value() = masked(it.value());
            }
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array[i] = masked(array.at(i));
        return array;
    }
    return value;
}
} // namespace

QString bodyForLog(const QByteArray &body, int limit)
{
    if (body.isEmpty())
        return QString();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (doc.isNull())
        return QStringLiteral("<%1 bytes, not JSON>").arg(body.size());
    const QJsonValue shown = masked(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
    const QByteArray text = shown.isObject() ? QJsonDocument(shown.toObject()).toJson(QJsonDocument::Compact)
                                             : QJsonDocument(shown.toArray()).toJson(QJsonDocument::Compact);
    // Cut only after masking: a body shortened first would no longer parse. The shortened text
    // need not be valid JSON.
    return QString::fromUtf8(text).left(limit);
}
