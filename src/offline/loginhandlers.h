#pragma once

#include "offline/offthread.h"
#include "http/abstracthttphandler.h"

#include <QDateTime>
#include <QHash>
#include <functional>

class ProxyHandler;
class ThreadDb;

// Failed offline logins per login: after a few in a row, the login waits
// before it is checked again, longer after each further failure, so a page
// in the cashier's browser cannot run through a list of passwords. Kept in
// memory only: a restart of the agent takes minutes, not milliseconds.
class LoginThrottle
{
public:
    static constexpr int FreeFailures = 5;
    static constexpr qint64 FirstWaitMs = 30000;
    static constexpr qint64 LongestWaitMs = 15 * 60000;
    static constexpr int KeptLogins = 1000;

    // 0 when the login may be checked now; else how long it still waits.
    qint64 waitFor(const QString &login, qint64 nowMs) const;
    void failed(const QString &login, qint64 nowMs);
    void succeeded(const QString &login) { m_logins.remove(login); }

private:
    struct State
    {
        int failures = 0;
        qint64 until = 0;
        qint64 last = 0;
    };
    QHash<QString, State> m_logins;
};

// Every login request. Online it goes to the backend through the proxy; the
// session the backend sets is kept for the uploads and the cashier is
// remembered for offline logins. Offline the login is checked against the
// remembered cashiers of the last 21 days.
class LoginHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    LoginHandler(ProxyHandler *proxy, ThreadDb *sysDb, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;

    // The clock of the 21-day rule and of the throttle (tests set it).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    // The work factor of the hashes this handler writes (tests lower it).
    void setHashIterations(int iterations) { m_iterations = iterations; }

    static constexpr int RememberedDays = 21;

signals:
    void afterOnlineLogin();
    // A remembered hash has been written (for whoever waits for it).
    void cashierRemembered(const QString &login);

private:
    void loginOnline(HttpRequest *request, HttpResponse *response, const QString &login, const QString &password);
    void takeOnlineAnswer(HttpResponse *response, const QString &login, const QString &password);
    void loginOffline(HttpResponse *response, const QString &login, const QString &password);
    void purgeForgotten(const QDate &today);
    void answerOffline(HttpResponse *response, bool success);

    ProxyHandler *m_proxy;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
    int m_iterations;
    LoginThrottle m_throttle;
    OffThread m_offThread{this};
};

// While the backend is out of reach, a page of the front end answered with
// a redirect to its local counterpart (empty body, JSON content type).
class OfflineRedirectHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    void handle(HttpRequest *request, HttpResponse *response) override;

protected:
    OfflineRedirectHandler(const QString &pathPattern, const QString &claimLog, QObject *parent);
    virtual QString location() const = 0;
};

// The home page: this point of sale's local home page.
class EnterHandler : public OfflineRedirectHandler
{
    Q_OBJECT
public:
    explicit EnterHandler(QObject *parent = nullptr);

protected:
    QString location() const override;
};

// Leaving: back to the login page.
class LogoutHandler : public OfflineRedirectHandler
{
    Q_OBJECT
public:
    explicit LogoutHandler(QObject *parent = nullptr);

protected:
    QString location() const override;
};
