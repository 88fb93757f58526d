/*
 * Reads and writes the backend password through the section's cipher, keyed only if the caller
 * supplied a key, and fills the two ids into the register-settings URL pattern.
 */
#include "quillboxsettings.h"

QuillboxSettings::QuillboxSettings(std::optional<quint64> passwordKey, QObject *parent)
    : SettingsSection(QStringLiteral("quillbox"), parent)
{
    if (passwordKey)
        m_cipher.setKey(*passwordKey);
}

QString QuillboxSettings::password() const
{
    return readPassword(passwordKey.name(), m_cipher);
}

void QuillboxSettings::setPassword(const QString &password)
{
    writePassword(passwordKey.name(), password, m_cipher);
}

QString QuillboxSettings::registerSettingsUrlFor(QString pattern, const QString &clientId,
                                                 const QString &posId)
{
    const QString clientMark = QStringLiteral("%7B%2A%7D");
    const QString posMark = QStringLiteral("%7B%2A%2A%7D");
    // Only the first occurrence of each mark is replaced, and a pattern without a mark keeps its
    // text: ".../%7B%2A%7D" with client 12 ends in "/12".
    qsizetype at = pattern.indexOf(clientMark);
    if (at >= 0)
        pattern.replace(at, clientMark.size(), clientId);
    at = pattern.indexOf(posMark);
    if (at >= 0)
        pattern.replace(at, posMark.size(), posId);
    return pattern;
}
