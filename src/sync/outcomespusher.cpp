#include "outcomespusher.h"

#include "app/settings/settings.h"
#include "backend/backendrequest.h"
#include "store/lastactivesession.h"
#include "store/salestable.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaEnum>
#include <QSqlError>

OutcomesPusher::OutcomesPusher(const DatabaseSet &databases, QObject *parent)
    : QObject(parent)
    , m_databases(databases)
{
}

void OutcomesPusher::pushOne(const QString &uid, const QString &eventUid, QObject *context,
                             std::function<void(bool)> done)
{
    const QString lockName = QStringLiteral("OutcomesPusher::pushOne");
    qInfo().noquote() << "Выгружаю продажу " + uid;
    Sale sale;
    QString error;
    if (SalesTable(m_databases.reference).byUid(uid, lockName, &sale, &error) != ThreadDb::Found::Row) {
        qWarning().noquote() << QStringLiteral("Ошибка получения продажи ") + uid + QStringLiteral(": ") + error;
        done(false);
        return;
    }
    const QString session = lastActiveSession(Settings::global()->pos());
    if (session.isEmpty()) {
        qWarning().noquote() << "Невозможно выгрузить продажу! Пустая сессия!";
        done(false);
        return;
    }

    QJsonObject outcome = QJsonDocument::fromJson(sale.outcome.toUtf8()).object();
    const QJsonObject extra =
        QJsonDocument::fromJson(sale.commonExtraData.value_or(QString()).toUtf8()).object();
    const QJsonArray goods = QJsonDocument::fromJson(sale.goods.value_or(QString()).toUtf8()).array();
    const bool update = outcome.value(QStringLiteral("action")).toString() == QLatin1String("update");
    if (!update)
        outcome.insert(QStringLiteral("id"), QJsonValue::Null);

    const QString rowSession = sale.session;
    QJsonObject body{
        {QStringLiteral("is_app"), true},
        {QStringLiteral("app_mode"), QStringLiteral("transaction")},
        {QStringLiteral("outcome"), outcome},
        {QStringLiteral("common_extra_data"), extra},
        {QStringLiteral("goods"), goods},
        {QStringLiteral("is_offline"), true},
        {QStringLiteral("is_retail"), sale.isRetail.value_or(0) != 0},
        {QStringLiteral("pay_type"), sale.payType.value_or(0)},
        {QStringLiteral("price"), sale.price.value_or(0)},
        {QStringLiteral("session"), rowSession},
    };
    const QString target = update ? QString::number(outcome.value(QStringLiteral("id")).toVariant().toLongLong())
                                  : QStringLiteral("null");
    BackendRequest request;
    request.verb = QByteArrayLiteral("POST");
    request.path = QStringLiteral("/id") + sale.clientId
                   + QStringLiteral("/store/outcomeedit%1.php").arg(target);
    request.body = QJsonDocument(body).toJson(QJsonDocument::Indented);
    request.jsonBody = true;
    request.session = session;
    request.timeoutMs = m_timeout;
    // The backend may get a sale twice (a lost reply, a mark that failed to
    // save); the event uid lets it drop the repeat.
    if (!eventUid.isEmpty())
        request.headers.append({QByteArrayLiteral("Idempotency-Key"), eventUid.toUtf8()});
    const QString docNum = sale.docNum.value_or(QString());

    const BackendClient client;
    const QUrl url = client.urlFor(request.path);
    QJsonObject logged = body;
    logged.insert(QStringLiteral("session"), rowSession.size());
    const QString loggedBody = QString::fromUtf8(QJsonDocument(logged).toJson(QJsonDocument::Indented));
    qDebug().noquote() << QStringLiteral("Выгружаю продажу ") + docNum + QStringLiteral("; uid: ") + uid
                              + QStringLiteral("; url:") + url.toString() + QStringLiteral("; session:")
                              + QString::number(session.size());
    qDebug().noquote() << "Outcome Json: " << loggedBody;

    client.start(request, context, [uid, url, loggedBody, done = std::move(done)](const BackendReply &reply) {
        if (reply.ok()) {
            qInfo().noquote() << QStringLiteral("Продажа ") + uid + QStringLiteral(" выгружена");
            qDebug().noquote() << "Размер ответа на выгрузку: " << reply.body.size();
            if (!reply.body.isEmpty())
                qDebug().noquote() << "Ответ на выгрузку: " << QString::fromUtf8(reply.body.left(2000));
            done(true);
            return;
        }
        qWarning().noquote() << QStringLiteral("Ошибка выгрузки продажи ") + uid;
        qDebug().noquote() << "Запрос: " << loggedBody;
        qDebug().noquote() << "Ответ сервера на запрос выгрузки: " << url.toString()
                           << (reply.timedOut ? QStringLiteral("timeout")
                                              : QString::fromLatin1(
                                                  QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply.error)))
                           << reply.status;
        done(false);
    });
}
