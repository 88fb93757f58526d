/*
 * Turns backend replies into enciphered files and reads them back. A page passes through
 * downloadRequest, storedForm and write, and later through read; callers carry the data between
 * these steps and get matching file names from filePathFor. Failure shows as an empty array or
 * false, not as an exception.
 */
#include "cachestore.h"

#include "settings/settings.h"
#include "backendrequest.h"
#include "http/httpresponse.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>

CacheStore::CacheStore(std::optional<quint64> key)
{
    if (key)
        m_cipher.setKey(*key);
}

QString CacheStore::filled(QString entry, const QString &clientId, const QString &posId)
{
    // The first placeholder takes the shop, the second the point of sale, and further ones stay.
    // With shop "a" and point of sale "7", "/%7B%2A%7D/x/%7B%2A%7D" becomes "/a/x/7".
    const QString placeholder = QString::fromLatin1(Placeholder);
    qsizetype at = entry.indexOf(placeholder);
    if (at >= 0) {
        entry.replace(at, placeholder.size(), clientId);
        at = entry.indexOf(placeholder);
        if (at >= 0)
            entry.replace(at, placeholder.size(), posId);
    }
    return entry;
}

QString CacheStore::directory()
{
    return Settings::global()->dataDirectory() + QStringLiteral("/shared/");
}

QString CacheStore::fileNameFor(const QString &urlPath)
{
    QString name = urlPath;
    return name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

QString CacheStore::filePathFor(const QString &urlPath, bool perCashier)
{
    QString path = directory() + fileNameFor(urlPath);
    // For last user "7", "/web/env" gives the file name "_web_env_7". The user is looked up at
    // each call, so the name follows a change of cashier.
    if (perCashier)
        path.replace(QStringLiteral("_env"), QStringLiteral("_env_") + Settings::global()->pos()->lastUser());
    return path;
}

QByteArray CacheStore::read(const QString &filePath)
{
    QDir().mkpath(directory());
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Файл кэша не найден " + filePath;
        return {};
    }
    return m_cipher.decrypt(file.readAll());
}

bool CacheStore::write(const QString &filePath, const QByteArray &stored)
{
    QDir().mkpath(directory());
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "Не удалось записать файл кэша" << filePath << file.errorString();
        return false;
    }
    // The result of write needs no check of its own: QSaveFile remembers a write error and commit
    // then fails, leaving the previous file in place.
    file.write(m_cipher.encrypt(stored));
    if (!file.commit()) {
        qWarning().noquote() << "Не удалось записать файл кэша" << filePath << file.errorString();
        return false;
    }
    return true;
}

BackendRequest CacheStore::downloadRequest(const QString &path, const QString &session, int timeoutMs)
{
    BackendRequest request = BackendRequest::get(path, timeoutMs);
    request.session = session;
    request.headers.append({QByteArrayLiteral("Accept"),
                            QByteArrayLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8")});
    // Setting this header by hand turns off Qt's automatic decompression, so the body is stored
    // still compressed, in keeping with its Content-Encoding header.
    request.headers.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip, deflate, sdch")});
    return request;
}

QByteArray CacheStore::storedForm(const BackendReply &reply, const QStringList &excludedHeaders)
{
    // Just status 200 without an error qualifies; a 302 or 304 gives the empty form.
    if (!reply.ok())
        return {};
    HttpResponse response;
    response.setStatus(reply.status);
    for (const auto &header : reply.headers) {
        const QString name = QString::fromUtf8(header.first);
        // The received name is lowered before the lookup, so the excluded names must be given in
        // lower case.
        if (!excludedHeaders.contains(name.toLower()))
            response.addHeader(name, QString::fromUtf8(header.second));
    }
    response.setBody(reply.body);
    return response.toByteArray();
}
