/*
 * Loads the installation's cipher keys from a small text file and fills in the missing ones.
 * load() parses the file into a name-to-value map, walks the Key values in order, and collects
 * both the keys and the lines of a new file on the way. It tightens the file's permissions in any
 * case, but rewrites the file only when a key was generated.
 */
#include "cipherkeys.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Pads to 16 digits with leading zeros: 0xab becomes "00000000000000ab".
QString hex(quint64 v)
{
    return QStringLiteral("%1").arg(v, 16, 16, QLatin1Char('0'));
}

// The key file is a few "name=value" lines; a QSettings would put it through
// the settings cache and its own format, which this file does not need.
QHash<QString, QString> readLines(const QString &path)
{
    // With no file yet the map stays empty, and load() then generates every key. If a name occurs
    // twice, the later line wins.
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line without "=" or with nothing before it is skipped.
        if (eq > 0)
            values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return values;
}
} // namespace

QString CipherKeys::defaultPath()
{
    // The variable holds the full path of the file, not a folder; an empty one counts as not set.
    const QByteArray custom = qgetenv("QUILLBOX_KEY_FILE");
    if (!custom.isEmpty())
        return QString::fromLocal8Bit(custom);
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/keys.ini");
}

// These names are the file's format. If one changes, load() takes the key for missing and
// generates another, and containers made with the old key no longer decipher.
QString CipherKeys::keyName(Key key)
{
    switch (key) {
    case CacheKey:
        return QStringLiteral("cache_key");
    case QuillboxPasswordKey:
        return QStringLiteral("quillbox_password_key");
    case PaycardPasswordKey:
        return QStringLiteral("paycard_password_key");
    case ChZPasswordKey:
        return QStringLiteral("lm_chz_password_key");
    case ShtrihmPasswordKey:
        return QStringLiteral("crm_shtrihm_password_key");
    case KeyCount:
        break;
    }
    return {};
}

CipherKeys CipherKeys::load(const QString &path)
{
    CipherKeys keys;
    keys.m_path = path;
    const QHash<QString, QString> stored = readLines(path);

    bool added = false;
    QStringList lines;
    for (int k = 0; k < KeyCount; ++k) {
        const QString name = keyName(Key(k));
        if (stored.contains(name)) {
            bool ok = false;
            const quint64 value = stored.value(name).toULongLong(&ok, 16);
            // The length check also turns away values that parse but are too long, such as "0x"
            // followed by 16 digits. Shorter ones pass: "ab" is the key 0xab.
            if (ok && stored.value(name).size() <= 16) {
                keys.m_keys[k] = value;
            } else {
                qCritical().noquote() << QStringLiteral("Ключ шифрования %1 в файле %2 не читается")
                                             .arg(name, path);
            }
            // The value is kept as it was written, readable or not, so rewriting the file for
            // another missing key does not lose it.
            lines << name + QLatin1Char('=') + stored.value(name);
        } else {
            const quint64 value = QRandomGenerator::system()->generate64();
            keys.m_keys[k] = value;
            lines << name + QLatin1Char('=') + hex(value);
            added = true;
        }
    }

    QFile existing(path);
    // Qt reports the current user's rights beside the owner's, so both pairs are masked out. Any
    // bit left, such as group read, resets the file to owner-only. This comes before the early
    // return, so a complete file is covered too.
    if (existing.exists() && (existing.permissions() & ~(OwnerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser))) {
        qWarning().noquote() << "Файл ключей шифрования был доступен другим пользователям, права исправлены:" << path;
        existing.setPermissions(OwnerOnly);
    }
    if (!added)
        return keys;

    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the old one in commit(), so a failed write
    // leaves the existing keys in place.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        // Owner-only before the first secret byte is written.
        file.setPermissions(OwnerOnly);
        file.write(QByteArrayLiteral("# Quillbox cipher keys of this installation. Keep this file private.\n"));
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        if (file.commit())
            return keys;
    }
    // The generated keys still work through the returned object, but they were not stored, so a
    // later load() that finds them missing generates different ones.
    qCritical().noquote() << "Не удаётся сохранить файл ключей шифрования" << path << file.errorString();
    return keys;
}
