#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

struct BackendRequest;

// The client of the local marking module ("ЛМ ЧЗ"), a service on the shop's
// network that keeps a local copy of marking code states: its status, its
// initialisation with the operator's token, and a code check. Every request
// is asynchronous and bounded by a time-out, so a module that does not
// answer never holds up the till. The address and Basic credentials are the
// lm_chz settings; the credentials go only into the Authorization header.
class LMChZ : public QObject
{
    Q_OBJECT
public:
    static constexpr int RequestTimeout = 5000;
    static constexpr int StatusPeriod = 10000;

    explicit LMChZ(QObject *parent = nullptr);

    QString status() const { return m_status; }
    // The module's answer to a code check ({} when there was none);
    // `reached` false when it did not answer in time or at all.
    using CheckDone = std::function<void(const QJsonObject &reply, bool reached)>;
    static void checkCis(const QString &cis, QObject *context, CheckDone done);
    // The Authorization header's value.
    static QByteArray basicAuthorization();
    void setStatusPeriod(int ms) { m_timer.setInterval(ms); }
    // Whether the status is still asked for by the timer (it stops once the
    // module is ready).
    bool isPolling() const { return m_timer.isActive(); }

signals:
    void statusChanged(QString status);

public slots:
    // Start-up: the status, the initialisation unless the module is ready,
    // then the status every 10 s until it is.
    void start();
    void updateStatus();

private:
    static BackendRequest request(const QByteArray &verb, const QString &path);
    void queryStatus(std::function<void()> then);

    QString m_status;
    QTimer m_timer;
    bool m_querying = false;
};
