#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

class QTimer;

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

signals:
    void inetConnected();
    void inetDisconnected();
    void appNewVersion(const QString &version);
    void staticNewVersion();

public slots:
    bool check();

private:
    bool failed(bool pause);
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
    QTimer *m_timer = nullptr;
    // Checks can overlap (a nested wait lets another one start); a result
    // only counts when no check that started later has already been counted.
    quint64 m_started = 0;
    quint64 m_lastCounted = 0;
};
