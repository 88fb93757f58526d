#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class QSaveFile;
struct BackendReply;

// Downloads a new installer, checks its signature and starts it. The file
// is written under another name and appears under its own only once the
// whole of it has arrived; it is started only after its signature (the
// installer's URL + ".sig") is verified against the keys of the settings,
// and removed on every other way out, so no partial or foreign installer is
// ever left to start. The window shows its progress and offers the cancel.
class AppUpdater : public QObject
{
    Q_OBJECT
public:
    struct Config
    {
        QUrl installerUrl;
        QSslConfiguration tls;
        QStringList publicKeys;
        QString downloadDirectory; // where the installer is written
        QString appDirectory;      // the installer's "silent=" argument
        qint64 maxBytes = qint64(1) << 30;
        int timeoutMs = 60000;     // bounds each wait for more of the download
        // Starts the verified installer detached (the tests record it).
        std::function<bool(const QString &program, const QStringList &arguments)> launch;
    };
    static constexpr qint64 MaxSignatureBytes = 4096;

    explicit AppUpdater(Config config, QObject *parent = nullptr);
    ~AppUpdater() override;

    QString target() const { return m_target; }

signals:
    void canceled();
    void error();
    void finished();
    void progress(qint64 received, qint64 total);

public slots:
    void start();
    void cancelDownload();

private:
    void fail(const QString &why);
    void downloaded();
    void verifyAndLaunch(const QByteArray &signature);

    Config m_config;
    QString m_target;
    std::unique_ptr<QSaveFile> m_file;
    QObject *m_download = nullptr; // the call's context: deleting it aborts the call
    qint64 m_received = 0;
    qint64 m_total = -1;
    bool m_ended = false;    // a signal that ends the update went out
};
