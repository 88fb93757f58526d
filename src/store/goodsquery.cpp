/*
 * Turns one search into the text of a WHERE clause and, beside it, the values for its
 * placeholders. The parts are joined with AND, so each filter that is set narrows the result.
 */
#include "goodsquery.h"

const QString GoodsQuery::KegBeer = QStringLiteral("keg_beer");

namespace {
QString contains(const QString &column)
{
    // Containment without LIKE: a "_" or "%" in the text is a character,
    // not a wildcard.
    return QStringLiteral("instr(%1, ?) > 0").arg(column);
}
} // namespace

QString GoodsQuery::where(QVariantList *values) const
{
    // Placeholders are positional: each value is appended in the same order as its "?" appears in
    // the text.
    QStringList conditions{QStringLiteral("client_id = ?")};
    *values << shop;
    if (favouriteOnly)
        conditions << QStringLiteral("is_favourite = 1");
    // In SQL, NULL != 'keg_beer' is NULL, not true, so without the IS NULL test goods with no
    // marking group would vanish.
    if (notKegBeer) {
        conditions << QStringLiteral("(marking_group IS NULL OR marking_group != ?)");
        *values << KegBeer;
    }
    if (hasText) {
        QStringList nameConditions;
        for (const QString &part : nameParts) {
            nameConditions << contains(QStringLiteral("good_name_lower"));
            *values << part;
        }
        // Parts "red" and "tea" need both in the name, or else a barcode or article match; the
        // values follow as red, tea, barcodeNeedle, text.
        conditions << QStringLiteral("((%1) OR %2 OR %3)")
                          .arg(nameConditions.join(QStringLiteral(" AND ")), contains(QStringLiteral("barcode_lower")),
                               contains(QStringLiteral("article_lower")));
        *values << barcodeNeedle << text;
    }
    if (!tagNeedles.isEmpty()) {
        QStringList tagConditions;
        for (const QString &tag : tagNeedles) {
            tagConditions << contains(QStringLiteral("tags"));
            *values << tag;
        }
        conditions << QLatin1Char('(') + tagConditions.join(QStringLiteral(" AND ")) + QLatin1Char(')');
    }
    if (inStockOnly)
        conditions << QStringLiteral("(avial > 0 OR ignore_good_count > 0)");
    return conditions.join(QStringLiteral(" AND "));
}
