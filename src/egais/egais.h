#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <functional>

struct BackendReply;
class Settings;

// What start-up reads from the settings and hands to the loop. The pauses
// are here so that tests can shorten them; the agent keeps the defaults.
struct EgaisConfig
{
    QUrl backendUrl;
    QSslConfiguration tls;
    QString login;
    QString password;
    QString clientId;
    qint32 posId = 0;
    int utmTimeoutMs = 30000;          // egais/utm_timeout
    int backendPollTimeoutMs = 120000; // egais/backend_poll_timeout
    int loginRetryMs = 80000;
    int errorPauseMs = 60000;
    int commandGapMs = 5000;

    // The backend, its TLS and the time bounds as the settings hold them;
    // the account, client id and pos id are for start-up to fill in.
    static EgaisConfig fromSettings(const Settings &settings);
};

// Carries the backend's EGAIS commands to the shop's UTM, which the backend
// cannot reach: log in, long-poll for commands, run each against the UTM,
// post the UTM's answer back, poll again. Lives in a worker thread of its
// own; every step starts from a reply or a timer of that thread, so the
// stack never grows from cycle to cycle and nothing waits. When the thread
// ends the object is deleted and its requests and timers go with it.
class Egais : public QObject
{
    Q_OBJECT
public:
    // The outcome of one poll cycle, as the loop acts on it.
    enum Code {
        Done = 0,         // every command for this pos processed (or none)
        NoCommand = 1,    // the backend's long poll ended empty
        Failed = 2,       // transport, format, XML download or answer upload
        Unauthorized = 3, // the backend no longer knows the session
        UtmDown = 4,      // the UTM could not be reached or did not answer
    };
    Q_ENUM(Code)

    explicit Egais(const EgaisConfig &config, QObject *parent = nullptr);

    void setLogin(const QString &login);
    void setPassword(const QString &password);

    bool isAuthorized() const { return m_authorized; }
    QUrl eventsUrl() const { return m_eventsUrl; }
    QUrl answersUrl() const { return m_answersUrl; }

public slots:
    // Enters the loop; called once, queued, when the thread runs.
    void start();

signals:
    void utmConnectionError();
    void utmConnectionSuccess();
    void authError();
    void utmError();
    void unknownError();
    // A login attempt ended (the loop goes on by itself).
    void loginFinished(bool ok);
    // A poll cycle ended with this code (the loop goes on by itself).
    void cycleFinished(int code);

private:
    using Step = std::function<void(int code)>;

    void loginStep();
    void loginReplied(const BackendReply &reply);
    void pollStep();
    void pollReplied(const BackendReply &reply);
    void nextCommand();
    void runCommand(const QJsonObject &element, Step done);
    void sendToUtm(const QJsonObject &command, const QByteArray &xml, Step done);
    void postAnswer(const QJsonObject &command, const QByteArray &utmBody, Step done);
    void finishCycle(int code);
    // Continues after `ms` from the thread's event loop, never from inside
    // the caller's stack frame.
    void after(int ms, std::function<void()> next);
    void call(const QByteArray &verb, const QUrl &url, const QByteArray &body, bool backend, int timeoutMs,
              const QList<QPair<QByteArray, QByteArray>> &headers, std::function<void(const BackendReply &)> done);

    EgaisConfig m_config;
    QUrl m_eventsUrl;
    QUrl m_answersUrl;
    QString m_session;
    bool m_authorized = false;
    int m_errorCount = 0;
    QJsonArray m_commands; // of the cycle in progress
    qsizetype m_nextCommand = 0;
};
