#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The agent's container for enciphered data: page cache files and stored
// passwords. A container is the version byte 3, a flags byte and a chained
// block (random byte, integrity field, payload); the chaining XORs every byte
// with the key byte and the previous stored byte. Other installations read
// and write the same layout, so it stays byte for byte as it is.
//
// This keeps data from being read casually and detects damage; it is not
// strong encryption, which is why the keys themselves live in a file only the
// user can read.
class Cipher
{
public:
    enum CompressionMode { Auto = 0, Always = 1, Never = 2 };
    enum IntegrityMode { None = 0, Checksum = 1, Hash = 2 };
    enum Error { NoError = 0, NoKeySet = 1, UnknownVersion = 2, IntegrityFailed = 3 };

    enum Flag : quint8 {
        CompressedFlag = 0x01,
        ChecksumFlag = 0x02,
        HashFlag = 0x04,
    };
    static constexpr quint8 Version = 3;

    Cipher() = default;
    explicit Cipher(quint64 key) { setKey(key); }

    void setKey(quint64 key);
    bool hasKey() const { return m_hasKey; }
    Error lastError() const { return m_lastError; }

    void setCompressionMode(CompressionMode mode) { m_compression = mode; }
    void setIntegrityMode(IntegrityMode mode) { m_integrity = mode; }

    QByteArray encrypt(const QByteArray &data);
    QByteArray decrypt(const QByteArray &container);
    QByteArray encryptText(const QString &text) { return encrypt(text.toUtf8()); }
    QString decryptToText(const QByteArray &container) { return QString::fromUtf8(decrypt(container)); }

private:
    void chain(QByteArray *block) const;
    void unchain(QByteArray *block) const;

    quint8 m_keyBytes[8] = {};
    bool m_hasKey = false;
    CompressionMode m_compression = Auto;
    IntegrityMode m_integrity = Checksum;
    Error m_lastError = NoError;
};
