#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

// One goods search, as the cashier's request asks for it. The same
// conditions are answered by the plain statement (`where`) and by the index
// (`GoodsSnapshot::find`), so both always mean the same thing.
struct GoodsQuery
{
    QString shop;
    bool favouriteOnly = false;
    bool notKegBeer = false;
    bool inStockOnly = false;
    bool hasText = false;
    QString text;           // the search text, normalised
    QStringList nameParts;  // every one contained in the name,
    QString barcodeNeedle;  // or this in the barcode list ("|code|"),
                            // or the text in the article
    QStringList tagNeedles; // every one in the tags ("|tag|")
    qint64 limit = 10;      // negative: no limit, as SQL's LIMIT
    qint64 offset = 0;

    // The conditions of the plain statement, every value bound ("?").
    QString where(QVariantList *values) const;
    // Marking group of keg beer, which `notKegBeer` leaves out.
    static const QString KegBeer;
};
