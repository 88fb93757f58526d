/*
 * Reads and writes the marking module's password through the section's cipher, and the operator's
 * token as plain text with a signal on change.
 */
#include "chzsettings.h"

ChZSettings::ChZSettings(std::optional<quint64> passwordKey, QObject *parent)
    : SettingsSection(QStringLiteral("lm_chz"), parent)
{
    // Without a key the cipher stays unset, and its encrypt() and decrypt() return empty data with
    // NoKeySet.
    if (passwordKey)
        m_cipher.setKey(*passwordKey);
}

QString ChZSettings::lmPassword() const
{
    const QByteArray stored = readBytes(lmPasswordKey.name());
    // A container starts with byte 3, which is no Base64 character, so the first byte is enough to
    // tell an old value from a new one.
    if (!stored.isEmpty() && quint8(stored.at(0)) != Cipher::Version)
        return QString::fromLatin1(QByteArray::fromBase64(stored));
    return readPassword(lmPasswordKey.name(), m_cipher);
}

void ChZSettings::setLmPassword(const QString &password)
{
    writePassword(lmPasswordKey.name(), password, m_cipher);
}

QString ChZSettings::xApiKey() const
{
    return readString(xApiKeyKey.name());
}

void ChZSettings::setXApiKey(const QString &key)
{
    {
        // Compare and store as one step, so two threads setting the same new
        // token announce it once.
        QMutexLocker lock(&m_keyMutex);
        if (xApiKey() == key)
            return;
        write(xApiKeyKey.name(), key);
    }
    // Emitted after the lock is released: a directly connected slot may call setXApiKey() again
    // without blocking on the mutex.
    emit xAPIKeyChanged();
}
