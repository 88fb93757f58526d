#include "inetchecker.h"

#include "app/appstatus.h"
#include "app/settings/settings.h"
#include "app/waitwithevents.h"
#include "backendrequest.h"
#include "updater/versionnumber.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QTimer>

namespace {
QStringList stringsOf(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray()) {
        if (v.isString())
            out << v.toString();
    }
    return out;
}
} // namespace

InetChecker::InetChecker(QObject *parent)
    : QObject(parent)
{
}

void InetChecker::start()
{
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &InetChecker::check);
    }
    m_timer->start(m_period);
}

bool InetChecker::check()
{
    const quint64 generation = ++m_started;
    qDebug().noquote() << QStringLiteral("Запускаю проверку соединения с сервером №%1").arg(m_failures)
                       << m_url.toString();

    BackendRequest request;
    const QUrl base = m_url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery);
    BackendClient configured(base, m_tls);
    request.path = m_url.path();
    request.query = m_url.query();
    request.timeoutMs = m_timeout;
    const BackendReply reply = configured.send(request);

    const bool stale = generation < m_lastCounted;
    if (stale) {
        // A check that started after this one has already been counted; this
        // older answer says nothing new.
        return m_connected;
    }
    m_lastCounted = generation;

    bool result = false;
    if (reply.timedOut) {
        qWarning().noquote() << "Таймаут соединения с сервером.";
        result = failed(false);
    } else if (!reply.ok()) {
        qWarning().noquote() << "Соединение с сервером отсутствует";
        result = failed(true);
    } else {
        qDebug().noquote() << "Соединения с сервером есть";
        const bool wasConnected = m_connected;
        m_connected = true;
        m_failures = 0;
        if (!wasConnected) {
            qInfo().noquote() << "Связь с сервером установлена";
            emit inetConnected();
        }
        applyConfiguration(reply.body);
        result = m_connected;
    }
    m_firstCheck = false;
    return result;
}

bool InetChecker::failed(bool pause)
{
    if (m_connected || m_firstCheck) {
        if (m_failures < m_retries - 1) {
            ++m_failures;
            if (pause)
                waitWithEvents(m_timeout);
            m_firstCheck = false;
            return check();
        }
        m_failures = 0;
        m_connected = false;
        qInfo().noquote() << "Связь с сервером потеряна";
        emit inetDisconnected();
    }
    m_connected = false;
    return false;
}

void InetChecker::applyConfiguration(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) {
        qWarning().noquote() << QStringLiteral("Некорректный Json в ответе: ") + QString::fromUtf8(body.left(2000));
        return;
    }
    const QJsonObject object = doc.object();
    Settings *settings = Settings::global();

    const QJsonValue staticVersion = object.value(QStringLiteral("static_version"));
    if (staticVersion.isString()) {
        AppStatus::instance().setStaticVersion(staticVersion.toString());
        emit staticNewVersion();
    }
    if (object.value(QStringLiteral("static")).isArray())
        settings->cache()->setStaticFiles(stringsOf(object.value(QStringLiteral("static"))));
    const QJsonValue help = object.value(QStringLiteral("help")).toObject().value(QStringLiteral("index"));
    if (help.isString())
        settings->appServer()->setHelpUrl(QUrl(help.toString()));
    if (object.value(QStringLiteral("installer")).isObject() && settings->quillbox()->autoupdateOn())
        applyInstaller(object.value(QStringLiteral("installer")).toObject());
    if (object.value(QStringLiteral("preload")).isArray())
        settings->cache()->setPreloadFiles(stringsOf(object.value(QStringLiteral("preload"))));
    const QJsonValue data = object.value(QStringLiteral("shtrihm"))
                                .toObject()
                                .value(QStringLiteral("urls"))
                                .toObject()
                                .value(QStringLiteral("data"));
    if (data.isString())
        settings->shtrihm()->setDataUrl(data.toString());
}

void InetChecker::applyInstaller(const QJsonObject &installer)
{
    QuillboxSettings *quillbox = Settings::global()->quillbox();
    const bool prerelease = quillbox->autoupdatePrerelease();
    const QJsonObject record = prerelease ? installer.value(QStringLiteral("unstable")).toObject() : installer;
    const QJsonValue version = record.value(QStringLiteral("version"));
    if (!version.isString())
        return;
    if (!(VersionNumber(version.toString()) > VersionNumber(QCoreApplication::applicationVersion())))
        return;
    if (VersionNumber(version.toString()) != VersionNumber(quillbox->lastAppVersion())) {
        qInfo().noquote() << (prerelease ? "Обнаружена новая предварительная версия приложения"
                                         : "Обнаружена новая версия приложения")
                          << version.toString();
        emit appNewVersion(version.toString());
    }
    quillbox->setLastAppVersion(version.toString());
    quillbox->setLastAppInstallerUrl(QUrl(record.value(QStringLiteral("url")).toString()));
}
