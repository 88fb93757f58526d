/*
 * Reads the UTM's XML answers with a streaming reader. parse collects the URL, signature and
 * version together with the position of a syntax error, while errors gathers the texts of a
 * refusal. Elements are matched by local name at whatever depth they stand, so prefixes and
 * nesting do not matter.
 */
#include "utmreply.h"

#include <QXmlStreamReader>

UtmReply UtmReply::parse(const QByteArray &body)
{
    UtmReply reply;
    QXmlStreamReader xml(body);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        // IncludeChildElements takes in the text of nested elements; by default a child element
        // would be a parse error.
        if (name == QLatin1String("url"))
            reply.url = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        else if (name == QLatin1String("sign"))
            reply.sign = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        else if (name == QLatin1String("ver"))
            reply.ver = xml.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    // Fields read before the error stay filled, so callers must check xmlError first.
    if (xml.hasError()) {
        reply.xmlError = xml.errorString();
        reply.line = xml.lineNumber();
        reply.column = xml.columnNumber();
    }
    return reply;
}

QStringList UtmReply::errors(const QByteArray &body)
{
    QStringList out;
    QXmlStreamReader xml(body);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("error"))
            out.append(xml.readElementText(QXmlStreamReader::IncludeChildElements));
    }
    // A syntax error just ends the loop, and the texts found up to then are returned.
    return out;
}
