#pragma once

#include "backend/cachestore.h"

#include <QObject>

// Keeps the front end's static files in the page cache, in a thread of its
// own: the first run after start downloads them all, later runs only when
// the backend announces another version. The version is recorded only once
// every file of the list is stored, so a run that failed is tried again.
class StaticUpdater : public QObject
{
    Q_OBJECT
public:
    explicit StaticUpdater(QObject *parent = nullptr);

    // Each download is bounded by this (the proxy time-out).
    void setTimeout(int ms) { m_timeoutMs = ms; }

public slots:
    void update();

signals:
    void updated(bool complete);

private:
    bool m_firstRun = true;
    int m_timeoutMs = 30000;
    CacheStore m_store;
};
