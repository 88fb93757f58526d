/*
 * Turns the stored row of a sale into a ready upload; nothing is sent here. describe() loads the
 * row by uid, takes the last active session, and fills in the path, the JSON body and two
 * callbacks that only write to the log. Two sessions are in play: the active one goes into
 * upload->session, while the body carries the one the row was stored with.
 */
#include "outcomespusher.h"

#include "settings/settings.h"
#include "backend/backendrequest.h"
#include "http/logbody.h"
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

// The upload is written only after the row and the session have been found, so on false it is as
// the caller passed it.
bool OutcomesPusher::describe(const QString &uid, Upload *upload)
{
    const QString lockName = QStringLiteral("OutcomesPusher::pushOne");
    qInfo().noquote() << "Выгружаю продажу " + uid;
    Sale sale;
    QString error;
    if (SalesTable(m_databases.reference).byUid(uid, lockName, &sale, &error) != ThreadDb::Found::Row) {
        qWarning().noquote() << QStringLiteral("Ошибка получения продажи ") + uid + QStringLiteral(": ") + error;
        return false;
    }
    const QString session = lastActiveSession(Settings::global()->pos());
    if (session.isEmpty()) {
        qWarning().noquote() << "Невозможно выгрузить продажу! Пустая сессия!";
        return false;
    }

    // Text that does not parse, or an absent column, gives an empty object or array instead of an
    // error, so the upload goes on with empty parts.
    QJsonObject outcome = QJsonDocument::fromJson(sale.outcome.toUtf8()).object();
    const QJsonObject extra =
        QJsonDocument::fromJson(sale.commonExtraData.value_or(QString()).toUtf8()).object();
    const QJsonArray goods = QJsonDocument::fromJson(sale.goods.value_or(QString()).toUtf8()).array();
    // Only a sale whose action is "update" keeps its id; otherwise the id is sent as null, and the
    // path says null too.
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
    // A change to sale 1001 is posted to outcomeedit1001.php, a new sale to outcomeeditnull.php.
    // Going through toVariant() lets the stored id be a number or a numeric string.
    const QString target = update ? QString::number(outcome.value(QStringLiteral("id")).toVariant().toLongLong())
                                  : QStringLiteral("null");
    upload->path = QStringLiteral("/id") + sale.clientId + QStringLiteral("/store/outcomeedit%1.php").arg(target);
    upload->body = body;
    upload->session = session;
    const QString docNum = sale.docNum.value_or(QString());
    // The sale's own session goes to the log as its length only.
    QJsonObject logged = body;
    // logged is a copy, so this leaves the body that is sent unchanged.
    logged.insert(QStringLiteral("session"), rowSession.size());
    const QString loggedBody = QString::fromUtf8(QJsonDocument(logged).toJson(QJsonDocument::Indented));
    // Both callbacks capture copies, because they may run after describe() has returned and its
    // locals are gone.
    upload->sending = [docNum, uid, loggedBody, sessionLength = session.size()](const QUrl &url, const QByteArray &) {
        qDebug().noquote() << QStringLiteral("Выгружаю продажу ") + docNum + QStringLiteral("; uid: ") + uid
                                  + QStringLiteral("; url:") + url.toString() + QStringLiteral("; session:")
                                  + QString::number(sessionLength);
        qDebug().noquote() << "Outcome Json: " << loggedBody;
    };
    upload->answered = [uid, loggedBody](const BackendReply &reply, const QUrl &url, const QByteArray &) {
        if (reply.ok()) {
            qInfo().noquote() << QStringLiteral("Продажа ") + uid + QStringLiteral(" выгружена");
            qDebug().noquote() << "Размер ответа на выгрузку: " << reply.body.size();
            if (!reply.body.isEmpty())
                qDebug().noquote() << "Ответ на выгрузку: " << bodyForLog(reply.body, 2000);
            return;
        }
        qWarning().noquote() << QStringLiteral("Ошибка выгрузки продажи ") + uid;
        qDebug().noquote() << "Запрос: " << loggedBody;
        qDebug().noquote() << "Ответ сервера на запрос выгрузки: " << url.toString()
                           << (reply.timedOut ? QStringLiteral("timeout")
                                              : QString::fromLatin1(
                                                  QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply.error)))
                           << reply.status;
    };
    return true;
}
