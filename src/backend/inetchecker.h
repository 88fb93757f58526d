#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

class QTimer;
struct BackendReply;

// Decides whether the backend is reachable, tells the rest of the agent on
// every change, and reads the remote configuration that comes with the same
// reply (static files, preload list, help page, installer, cashier-program
// address).
class InetChecker : public QObject
{
    Q_OBJECT
public:
    explicit InetChecker(QObject *parent = nullptr);

    void setUrl(const QUrl &url) { m_url = url; }
    QUrl url() const { return m_url; }
    void setSslConfiguration(const QSslConfiguration &tls) { m_tls = tls; }
    QSslConfiguration sslConfiguration() const { return m_tls; }
    void setTimeout(int ms) { m_timeout = ms; }
    int timeout() const { return m_timeout; }
    void setPeriod(int ms) { m_period = ms; }
    int period() const { return m_period; }
    void setRetries(int count) { m_retries = count; }
    int retries() const { return m_retries; }

    bool isConnected() const { return m_connected; }
    // Starts the periodic checks.
    void start();
    // Ends them, with the check in flight (the agent is closing).
    void stop();

signals:
    void inetConnected();
    void inetDisconnected();
    void appNewVersion(const QString &version);
    void staticNewVersion();
    // A check (with its retries) has reached its verdict.
    void checkFinished(bool connected);

public slots:
    // Starts a check and returns at once with the state known now; the
    // verdict comes through the signals above.
    bool check();

private slots:
    void probe();

private:
    void evaluate(quint64 generation, const BackendReply &reply);
    void failed(bool pause);
    void finish();
    void applyConfiguration(const QByteArray &body);
    void applyInstaller(const QJsonObject &installer);

    bool m_connected = false;
    bool m_firstCheck = true;
    int m_failures = 0;
    QUrl m_url;
    QSslConfiguration m_tls;
    int m_timeout = 60000;
    int m_period = 60000;
    int m_retries = 1;
    bool m_stopped = false;
    QTimer *m_timer = nullptr;
    QTimer *m_retryTimer = nullptr;
    // Checks can overlap (a proxy time-out asks while the timer's check
    // waits); a result
    // only counts when no check that started later has already been counted.
    quint64 m_started = 0;
    quint64 m_lastCounted = 0;
};
