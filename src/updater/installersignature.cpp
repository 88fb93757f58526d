/*
 * Brings the signature to its 64 raw bytes, then tries the listed keys in order until one verifies
 * the content. Entries that are not Ed25519 public keys are passed over without failing the check,
 * and the count of usable ones chooses the reason reported at the end.
 */
#include "installersignature.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace {
constexpr int Ed25519SignatureBytes = 64;

struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

QByteArray rawSignature(const QByteArray &file)
{
    // Base64 of 64 bytes takes 88 characters with padding, so the length alone tells the two forms
    // apart. An empty result means neither form fitted.
    if (file.size() == Ed25519SignatureBytes)
        return file;
    // Strict decoding rejects the whole text for one foreign character, so a final newline has to
    // be trimmed first.
    const QByteArray decoded = QByteArray::fromBase64(file.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded.size() == Ed25519SignatureBytes ? decoded : QByteArray();
}
} // namespace

bool InstallerSignature::verify(const QByteArray &content, const QByteArray &signature, const QStringList &publicKeys,
                                QString *why)
{
    const QByteArray raw = rawSignature(signature);
    if (raw.isEmpty()) {
        *why = QStringLiteral("подпись не распознана (%1 байт)").arg(signature.size());
        return false;
    }
    int usable = 0;
    for (const QString &text : publicKeys) {
        const QByteArray der = QByteArray::fromBase64(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // d2i_PUBKEY() moves the pointer it is given, hence a variable of its own.
        const unsigned char *at = reinterpret_cast<const unsigned char *>(der.constData());
        std::unique_ptr<EVP_PKEY, KeyFree> key(d2i_PUBKEY(nullptr, &at, long(der.size())));
        if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
            continue;
        ++usable;
        std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
        // Ed25519 does its own hashing, so the digest is null and the content goes in as one
        // piece. Errors may come back negative, which is why the results are compared with 1 and
        // not taken as true or false.
        if (context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
            && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(raw.constData()), size_t(raw.size()),
                                reinterpret_cast<const unsigned char *>(content.constData()), size_t(content.size()))
                   == 1)
            return true;
    }
    *why = usable == 0 ? QStringLiteral("в настройках нет ключа Ed25519 для проверки подписи")
                       : QStringLiteral("подпись не подтверждена ни одним ключом (%1)").arg(usable);
    return false;
}
