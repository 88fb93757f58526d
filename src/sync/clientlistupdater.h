#pragma once

#include <QJsonArray>
#include <QObject>
#include <QString>

class ThreadDb;

// Keeps the local buyer list current for the offline buyer endpoints: pages
// through the backend's buyer list, asking only for the changes since its
// last complete run, and writes each page in one transaction. Lives in a
// thread of its own and waits there for each page.
class ClientListUpdater : public QObject
{
    Q_OBJECT
public:
    static constexpr int PageSize = 500;

    explicit ClientListUpdater(ThreadDb *referenceDb, QObject *parent = nullptr);

    // A page that does not arrive within this time fails the run.
    void setTimeout(int ms) { m_timeout = ms; }
    // The pause before a failed page save is tried again.
    void setRetryPause(int ms) { m_retryPause = ms; }

signals:
    void startUpdate();
    void finishUpdate();

public slots:
    void update();

private:
    // The reply's length, or -1 when the page failed.
    int loadPage(const QString &session, const QString &shop, int page);
    bool savePage(const QJsonArray &partners);

    ThreadDb *m_reference;
    int m_timeout = 60000;
    int m_retryPause = 15000;
    bool m_running = false;
    QString m_serverTime;
};
