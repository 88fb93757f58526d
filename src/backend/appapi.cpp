#include "appapi.h"

#include "backendrequest.h"

#include <QDebug>
#include <QJsonObject>
#include <QPointer>

AppAPI::AppAPI(const QUrl &backendUrl, const QSslConfiguration &tls, QObject *parent)
    : QObject(parent)
    , m_backendUrl(backendUrl)
    , m_tls(tls)
{
}

void AppAPI::login(const QString &login, const QString &password, QObject *context, std::function<void(bool)> done)
{
    const QPointer<QObject> guard(context);
    auto answer = [guard, done = std::move(done)](bool accepted) {
        if (guard && done)
            done(accepted);
    };
    if (!m_session.isEmpty() && login == m_lastLogin && password == m_lastPassword) {
        QMetaObject::invokeMethod(this, [answer] { answer(true); }, Qt::QueuedConnection);
        return;
    }
    m_lastLogin = login;
    m_lastPassword = password;

    const BackendClient client(m_backendUrl, m_tls);
    BackendRequest request = BackendRequest::postJson(
        QStringLiteral("/webapi/login.php"),
        QJsonDocument(QJsonObject{{QStringLiteral("login"), login}, {QStringLiteral("password"), password}}),
        m_loginTimeout);
    request.session = m_session;
    qDebug().noquote() << "Отправляю API запрос авторизации" << client.urlFor(request.path).toString();
    client.start(request, this, [this, answer](const BackendReply &reply) { answer(accept(reply)); });
}

bool AppAPI::accept(const BackendReply &reply)
{
    qDebug().noquote() << QStringLiteral("Получен ответ. Error: ")
                              + reply.errorName()
                              + QStringLiteral(", status code: ") + QString::number(reply.status)
                       << (reply.timedOut ? "(время ожидания истекло)" : "");
    if (!reply.ok()) {
        qCritical().noquote() << "Ошибка авторизации";
        m_lastFailure = reply.failure(m_loginTimeout, QStringLiteral("сервер отклонил вход (HTTP %1)"));
        // A refused account is not the one to answer for without asking.
        m_lastLogin.clear();
        m_lastPassword.clear();
        return false;
    }
    m_lastFailure.clear();

    const QJsonObject object = reply.jsonObject();
    // The reply's member names only: its values may carry tokens.
    qDebug().noquote() << "Ответ авторизации, поля:" << object.keys();
    qDebug().noquote() << "Успешная авторизация";
    const QJsonObject urls = object.value(QStringLiteral("urls")).toObject();
    m_ccmPosEnv = urls.value(QStringLiteral("ccm_pos_env")).toString();
    m_ccmPosSet = urls.value(QStringLiteral("ccm_pos_set")).toString();
    m_posList = urls.value(QStringLiteral("pos_list")).toString();
    m_shopList = urls.value(QStringLiteral("shop_list")).toString();
    const QString session = BackendClient::sessionFromSetCookie(reply.headerValues("Set-Cookie"));
    if (!session.isEmpty())
        m_session = session;
    return true;
}
