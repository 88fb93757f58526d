#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QUrl>
#include <functional>

// Logs in to the backend with the stored account and keeps the session and
// the addresses the login reply names.
class AppAPI : public QObject
{
    Q_OBJECT
public:
    // The backend does not bound the login; a hung backend must not hang the
    // dialog that waits for it.
    static constexpr int LoginTimeoutMs = 30000;

    AppAPI(const QUrl &backendUrl, const QSslConfiguration &tls, QObject *parent = nullptr);

    // Logs in and answers later, on this thread, through `done` (true when
    // the backend accepted the account); not at all if `context` is gone by
    // then. The same account twice in a row answers true without a request.
    void login(const QString &login, const QString &password, QObject *context, std::function<void(bool)> done);

    // A dialog's tests bound it tighter.
    void setLoginTimeout(int ms) { m_loginTimeout = ms; }
    // Why the last login failed, for the cashier: no answer in time, no
    // connection, or the backend's refusal with its status.
    QString lastFailure() const { return m_lastFailure; }

    QString session() const { return m_session; }
    QString ccmPosEnv() const { return m_ccmPosEnv; }
    QString ccmPosSet() const { return m_ccmPosSet; }
    QString posList() const { return m_posList; }
    QString shopList() const { return m_shopList; }

private:
    bool accept(const struct BackendReply &reply);

    QString m_session;
    QString m_ccmPosEnv;
    QString m_ccmPosSet;
    QString m_posList;
    QString m_shopList;
    QString m_lastLogin;
    QString m_lastPassword;
    QString m_lastFailure;
    int m_loginTimeout = LoginTimeoutMs;
    QUrl m_backendUrl;
    QSslConfiguration m_tls;
};
