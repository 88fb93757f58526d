/*
 * Probes the backend URL on a timer or on request and turns each reply into a connected or
 * disconnected verdict. Control runs from check through probe to evaluate, where a good reply has
 * its JSON body written into the settings, while a bad one goes to failed, which either probes
 * again or gives up. Both outcomes end in finish, which reports the verdict. The steps share the
 * connected flag, the failure count and the probe numbers that tell an old answer from a new one.
 * Stopping is final: nothing here clears its flag.
 */
#include "inetchecker.h"

#include "backend/appstatus.h"
#include "settings/settings.h"
#include "backendrequest.h"
#include "backend/versionnumber.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QTimer>

namespace {
// A value that is no array gives an empty list, and elements that are not strings are dropped:
// ["a", 5, "b"] becomes "a", "b".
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
    // Created and connected once, so a repeated start only restarts the countdown with the current
    // period. The first check comes one full period later, not at once.
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &InetChecker::check);
    }
    m_timer->start(m_period);
}

void InetChecker::stop()
{
    if (m_timer)
        m_timer->stop();
    if (m_retryTimer)
        m_retryTimer->stop();
    // A reply may still arrive after the timers are halted; this flag makes evaluate drop it and
    // check start no new probe.
    m_stopped = true;
}

bool InetChecker::check()
{
    if (m_stopped)
        return m_connected;
    // A check asked for while the previous one pauses before its retry is
    // that retry, now.
    if (m_retryTimer && m_retryTimer->isActive())
        m_retryTimer->stop();
    probe();
    return m_connected;
}

void InetChecker::probe()
{
    // The lambda below carries this number along with the reply, so evaluate knows which probe was
    // answered even when several overlap.
    const quint64 generation = ++m_started;
    qDebug().noquote() << QStringLiteral("Запускаю проверку соединения с сервером №%1").arg(m_failures)
                       << m_url.toString();

    BackendRequest request;
    const QUrl base = m_url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery);
    const BackendClient configured(base, m_tls);
    request.path = m_url.path();
    request.query = m_url.query();
    request.timeoutMs = m_timeout;
    configured.start(request, this, [this, generation](const BackendReply &reply) { evaluate(generation, reply); });
}

void InetChecker::evaluate(quint64 generation, const BackendReply &reply)
{
    if (m_stopped)
        return;
    // If probes 4 and 5 overlap and 5 answers first, m_lastCounted is 5 and the late 4 is dropped;
    // if 4 answers first, both count.
    if (generation < m_lastCounted) {
        // A check that started after this one has already been counted; this
        // older answer says nothing new.
        qDebug().noquote() << QStringLiteral("Ответ проверки соединения №%1 устарел, не учитывается").arg(generation);
        return;
    }
    m_lastCounted = generation;

    if (reply.timedOut) {
        qWarning().noquote() << "Таймаут соединения с сервером.";
        // A timed-out probe has already used up the whole wait, so its retry may follow at once;
        // other failures can come back quickly and pause first.
        failed(false);
    } else if (!reply.ok()) {
        qWarning().noquote() << "Соединение с сервером отсутствует";
        failed(true);
    } else {
        qDebug().noquote() << "Соединения с сервером есть";
        const bool wasConnected = m_connected;
        m_connected = true;
        m_failures = 0;
        // The configuration first: whoever the connection wakes (the static
        // files updater, in its own thread) reads the lists and the version
        // of this very reply.
        applyConfiguration(reply.body);
        if (!wasConnected) {
            qInfo().noquote() << "Связь с сервером установлена";
            emit inetConnected();
        }
        finish();
    }
}

void InetChecker::failed(bool pause)
{
    // Retries are spent only while connected or before the first verdict. Once known to be
    // offline, a failure goes straight to finish, without another inetDisconnected.
    if (m_connected || m_firstCheck) {
        // With m_retries at 3, the first two failures raise the counter to 1 and 2 and probe
        // again, and the third gives the verdict. With 1 there is no retry.
        if (m_failures < m_retries - 1) {
            ++m_failures;
            // The retry belongs to the same check: the first check stays the
            // first until it has reported.
            if (pause) {
                if (!m_retryTimer) {
                    m_retryTimer = new QTimer(this);
                    m_retryTimer->setSingleShot(true);
                    // A coarse timer may fire up to 5 % early; the pause
                    // between retries is a minimum the backend can count on.
                    m_retryTimer->setTimerType(Qt::PreciseTimer);
                    connect(m_retryTimer, &QTimer::timeout, this, &InetChecker::probe);
                }
                m_retryTimer->start(m_timeout);
            } else {
                probe();
            }
            return;
        }
        m_failures = 0;
        m_connected = false;
        qInfo().noquote() << "Связь с сервером потеряна";
        emit inetDisconnected();
    }
    m_connected = false;
    finish();
}

void InetChecker::finish()
{
    m_firstCheck = false;
    emit checkFinished(m_connected);
}

void InetChecker::applyConfiguration(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // Such a body changes no setting, but the connection still counts as present, because evaluate
    // set the flag before coming here.
    if (!doc.isObject()) {
        qWarning().noquote() << QStringLiteral("Некорректный Json в ответе: ") + QString::fromUtf8(body.left(2000));
        return;
    }
    const QJsonObject object = doc.object();
    Settings *settings = Settings::global();

    // The keys are handled independently: one that is missing or of the wrong type leaves its
    // stored setting alone, whereas an empty array is passed on as an empty list.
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
    // Announces a version once: if 1.2 is running and 1.3 is offered, the first reply emits the
    // signal, and later ones find 1.3 already stored and only rewrite the version and URL.
    if (VersionNumber(version.toString()) != VersionNumber(quillbox->lastAppVersion())) {
        qInfo().noquote() << (prerelease ? "Обнаружена новая предварительная версия приложения"
                                         : "Обнаружена новая версия приложения")
                          << version.toString();
        emit appNewVersion(version.toString());
    }
    quillbox->setLastAppVersion(version.toString());
    quillbox->setLastAppInstallerUrl(QUrl(record.value(QStringLiteral("url")).toString()));
}
