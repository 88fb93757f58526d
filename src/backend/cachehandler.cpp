/*
 * Serves GET requests from files that an earlier preload wrote, and runs that preload while the
 * backend is reachable. canHandle picks requests by matching the decoded path against the
 * settings' lists; handle then reads the file CacheStore names for that path and rebuilds the
 * response from it. A preload round works through its paths one download at a time, each reply
 * starting the next, with the remaining paths, the session and the round's owner object held in
 * members.
 */
#include "cachehandler.h"

#include "settings/settings.h"
#include "backendrequest.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/lastactivesession.h"

#include <QDebug>
#include <QRegularExpression>

namespace {
const QString Placeholder = QString::fromLatin1(CacheStore::Placeholder);

// A shell-style wildcard as a regular expression over the whole text.
QRegularExpression wildcard(const QString &pattern)
{
    QString rx;
    rx.reserve(pattern.size() * 2);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*')) {
            rx += QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            rx += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            // Searching from two past the bracket gives the set at least one character, so a "]"
            // right after "[" belongs to it: "[]a]" yields the set "]a".
            const qsizetype close = pattern.indexOf(QLatin1Char(']'), i + 2);
            if (close < 0) {
                // An unclosed bracket stands for itself: "[ab" matches just the text "[ab".
                rx += QStringLiteral("\\[");
                continue;
            }
            QString set = pattern.mid(i + 1, close - i - 1);
            const bool negated = set.startsWith(QLatin1Char('!')) || set.startsWith(QLatin1Char('^'));
            if (negated)
                set.remove(0, 1);
            // Backslashes are doubled first; in the other order the one put before "[" would be
            // doubled too. Ranges pass through untouched, so "[!0-9]" becomes "[^0-9]".
            set.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
            set.replace(QLatin1Char('['), QStringLiteral("\\["));
            rx += QLatin1Char('[') + (negated ? QStringLiteral("^") : QString()) + set + QLatin1Char(']');
            i = close;
        } else {
            rx += QRegularExpression::escape(QString(c));
        }
    }
    // Anchoring makes the pattern cover the whole path, and the option lets "*" and "?" match a
    // line feed, which a decoded path can contain.
    return QRegularExpression(QRegularExpression::anchoredPattern(rx),
                              QRegularExpression::DotMatchesEverythingOption);
}

} // namespace

CacheHandler::CacheHandler(ThreadDb *sysDb, QObject *parent)
    : ProxyHandler({{HttpMethods::HTTP_GET, QStringLiteral("(?s).*"), QString(), Route::Open, Route::Offline}}, sysDb, parent)
    , m_store(Settings::global()->cacheKey())
{
}

bool CacheHandler::matches(const QString &pattern, const QString &path)
{
    // The placeholder has to become "*" before the translation, which would otherwise take its
    // characters literally. "/%7B%2A%7D/a.js" thus matches "/shop/a.js".
    QString expanded = pattern;
    expanded.replace(Placeholder, QStringLiteral("*"));
    return wildcard(expanded).match(path).hasMatch();
}

QString CacheHandler::environmentPath()
{
    const Settings *settings = Settings::global();
    return QStringLiteral("/%1/addons/rorero_varori/%2/env")
        .arg(settings->quillbox()->clientId(), settings->quillbox()->posId());
}

bool CacheHandler::canHandle(HttpRequest *request)
{
    const RouteMatch route = match(*request);
    if (!route.isValid())
        return false;
    const CacheSettings *cache = Settings::global()->cache();
    // The lists are read anew for each request, so the current settings decide. The environment
    // page is added here because it is preloaded without being listed.
    const QStringList patterns = cache->staticFiles() + cache->preloadFiles() + QStringList{environmentPath()};
    const QString path = request->url().path(QUrl::FullyDecoded);
    for (const QString &pattern : patterns) {
        if (matches(pattern, path)) {
            qDebug().noquote() << "Request " + request->url().toString() + " processed by cache handler";
            return claim(request, route);
        }
    }
    return false;
}

void CacheHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString path = request->url().path(QUrl::FullyDecoded);
    // Must name the file exactly as preloadNext does, per-cashier flag included, or stored pages
    // would not be found. A missing file and an undecipherable one both read as empty and end in
    // the time-out page.
    const QByteArray stored = m_store.read(CacheStore::filePathFor(path, true));
    if (stored.isEmpty()) {
        qWarning().noquote() << "Cached file not found: " + path;
        fillTimeoutPage(response);
        return;
    }
    qDebug().noquote() << QStringLiteral("Found cached file: %1(%2)").arg(path).arg(stored.size());
    response->fromByteArray(stored);
    // Runs after fromByteArray because it needs the restored body. The test accepts any path
    // ending in "env", not just environmentPath().
    if (path.endsWith(QLatin1String("env"))) {
        qDebug().noquote() << "Env загружен из кеша.";
        inspectEnvironment(response->body());
    }
}

void CacheHandler::preload()
{
    preload(QString(), QString());
}

void CacheHandler::preload(const QString &session)
{
    preload(session, QString());
}

void CacheHandler::preload(const QString &session, const QString &clientId)
{
    qDebug().noquote() << "Предварительная загрузка HTTP кэша для" << clientId;
    if (!isOnline())
        return;
    // One round at a time: a second would overwrite the path list and session the first is still
    // using. The QPointer turns null once the round object is deleted, which opens the way for the
    // next round.
    if (m_preloadRound) {
        qDebug().noquote() << "Предварительная загрузка HTTP кэша уже выполняется";
        return;
    }
    const Settings *settings = Settings::global();
    const QString posId = settings->quillbox()->posId();
    // An empty session or shop means "use the default": the last active session, or the shop from
    // the settings.
    m_preloadSession = session.isEmpty() ? lastActiveSession(settings->pos()) : session;
    const QString shop = clientId.isEmpty() ? settings->quillbox()->clientId() : clientId;
    m_preloadPaths = QStringList{environmentPath()};
    for (const QString &entry : settings->cache()->preloadFiles())
        m_preloadPaths << CacheStore::filled(entry, shop, posId);
    // Every download of the round hangs off this object: a new round, or
    // the handler going, drops what is in flight.
    m_preloadRound = new QObject(this);
    preloadNext();
}

void CacheHandler::preloadNext()
{
    if (m_preloadPaths.isEmpty()) {
        // Deleted before the signal, so a slot connected to preloaded() can start another round.
        // This may run inside a download's callback; BackendCall has by then moved to another
        // parent, so it is not deleted along with the round.
        delete m_preloadRound;
        emit preloaded();
        return;
    }
    const QString path = m_preloadPaths.takeFirst();
    BackendRequest request = CacheStore::downloadRequest(path, m_preloadSession, proxyTimeout());
    BackendClient client(backendUrl(), sslConfiguration());
    const QString url = client.urlFor(path).toString();
    qDebug().noquote() << "Кешируется запрос" << url;
    client.start(request, m_preloadRound, [this, path, url](const BackendReply &reply) {
        // An empty form means the download failed: the file from an earlier round stays as it was,
        // and the round goes on with the next path.
        const QByteArray stored = CacheStore::storedForm(reply, excludedResponseHeaders());
        if (stored.isEmpty()) {
            qWarning().noquote() << "Не удалось осуществить предзагрузку " << "URL:" << url
                                 << QStringLiteral("Error(%1): %2")
                                        .arg(reply.status)
                                        .arg(reply.timedOut ? QStringLiteral("timeout") : reply.errorString);
            qDebug().noquote() << "Empty cache data for url path " + path;
        } else {
            m_store.write(CacheStore::filePathFor(path, true), stored);
        }
        preloadNext();
    });
}
