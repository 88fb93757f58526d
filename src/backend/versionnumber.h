#pragma once

#include <QString>
#include <QStringList>

// A version text as the installers and the backend write it: an optional
// epoch before ":", then pieces separated by "-", each piece a run of tokens
// of one class (letters, digits, anything else). Digits compare as numbers,
// everything else as text, so 1.10 is newer than 1.9 and 1:1.0 newer than 2.0.
class VersionNumber
{
public:
    explicit VersionNumber(const QString &text);
    virtual ~VersionNumber() = default;

    const QString &text() const { return m_text; }

    bool operator>(const VersionNumber &other) const { return compare(*this, other) > 0; }
    bool operator<(const VersionNumber &other) const { return compare(*this, other) < 0; }
    bool operator!=(const VersionNumber &other) const { return compare(*this, other) != 0; }

    // -1, 0 or 1.
    static int compare(const VersionNumber &a, const VersionNumber &b);

private:
    using Piece = QStringList;       // tokens
    using Parts = QList<Piece>;      // pieces

    static Parts split(const QString &text);
    static int compareTokens(const Piece &a, const Piece &b);
    static int compareParts(const Parts &a, const Parts &b);

    QString m_text;
    Parts m_epoch;
    Parts m_version;
};
