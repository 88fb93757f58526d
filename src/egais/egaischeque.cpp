/*
 * Turns a sale request into two XML documents, one for alcohol and one for beer, together with
 * counts of what was written to each. build() opens both with the same header, passes once over
 * the items sending each to one document or neither, and closes both at the end. The helpers turn
 * loosely typed JSON values into the fixed text forms the documents use. A malformed item stops
 * the work at once, so `malformed` must be checked before the documents are used.
 */
#include "egaischeque.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QXmlStreamWriter>
#include <cmath>

namespace {
// A flag the front end sends as 1 or true; a string "1" is not one.
bool flagSet(const QJsonValue &value)
{
    return (value.isDouble() && value.toDouble() == 1.0) || (value.isBool() && value.toBool());
}

// Tells a flag that was sent from one that is missing, null or a string; 0 and false count as
// given.
bool flagGiven(const QJsonValue &value)
{
    return value.isDouble() || value.isBool();
}

// The largest price we take seriously: past it the request is not a sale.
constexpr double MaxKopecks = 1e13;

// Writes everything up to and including the header. ns:Documents, ns:Document and ns:ChequeV3 are
// left open on purpose: build() adds the content inside them, and writeEndDocument() closes them.
void startDocument(QXmlStreamWriter &xml, const QJsonObject &request, const QString &fsrarId, int number)
{
    xml.setAutoFormatting(true);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("ns:Documents"));
    xml.writeAttribute(QStringLiteral("Version"), QStringLiteral("1.0"));
    xml.writeAttribute(QStringLiteral("xmlns:xsi"), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"));
    xml.writeAttribute(QStringLiteral("xmlns:ns"), QStringLiteral("http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01"));
    // The prefixes are declared as ordinary attributes and the elements are named with the prefix
    // written out, so a prefix changed here must be changed in each element name too.
    xml.writeAttribute(QStringLiteral("xmlns:ck"), QStringLiteral("http://fsrar.ru/WEGAIS/ChequeV3"));
    xml.writeAttribute(QStringLiteral("xmlns:oref"), QStringLiteral("http://fsrar.ru/WEGAIS/ClientRef_v2"));
    xml.writeAttribute(QStringLiteral("xmlns:pref"), QStringLiteral("http://fsrar.ru/WEGAIS/ProductRef_v2"));
    xml.writeStartElement(QStringLiteral("ns:Owner"));
    xml.writeTextElement(QStringLiteral("ns:FSRAR_ID"), fsrarId);
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("ns:Document"));
    xml.writeStartElement(QStringLiteral("ns:ChequeV3"));
    xml.writeStartElement(QStringLiteral("ck:Header"));
    // A missing level reads as an empty object, so an absent date gives an empty ck:Date instead
    // of stopping the document.
    const QString crDate = request.value(QStringLiteral("check"))
                               .toObject()
                               .value(QStringLiteral("egais"))
                               .toObject()
                               .value(QStringLiteral("cr_date"))
                               .toString();
    xml.writeTextElement(QStringLiteral("ck:Date"), EgaisCheque::documentDate(crDate));
    xml.writeTextElement(QStringLiteral("ck:Kassa"), EgaisCheque::scalarText(request.value(QStringLiteral("ccm_num"))));
    xml.writeTextElement(QStringLiteral("ck:Shift"), EgaisCheque::scalarText(request.value(QStringLiteral("shift"))));
    xml.writeTextElement(QStringLiteral("ck:Number"), QString::number(number));
    xml.writeTextElement(QStringLiteral("ck:Type"), QStringLiteral("Продажа"));
    xml.writeEndElement(); // ck:Header
}
} // namespace

QString EgaisCheque::scalarText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        // Below 2^53 each whole number is exact as a double, and the finite check comes first
        // because converting NaN or infinity to an integer is undefined. Other numbers get 17
        // significant digits, enough to restore the same double, so 0.1 is written as
        // 0.10000000000000001.
        const double d = value.toDouble();
        // Register and shift numbers and barcodes come as whole numbers:
        // written whole, never in exponent form.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    // Null, missing values, arrays and objects give an empty text.
    return QString();
}

QString EgaisCheque::priceText(qint64 kopecks)
{
    // The sign is taken off first because -5 / 100 is 0 and would lose it: -5 becomes "-0.05" and
    // 12345 becomes "123.45". The smallest qint64 cannot be negated; build() keeps prices within
    // 1e13.
    const QString sign = kopecks < 0 ? QStringLiteral("-") : QString();
    const qint64 k = kopecks < 0 ? -kopecks : kopecks;
    return sign + QStringLiteral("%1.%2").arg(k / 100).arg(k % 100, 2, 10, QLatin1Char('0'));
}

QString EgaisCheque::documentDate(const QString &crDate)
{
    // Day comes first and the hours run to 24: "0503241430" gives "2024-03-05T14:30:00". The input
    // has no seconds, so they are written as 00.
    const QDateTime at = QDateTime::fromString(crDate, QStringLiteral("ddMMyyhhmm"));
    if (!at.isValid())
        return QString();
    // The two-digit year is of this century whatever Qt's default century.
    return QStringLiteral("20") + at.toString(QStringLiteral("yy-MM-dd")) + QLatin1Char('T')
           + at.toString(QStringLiteral("HH:mm:ss"));
}

EgaisCheque::Documents EgaisCheque::build(const QJsonObject &request, const QString &fsrarId, int number)
{
    Documents out;
    const QJsonArray items = request.value(QStringLiteral("items")).toArray();
    // The writers append straight into `out`, so the text grows there as the loop runs.
    QXmlStreamWriter alcohol(&out.alcohol);
    QXmlStreamWriter beer(&out.beer);
    startDocument(alcohol, request, fsrarId, number);
    startDocument(beer, request, fsrarId, number);
    // Without items ck:Content is left out altogether; with items but nothing for one of the
    // documents, that document has an empty ck:Content.
    if (!items.isEmpty()) {
        alcohol.writeStartElement(QStringLiteral("ck:Content"));
        beer.writeStartElement(QStringLiteral("ck:Content"));
    }
    for (const QJsonValue &entry : items) {
        const QJsonObject item = entry.toObject();
        const QJsonValue price = item.value(QStringLiteral("unit_price"));
        // Checked for every item, even one that is not for EGAIS, so a single bad price rejects
        // the whole request. The bound also keeps the later conversion to qint64 in range.
        if (!entry.isObject() || !price.isDouble() || !std::isfinite(price.toDouble())
            || std::fabs(price.toDouble()) > MaxKopecks) {
            qCritical().noquote() << "Некорректный формат позиции продажи";
            out.malformed = true;
            return out;
        }
        const QJsonValue isAlcohol = item.value(QStringLiteral("is_alcohol"));
        const QJsonValue isBeer = item.value(QStringLiteral("is_beer"));
        if (!flagGiven(isAlcohol) && !flagGiven(isBeer))
            continue;
        if (!flagSet(isAlcohol) && !flagSet(isBeer))
            continue;
        const QString description = item.value(QStringLiteral("description")).toString();
        qDebug().noquote() << "Позиция" << '"' + description + '"' << "передаётся в ЕГАИС";
        // A fraction of a kopeck is cut off, not rounded: 12345.9 is written as "123.45".
        const QString priceString = priceText(qint64(price.toDouble()));
        const QString ean = scalarText(item.value(QStringLiteral("ean")));
        // Beer is tested first, so an item with both flags goes to the beer document and its
        // qrcodes are not read.
        if (flagSet(isBeer)) {
            const double quantity = item.value(QStringLiteral("quantity")).toDouble();
            // Quantity comes in thousandths and is cut to whole units: 2000 gives 2, 1500 gives 1
            // and 999 gives 0. A value out of range also counts as 0.
            const qint64 count = std::isfinite(quantity) && std::fabs(quantity) < MaxKopecks ? qint64(quantity) / 1000 : 0;
            beer.writeStartElement(QStringLiteral("nopdf"));
            beer.writeAttribute(QStringLiteral("price"), priceString);
            beer.writeAttribute(QStringLiteral("ean"), ean);
            // Four significant digits are kept, so 0.33333 becomes "0.3333"; a missing volume is
            // written as "0".
            beer.writeAttribute(QStringLiteral("volume"),
                                QString::number(item.value(QStringLiteral("volume")).toDouble(), 'g', 4));
            beer.writeAttribute(QStringLiteral("bname"), description);
            beer.writeAttribute(QStringLiteral("alc"), QString::number(item.value(QStringLiteral("alc")).toDouble(), 'g', 4));
            beer.writeAttribute(QStringLiteral("count"), QString::number(count));
            beer.writeAttribute(QStringLiteral("code"), scalarText(item.value(QStringLiteral("egais_vcode"))));
            beer.writeEndElement();
            ++out.beers;
            continue;
        }
        // One ck:Bottle is written for each stamp, repeating the item's EAN and price. The
        // quantity is not consulted: three stamps make three bottles, and an item without stamps
        // makes none.
        for (const QJsonValue &stamp : item.value(QStringLiteral("qrcodes")).toArray()) {
            if (!stamp.isString())
                continue;
            alcohol.writeStartElement(QStringLiteral("ck:Bottle"));
            alcohol.writeTextElement(QStringLiteral("ck:Barcode"), stamp.toString());
            alcohol.writeTextElement(QStringLiteral("ck:EAN"), ean);
            alcohol.writeTextElement(QStringLiteral("ck:Price"), priceString);
            alcohol.writeEndElement();
            ++out.bottles;
        }
    }
    // Closes the elements still open, from ck:Content, if it was started, out to ns:Documents.
    alcohol.writeEndDocument();
    beer.writeEndDocument();
    return out;
}
