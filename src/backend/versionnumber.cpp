/*
 * Splits version strings into nested token lists and orders two of them. The constructor separates
 * an epoch from the rest and passes both through split; compare then weighs the epochs and, if
 * they tie, the versions, going through compareParts to compareTokens. The first difference
 * decides, and when one list is a prefix of the other, the longer one is greater.
 */
#include "versionnumber.h"

namespace {
enum class CharClass { Letter, Digit, Other };

CharClass classOf(QChar c)
{
    if (c.isDigit())
        return CharClass::Digit;
    if (c.isLetter())
        return CharClass::Letter;
    return CharClass::Other;
}

// The view points into the caller's string, which must outlive it; "000" gives an empty view.
QStringView withoutLeadingZeros(const QString &digits)
{
    qsizetype i = 0;
    while (i < digits.size() && digits.at(i) == QLatin1Char('0'))
        ++i;
    return QStringView(digits).mid(i);
}

int sign(qint64 v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}
} // namespace

VersionNumber::VersionNumber(const QString &text)
    : m_text(text)
{
    // Only the first colon separates the epoch. Without one the epoch is "0", so "1.0" equals
    // "0:1.0".
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        m_epoch = split(text.left(colon));
        m_version = split(text.mid(colon + 1));
    } else {
        m_epoch = split(QStringLiteral("0"));
        m_version = split(text);
    }
}

VersionNumber::Parts VersionNumber::split(const QString &text)
{
    Parts parts;
    for (const QString &piece : text.split(QLatin1Char('-'))) {
        Piece tokens;
        qsizetype start = 0;
        for (qsizetype i = 1; i <= piece.size(); ++i) {
            // The end test comes first, since at(i) would be out of range there. "1.10rc2" becomes
            // "1", ".", "10", "rc", "2"; an empty piece gives no tokens, so a token is never empty
            // and compareTokens may read its first character.
            if (i == piece.size() || classOf(piece.at(i)) != classOf(piece.at(start))) {
                tokens << piece.mid(start, i - start);
                start = i;
            }
        }
        parts << tokens;
    }
    return parts;
}

int VersionNumber::compareTokens(const Piece &a, const Piece &b)
{
    const qsizetype common = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const QString &x = a.at(i);
        const QString &y = b.at(i);
        if (x.at(0).isDigit() && y.at(0).isDigit()) {
            // As numbers, of any length: without leading zeros the longer
            // run is larger, equal lengths compare digit by digit. Equal
            // numbers: the token with more leading zeros is the greater.
            const QStringView nx = withoutLeadingZeros(x);
            const QStringView ny = withoutLeadingZeros(y);
            if (nx.size() != ny.size())
                return nx.size() < ny.size() ? -1 : 1;
            const int c = nx.compare(ny);
            if (c != 0)
                return sign(c);
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            continue;
        }
        const int c = x.compare(y, Qt::CaseSensitive);
        if (c != 0)
            return sign(c);
    }
    // "1.0rc1" has five tokens against the three of "1.0" and is therefore the greater.
    return sign(qint64(a.size()) - qint64(b.size()));
}

int VersionNumber::compareParts(const Parts &a, const Parts &b)
{
    const qsizetype common = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const int c = compareTokens(a.at(i), b.at(i));
        if (c != 0)
            return c;
    }
    return sign(qint64(a.size()) - qint64(b.size()));
}

int VersionNumber::compare(const VersionNumber &a, const VersionNumber &b)
{
    const int epoch = compareParts(a.m_epoch, b.m_epoch);
    return epoch != 0 ? epoch : compareParts(a.m_version, b.m_version);
}
