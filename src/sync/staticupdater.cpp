/*
 * Compares the recorded static version with the one AppStatus holds and, when they differ or on
 * the object's first call, downloads the listed files one after another and writes them through
 * the cache store. A file that fails does not stop the loop; it only clears the flag that lets the
 * new version be recorded. A run that got as far as downloading ends with updated() carrying that
 * flag, while a skipped one returns without a signal.
 */
#include "staticupdater.h"

#include "backend/appstatus.h"
#include "settings/settings.h"
#include "backend/backendrequest.h"
#include "store/lastactivesession.h"

#include <QDebug>
#include <QFileInfo>

StaticUpdater::StaticUpdater(QObject *parent)
    : QObject(parent)
    , m_store(Settings::global()->cacheKey())
{
}

void StaticUpdater::update()
{
    Settings *settings = Settings::global();
    qDebug().noquote() << "Check static version";
    const QString current = settings->cache()->staticVersion();
    qDebug().noquote() << "Current version: " + current;
    const QString actual = AppStatus::instance().staticVersion();
    qDebug().noquote() << "Actual version: " + actual;
    // With "7" both recorded and actual, the first call still downloads, and the second returns
    // here without emitting updated().
    if (current == actual && !m_firstRun) {
        qDebug().noquote() << "Skip static update: current version is actual: " + current;
        return;
    }
    m_firstRun = false;
    qDebug().noquote() << "Start static update";

    // Read once before the loop, so the requests of one run carry the same ids and session even if
    // the settings change meanwhile.
    const QString clientId = settings->quillbox()->clientId();
    const QString posId = settings->quillbox()->posId();
    const QString session = lastActiveSession(settings->pos());
    // This thread is the updater's own: waiting for each file here holds up
    // nothing else.
    const BackendClient client(settings->appServer()->backendUrl(), settings->appServer()->sslConfiguration());
    const QStringList excluded = ProxyServerSettings::excludedHeaders();
    bool complete = true;
    for (const QString &entry : settings->cache()->staticFiles()) {
        const QString path = CacheStore::filled(entry, clientId, posId);
        const BackendReply reply = client.send(CacheStore::downloadRequest(path, session, m_timeoutMs));
        const QByteArray stored = CacheStore::storedForm(reply, excluded);
        if (!reply.ok()) {
            qWarning().noquote() << "Не удалось осуществить предзагрузку " << "URL:" << client.urlFor(path).toString()
                                 << QStringLiteral("Error(%1): %2")
                                        .arg(reply.status)
                                        .arg(reply.timedOut ? QStringLiteral("timeout") : reply.errorName())
                                 << QString::fromUtf8(reply.body);
        }
        qDebug().noquote() << QStringLiteral("Fetched %1 bytes.").arg(stored.size());
        if (stored.isEmpty()) {
            qWarning().noquote() << "Empty static file data for: " + path;
            complete = false;
            continue;
        }
        // The two parts are joined as they are, so the separator has to come from one of them. The
        // name is made from the filled path, not from the list entry.
        const QString filePath = CacheStore::directory() + CacheStore::fileNameFor(path);
        qDebug().noquote() << QStringLiteral("Save cache file: %1; size:%2").arg(filePath).arg(stored.size());
        if (!m_store.write(filePath, stored)) {
            complete = false;
            continue;
        }
        qDebug().noquote() << QStringLiteral("Cache file saved (%1)").arg(QFileInfo(filePath).size());
    }
    if (complete) {
        // Records the version read before the downloads, not the present one: if it went from 7 to
        // 8 during the run, 7 is recorded and the next call sees a difference.
        settings->cache()->setStaticVersion(actual);
        settings->cache()->sync();
        qDebug().noquote() << "Static updated";
    } else {
        // The old version stays recorded: the next run tries every file again.
        qWarning().noquote() << "Файлы статики загружены не полностью, версия" << actual << "не сохранена";
    }
    emit updated(complete);
}
