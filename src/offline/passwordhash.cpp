/*
 * Turns a password into a text that carries its own salt and work factor, and checks a typed
 * password against such a text. make() draws a new salt and passes it to makeWithSalt(), which
 * joins four fields with '$'. verify() splits them again, repeats the derivation with the stored
 * salt and count, and compares the raw bytes. A 128-character text goes through legacy() instead.
 */
#include "passwordhash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace {
const QString Scheme = QStringLiteral("pbkdf2-sha256");
constexpr int SaltBytes = 16;
constexpr int HashBytes = 32;
constexpr int MaxIterations = 10000000;

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations,
                                              HashBytes);
}
} // namespace

QString PasswordHash::make(const QString &password, int iterations)
{
    QByteArray salt(SaltBytes, Qt::Uninitialized);
    // fillRange() writes whole 32-bit words, so SaltBytes must stay a multiple of 4: 16 bytes are
    // 4 words. The array starts uninitialized, and a remainder would never be filled.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), SaltBytes / 4);
    return makeWithSalt(password, salt, iterations);
}

QString PasswordHash::makeWithSalt(const QString &password, const QByteArray &salt, int iterations)
{
    return Scheme + QLatin1Char('$') + QString::number(iterations) + QLatin1Char('$')
           + QString::fromLatin1(salt.toBase64()) + QLatin1Char('$')
           + QString::fromLatin1(derive(password, salt, iterations).toBase64());
}

QString PasswordHash::legacy(const QString &password)
{
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Keccak_512).toHex());
}

bool PasswordHash::equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

bool PasswordHash::verify(const QString &password, const QString &stored, bool *outdated)
{
    if (outdated)
        *outdated = false;
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() == 4 && parts.at(0) == Scheme) {
        bool ok = false;
        const int iterations = parts.at(1).toInt(&ok);
        const QByteArray salt = QByteArray::fromBase64(parts.at(2).toLatin1());
        const QByteArray hash = QByteArray::fromBase64(parts.at(3).toLatin1());
        // A remembered text out of shape (or a work factor that would hold
        // a thread for minutes) matches no password.
        if (!ok || iterations < 1 || iterations > MaxIterations || salt.isEmpty() || hash.size() != HashBytes)
            return false;
        // Set before the comparison, so it can be true for a wrong password as well: a stored
        // count of 10000 is below 40000 either way. Callers need the return value first.
        if (outdated)
            *outdated = iterations < Iterations;
        return equalInConstantTime(derive(password, salt, iterations), hash);
    }
    if (stored.size() == 128) {
        if (outdated)
            *outdated = true;
        // legacy() gives lower-case digits; lowering the stored text lets upper-case ones match
        // too.
        return equalInConstantTime(legacy(password).toLatin1(), stored.toLower().toLatin1());
    }
    return false;
}
