#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <functional>

class QFileInfo;
class QTimer;
struct BackendReply;
struct BackendRequest;

// The file exchange with the Shtrih-M cashier program, a separate program
// that sells from files in a folder of its own: the download puts the
// shop's settings file there (with its flag file), the upload takes the
// transaction files (".rep") it wrote, moves them into the agent's folder
// and sends each to the backend, deleting it only once the backend has
// accepted it. Lives in a thread of its own; never waits in a loop: every
// request is an asynchronous call with a time-out, the 60 s retry of a
// locked file is a timer. The files are opaque bytes.
class Shtrihm : public QObject
{
    Q_OBJECT
public:
    struct Config
    {
        QUrl backendUrl;
        QSslConfiguration tls;
        QString login;
        QString password;
        QString clientId;
        int posId = 0;
        QString dataUrl = QStringLiteral("/{client}/dedovo/shtrihm/{pos}/data");
        int pushDelay = 600000;
        QString cashierDirectory;
        QString temporaryDirectory;
        QString pullFilename = QStringLiteral("settings.spr");
        QString pullFlagFilename = QStringLiteral("settingsflag.flz");
        QString pushFlagFilename = QStringLiteral("transactionsflag.flz");
        // A transaction file is taken only once it has not changed for this
        // long: the cashier program may still be writing it.
        int settleMs = 2000;
        // Every request's bound; a hung backend ends the run.
        int requestTimeoutMs = 60000;
        // The wait before a locked file is tried once more.
        int lockedRetryMs = 60000;
    };

    // The multipart boundary of an upload, as the backend expects it.
    static constexpr const char *Boundary = "------------------------9b4cade204ba50fa";
    // A transaction file larger than this is not read (it stays, and says so).
    static constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;

    explicit Shtrihm(const Config &config, QObject *parent = nullptr);

    // The data URL's path for the settings' template.
    static QString dataPath(const QString &pattern, const QString &clientId, int posId);
    // The body of one upload, byte for byte.
    static QByteArray multipartBody(const QString &fileName, const QByteArray &content);

    bool isUploadStopped() const { return m_stopped; }

signals:
    void authError();
    void pushError(QString msg);
    // A run has ended (for the tests and the exit).
    void pullFinished();
    void pushFinished();

public slots:
    void start();
    void push();
    void pull();

private:
    using SessionDone = std::function<void(const QString &session)>;
    void logIn(SessionDone done);
    BackendRequest dataRequest(const QString &session) const;
    void send(const BackendRequest &request, std::function<void(const BackendReply &)> done);

    // Download.
    void writeSettings(const QByteArray &body, bool retried);
    void endPull(bool finishedLine);

    // Upload.
    void collect(const QString &session);
    void recoverParts();
    void moveNext(const QString &session, QStringList files, bool retried);
    void sendNext(const QString &session, QStringList files);
    void endPush(bool finishedLine);
    // The transaction files of a folder, by name regardless of case.
    QStringList transactionFiles(const QString &directory) const;
    bool isSettled(const QFileInfo &file);
    QString temporaryName();
    static void ensureFlag(const QString &path, const char *exists, const char *creating);

    Config m_config;
    QTimer *m_timer = nullptr;
    bool m_pulling = false;
    bool m_pushing = false;
    bool m_stopped = false;
    QString m_stopMessage;
    qint64 m_lastStamp = 0;
    // What each transaction file looked like when a run last saw it.
    struct Seen
    {
        qint64 size = -1;
        QDateTime modified;
        QDateTime at;
    };
    QHash<QString, Seen> m_seen;
};
