#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// A sale request turned into the two cheque documents the UTM takes: one for
// the marked bottles (a ck:Bottle per excise stamp) and one for beer (an
// nopdf per position). Pure: no network, no register, so the documents can
// be checked byte for byte.
class EgaisCheque
{
public:
    struct Documents
    {
        QByteArray alcohol;
        QByteArray beer;
        int bottles = 0;
        int beers = 0;
        // A position is not an object or has no unit price: nothing may be
        // sent for a request we cannot read whole.
        bool malformed = false;
    };

    // `number` is the cheque number written in the head; `request` must be an
    // object whose "items" is an array (the caller refuses anything else).
    static Documents build(const QJsonObject &request, const QString &fsrarId, int number);

    // The text a scalar member is written as on the slip and in the head.
    static QString scalarText(const QJsonValue &value);
    // Kopecks as roubles with two decimals and a point.
    static QString priceText(qint64 kopecks);
    // "ddMMyyhhmm" as the document's date and time; empty when unreadable.
    static QString documentDate(const QString &crDate);
};
