#include "appupdater.h"

#include "backend/backendrequest.h"
#include "installersignature.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

AppUpdater::AppUpdater(Config config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
{
}

AppUpdater::~AppUpdater()
{
    // An update that did not end in a start leaves no file behind.
    if (m_file)
        m_file->cancelWriting();
}

void AppUpdater::start()
{
    // Only the last part of the URL's path names the file: nothing of the
    // URL can put it anywhere but the download folder.
    QString name = QFileInfo(m_config.installerUrl.path()).fileName();
    if (name.isEmpty() || name == QLatin1String("..") || name == QLatin1String("."))
        name = QStringLiteral("installer");
    m_target = QDir(m_config.downloadDirectory).filePath(name);
    QFile::remove(m_target);
    m_file = std::make_unique<QSaveFile>(m_target);
    if (!m_config.installerUrl.isValid() || m_config.installerUrl.isRelative() || !m_file->open(QIODevice::WriteOnly)) {
        qCritical().noquote() << "Не могу открыть файл для записи" << m_target;
        m_file.reset();
        m_ended = true;
        emit error();
        return;
    }
    m_download = new QObject(this);
    BackendStreamHandlers handlers;
    // Once the update has ended (failed, canceled) whatever the call still
    // hands on is dropped: the call goes with its context at the next turn.
    handlers.head = [this](const BackendReply &head) {
        if (m_ended)
            return;
        for (const auto &[name, value] : head.headers) {
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                m_total = value.toLongLong();
        }
    };
    handlers.data = [this](const QByteArray &part) {
        if (m_ended)
            return;
        m_received += part.size();
        if (m_received > m_config.maxBytes) {
            fail(QStringLiteral("больше %1 байт").arg(m_config.maxBytes));
            return;
        }
        if (m_file->write(part) != part.size()) {
            fail(m_file->errorString());
            return;
        }
        emit progress(m_received, m_total);
    };
    handlers.end = [this](bool complete, const BackendReply &end) {
        if (m_ended)
            return;
        m_download->deleteLater();
        m_download = nullptr;
        if (!complete || !end.ok()) {
            fail(end.timedOut                               ? QStringLiteral("время ожидания истекло")
                 : end.error != QNetworkReply::NoError ? end.errorName()
                 : !complete                            ? QStringLiteral("загрузка прервана")
                                                        : QStringLiteral("HTTP %1").arg(end.status));
            return;
        }
        downloaded();
    };
    BackendClient::forUrl(m_config.installerUrl, m_config.tls)
        .stream(BackendRequest::toUrl("GET", m_config.installerUrl, m_config.timeoutMs), m_download, handlers);
}

void AppUpdater::cancelDownload()
{
    qDebug().noquote() << "Пользователь отменил обновление";
    if (m_ended)
        return;
    // At any moment up to the start, the last byte in or not: the file goes
    // and nothing starts.
    if (m_download)
        m_download->deleteLater(); // the call is aborted and never answers
    m_download = nullptr;
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    QFile::remove(m_target);
    qInfo().noquote() << "Загрузка обновления отменена";
    m_ended = true;
    emit canceled();
}

void AppUpdater::fail(const QString &why)
{
    if (m_ended)
        return;
    // Possibly called from inside the call's own callback: it goes at the
    // next turn, and its handlers drop what it still hands on.
    if (m_download)
        m_download->deleteLater();
    m_download = nullptr;
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    QFile::remove(m_target);
    qCritical().noquote() << "Не могу скачать файл обновления" << why;
    m_ended = true;
    emit error();
}

void AppUpdater::downloaded()
{
    if (!m_file->commit()) {
        m_file.reset();
        fail(QStringLiteral("файл не записан"));
        return;
    }
    m_file.reset();
    qInfo().noquote() << "Загрузка обновления успешно завершена" << m_target;
    QUrl signatureUrl = m_config.installerUrl;
    signatureUrl.setPath(signatureUrl.path() + QStringLiteral(".sig"));
    m_download = new QObject(this);
    BackendClient::forUrl(signatureUrl, m_config.tls)
        .start(BackendRequest::toUrl("GET", signatureUrl, m_config.timeoutMs), m_download, [this](const BackendReply &reply) {
            if (m_ended)
                return;
            m_download->deleteLater();
            m_download = nullptr;
            if (!reply.ok() || reply.body.size() > MaxSignatureBytes) {
                fail(QStringLiteral("подпись не получена: ") + reply.errorName()
                     + QStringLiteral(", status code: %1").arg(reply.status));
                return;
            }
            verifyAndLaunch(reply.body);
        });
}

void AppUpdater::verifyAndLaunch(const QByteArray &signature)
{
    QFile file(m_target);
    if (file.size() > m_config.maxBytes || !file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("файл не читается"));
        return;
    }
    const QByteArray content = file.readAll();
    file.close();
    QString why;
    if (!InstallerSignature::verify(content, signature, m_config.publicKeys, &why)) {
        fail(QStringLiteral("подпись не подтверждена: ") + why);
        return;
    }
    // Started as a program on every system.
    QFile::setPermissions(m_target, QFile::permissions(m_target) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    const QStringList arguments{QStringLiteral("silent=") + m_config.appDirectory};
    qDebug().noquote() << "Запуск обновления..." << m_target;
    qDebug().noquote() << m_target + QStringLiteral(" (") + arguments.join(QStringLiteral(", ")) + QLatin1Char(')');
    m_ended = true;
    emit finished();
    if (!m_config.launch || !m_config.launch(m_target, arguments))
        qCritical().noquote() << "Не удалось запустить установщик обновления" << m_target;
}
