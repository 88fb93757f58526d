#pragma once

#include "cachestore.h"
#include "proxyhandler.h"

#include <QPointer>

// Answers the front end's static files and a few backend pages from the
// page cache while the backend is out of reach, and keeps the preloaded
// pages fresh while it is reachable. Claims nothing while online.
class CacheHandler : public ProxyHandler
{
    Q_OBJECT
public:
    explicit CacheHandler(ThreadDb *sysDb, QObject *parent = nullptr);

    void setCacheDirectory(const QString &directory) { m_cacheDirectory = directory; }
    QString cacheDirectory() const { return m_cacheDirectory; }

    // Its route: every GET while offline. Which of them is the settings'
    // file lists at this moment (wildcards over the decoded path), and the
    // claim's line names the URL: no fixed pattern says that.
    bool canHandle(HttpRequest *request) override;
    void handle(HttpRequest *request, HttpResponse *response) override;

    // Whether a path matches a pattern of the file lists: "%7B%2A%7D" is
    // "*", and the pattern covers the whole path ("*" any run of characters
    // including "/", "?" one character, brackets one of a set).
    static bool matches(const QString &pattern, const QString &path);
    // The environment page of this point of sale.
    static QString environmentPath();

public slots:
    void preload(const QString &session, const QString &clientId);
    void preload(const QString &session);
    void preload();

signals:
    // A preload round has stored what it could.
    void preloaded();

private:
    void preloadNext();

    CacheStore m_store;
    QString m_cacheDirectory;
    // The preload round under way: paths left, and the session they go with.
    QStringList m_preloadPaths;
    QString m_preloadSession;
    QPointer<QObject> m_preloadRound;
};
