/*
 * Packs data into the enciphered container and unpacks it again. encrypt() compresses if that
 * pays, puts an integrity field and a random byte in front, then chains the block; decrypt()
 * undoes these steps in reverse order, guided by the flags byte. Both need setKey() first and
 * record their outcome in lastError(). An empty result can be empty plain data as well as a
 * failure, so callers that care must look there.
 */
#include "cipher.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QRandomGenerator>

namespace {
// The high byte goes first whatever the machine's byte order: a checksum of 0x1234 is stored as
// 0x12, 0x34.
QByteArray checksumField(const QByteArray &payload)
{
    const quint16 crc = qChecksum(payload, Qt::ChecksumIso3309);
    QByteArray field(2, '\0');
    field[0] = char(crc >> 8);
    field[1] = char(crc & 0xff);
    return field;
}
} // namespace

// The lowest byte of the key comes first: key 0x0102 gives m_keyBytes[0] = 2, m_keyBytes[1] = 1
// and zeros after them.
void Cipher::setKey(quint64 key)
{
    for (int i = 0; i < 8; ++i)
        m_keyBytes[i] = quint8(key >> (8 * i));
    m_hasKey = true;
}

// Each byte is mixed with the result before it. With key bytes 0x10 and 0x20, the data 0x01 0x01
// becomes 0x11 (0x01 ^ 0x10) and 0x30 (0x01 ^ 0x20 ^ 0x11).
void Cipher::chain(QByteArray *block) const
{
    char previous = 0;
    char *d = block->data();
    for (qsizetype i = 0; i < block->size(); ++i) {
        d[i] = char(d[i] ^ char(m_keyBytes[i % 8]) ^ previous);
        previous = d[i];
    }
}

void Cipher::unchain(QByteArray *block) const
{
    char previous = 0;
    char *d = block->data();
    for (qsizetype i = 0; i < block->size(); ++i) {
        // The stored byte is saved before it is overwritten, because the next one was chained with
        // it and not with its plain value: 0x30 ^ 0x20 ^ 0x11 gives back 0x01.
        const char stored = d[i];
        d[i] = char(stored ^ char(m_keyBytes[i % 8]) ^ previous);
        previous = stored;
    }
}

QByteArray Cipher::encrypt(const QByteArray &data)
{
    if (!m_hasKey) {
        qWarning().noquote() << "No key set.";
        m_lastError = NoKeySet;
        return {};
    }

    quint8 flags = 0;
    QByteArray payload = data;
    if (m_compression == Always || m_compression == Auto) {
        const QByteArray compressed = qCompress(data, 9);
        // qCompress() adds a length and a header, so short data can grow. In Auto mode it then
        // stays as it is and the flag stays clear.
        if (m_compression == Always || compressed.size() < data.size()) {
            payload = compressed;
            flags |= CompressedFlag;
        }
    }

    // The integrity field covers the payload as stored, after compression, so decrypt() can check
    // it before inflating anything.
    QByteArray integrity;
    if (m_integrity == Checksum) {
        integrity = checksumField(payload);
        flags |= ChecksumFlag;
    } else if (m_integrity == Hash) {
        integrity = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
        flags |= HashFlag;
    }

    QByteArray block;
    block.reserve(1 + integrity.size() + payload.size());
    // Chaining carries this random byte into every byte after it, so the same data can give
    // different containers.
    block += char(QRandomGenerator::global()->generate() & 0xff);
    block += integrity;
    block += payload;
    chain(&block);

    QByteArray out;
    out.reserve(2 + block.size());
    out += char(Version);
    out += char(flags);
    out += block;
    m_lastError = NoError;
    return out;
}

QByteArray Cipher::decrypt(const QByteArray &container)
{
    if (!m_hasKey) {
        qWarning().noquote() << "No key set.";
        m_lastError = NoKeySet;
        return {};
    }
    // Version, flags and the random byte make up the smallest container, one with no integrity
    // field and an empty payload.
    if (container.size() < 3) {
        m_lastError = UnknownVersion; // too short to be a container; nothing worth a message
        return {};
    }
    if (quint8(container.at(0)) != Version) {
        qWarning().noquote() << "Invalid version or not a cyphertext.";
        m_lastError = UnknownVersion;
        return {};
    }

    const quint8 flags = quint8(container.at(1));
    QByteArray block = container.mid(2);
    unchain(&block);
    QByteArray rest = block.mid(1);

    auto integrityFailed = [this] {
        qWarning().noquote() << "Integrity check failed.";
        m_lastError = IntegrityFailed;
        return QByteArray();
    };

    // The flags decide which check applies, not m_integrity, so a container written in another
    // mode can still be read.
    if (flags & ChecksumFlag) {
        if (rest.size() < 2)
            return integrityFailed();
        const QByteArray stored = rest.left(2);
        rest.remove(0, 2);
        if (stored != checksumField(rest))
            return integrityFailed();
    } else if (flags & HashFlag) {
        if (rest.size() < 20)
            return integrityFailed();
        const QByteArray stored = rest.left(20);
        rest.remove(0, 20);
        if (stored != QCryptographicHash::hash(rest, QCryptographicHash::Sha1))
            return integrityFailed();
    }

    if (flags & CompressedFlag) {
        QByteArray plain = qUncompress(rest);
        // A compressed payload that does not inflate is damage the checksum
        // did not catch (or a container without one): never hand out garbage.
        const bool emptyByDesign = rest.size() >= 4 && rest.left(4) == QByteArray(4, '\0');
        if (plain.isEmpty() && !emptyByDesign)
            return integrityFailed();
        rest = plain;
    }
    m_lastError = NoError;
    return rest;
}
