#pragma once

#include "settings/cipher.h"

#include <QString>
#include <QStringList>
#include <optional>

struct BackendReply;
struct BackendRequest;

// The page cache on disk: one enciphered container per URL path, in the
// "shared" folder of the data directory, named after the path ("/" as "_").
// The environment page is kept per cashier. Files are replaced whole
// (written aside, then renamed into place), so a reader never sees half a
// file, whoever is writing it and whatever happens to the power meanwhile.
class CacheStore
{
public:
    explicit CacheStore(std::optional<quint64> key);

    // "{*}" as it stands in the file lists: a wildcard when matching, the
    // shop and then the point of sale when downloading.
    static constexpr const char *Placeholder = "%7B%2A%7D";
    static QString filled(QString entry, const QString &clientId, const QString &posId);

    static QString directory();
    static QString fileNameFor(const QString &urlPath);
    // The file of a path; with `perCashier`, every "_env" of it names the
    // last cashier too.
    static QString filePathFor(const QString &urlPath, bool perCashier);

    // The stored form, or empty when the file is missing, unreadable or
    // fails to decipher.
    QByteArray read(const QString &filePath);
    bool write(const QString &filePath, const QByteArray &stored);

    // A page asked of the backend for the cache: the cashier's session, the
    // browser's Accept headers, bounded by `timeoutMs`.
    static BackendRequest downloadRequest(const QString &path, const QString &session, int timeoutMs);
    // A successful reply in the stored form (status, headers as received but
    // the excluded ones, body as sent), or empty for a failed one.
    static QByteArray storedForm(const BackendReply &reply, const QStringList &excludedHeaders);

private:
    Cipher m_cipher;
};
