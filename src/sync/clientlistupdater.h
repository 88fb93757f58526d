#pragma once

#include <QJsonArray>
#include <QObject>
#include <QString>

class ThreadDb;
struct BackendReply;

// Keeps the local buyer list current for the offline buyer endpoints: pages
// through the backend's buyer list, asking only for the changes since its
// last complete run, and writes each page in one transaction. Lives in a
// thread of its own; a run goes on from reply to reply and from timer to
// timer there, it never waits in a loop of its own.
class ClientListUpdater : public QObject
{
    Q_OBJECT
public:
    static constexpr int PageSize = 500;
    static constexpr int SaveAttempts = 3;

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
    void requestPage();
    void pageArrived(const BackendReply &reply, const QString &url);
    // Saves the page in hand; tried again after the pause when it fails.
    void savePage();
    bool storePartners();
    // `result`: the list's length, or -1 when the run failed.
    void endRun(int result);

    ThreadDb *m_reference;
    int m_timeout = 60000;
    int m_retryPause = 15000;
    bool m_running = false;
    QString m_session;
    QString m_shop;
    int m_page = 0;
    int m_length = 0;
    int m_attempt = 0;
    QJsonArray m_partners;
    QString m_serverTime;
};
