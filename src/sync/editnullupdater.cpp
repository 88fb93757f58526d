/*
 * Fetches a shop's settings and its cash-expense categories from the backend and stores them
 * locally, the former in the global Settings and the latter in the reference database. update()
 * reads the session and shop once and hands both to the two fetches, which then run independently,
 * so one can fail while the other succeeds. Each fetch keeps its pending call in a member that
 * doubles as its busy flag. An answer is checked before anything is written, so a bad one leaves
 * the old values in place and is reported through the signal with false.
 */
#include "editnullupdater.h"

#include "backend/backendrequest.h"
#include "settings/settings.h"
#include "store/databaseset.h"
#include "store/expensestable.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

namespace {
const QString TypesLock = QStringLiteral("EditnullUpdater::updateFinoptypes");

// A JSON number as an integer; 0 for anything else.
int intOf(const QJsonValue &value)
{
    // toInt() also gives 0 for a number that is not whole, so 1 gives 1, while 1.5, true and "1"
    // all give 0.
    return value.isDouble() ? value.toInt() : 0;
}
} // namespace

EditnullUpdater::EditnullUpdater(const DatabaseSet &databases, QObject *parent)
    : QObject(parent)
    , m_reference(databases.reference)
{
}

void EditnullUpdater::update()
{
    const Settings *settings = Settings::global();
    const QString session = settings->pos()->lastSession();
    // Without a session nothing is sent, and neither done signal is emitted.
    if (session.isEmpty()) {
        qWarning().noquote() << "Невозможно обновить списки категорий расходов, пустая сессия!";
        return;
    }
    // mid(2) drops the first two characters: "id42" would give "42", and the request paths put
    // "id" in front again.
    const QString shop = settings->quillbox()->clientId().mid(2);
    qDebug().noquote() << QStringLiteral("Обновляю списки категорий расходов для ") + shop
                              + QStringLiteral("; session: ") + QString::number(session.size());
    updateSettings(session, shop);
    updateFinoptypes(session, shop);
}

void EditnullUpdater::updateSettings(const QString &session, const QString &shop)
{
    // One request of a kind at a time: a timer firing while the backend is
    // slow does not pile them up.
    if (m_settingsCall)
        return;
    BackendRequest request = BackendRequest::get(QStringLiteral("/id%1/dedovo/off/cache/settings").arg(shop), m_timeout);
    request.session = session;
    m_settingsCall = BackendClient().start(request, this, [this](const BackendReply &reply) {
        // Cleared before any signal goes out, so a slot connected to settingsDone can already
        // start the next request.
        m_settingsCall = nullptr;
        bool isObject = false;
        const QJsonObject object = reply.ok() ? reply.jsonObject(&isObject) : QJsonObject();
        // A failed reply leaves isObject false, so this one check covers transport errors,
        // non-objects and a missing currency name.
        if (!isObject || !object.value(QStringLiteral("cur_name")).isString()) {
            emit settingsDone(false);
            return;
        }
        Settings *settings = Settings::global();
        settings->pos()->setCurName(object.value(QStringLiteral("cur_name")).toString());
        settings->pos()->setNoStoreSales(intOf(object.value(QStringLiteral("no_store_sales"))));
        settings->pos()->setDisableNegativeSales(intOf(object.value(QStringLiteral("disable_negative_sales"))) != 0);
        // The two switches change only when the answer holds a real boolean; the two numbers above
        // fall back to 0 when absent.
        const QJsonValue autoupdateOn = object.value(QStringLiteral("autoupdate_on"));
        if (autoupdateOn.isBool())
            settings->quillbox()->setAutoupdateOn(autoupdateOn.toBool());
        const QJsonValue prerelease = object.value(QStringLiteral("autoupdate_prerelease"));
        if (prerelease.isBool())
            settings->quillbox()->setAutoupdatePrerelease(prerelease.toBool());
        settings->saveAll();
        emit settingsDone(true);
    });
}

void EditnullUpdater::updateFinoptypes(const QString &session, const QString &shop)
{
    if (m_typesCall)
        return;
    BackendRequest request = BackendRequest::get(QStringLiteral("/id%1/dedovo/off/cache/finoptypes").arg(shop), m_timeout);
    request.session = session;
    // Session and shop are captured by value: the answer comes after this function has returned,
    // and the list must be stored under the shop it was requested for.
    m_typesCall = BackendClient().start(request, this, [this, session, shop](const BackendReply &reply) {
        m_typesCall = nullptr;
        bool isObject = false;
        const QJsonObject object = reply.ok() ? reply.jsonObject(&isObject) : QJsonObject();
        const QJsonValue types = object.value(QStringLiteral("types"));
        if (!isObject || !types.isArray()) {
            emit finoptypesDone(false);
            return;
        }
        // Entries without a numeric id and a text name are dropped and the rest kept. An empty
        // array is a valid answer and is passed on as an empty list.
        QList<ExpenseType> list;
        for (const QJsonValue &value : types.toArray()) {
            const QJsonObject type = value.toObject();
            const QJsonValue id = type.value(QStringLiteral("id"));
            const QJsonValue name = type.value(QStringLiteral("name"));
            if (value.isObject() && id.isDouble() && name.isString())
                list.append({id.toInt(), name.toString()});
        }
        // The shop's list as a whole, or nothing: a half-written list would
        // be worse than the old one.
        const bool stored = ExpenseTypesTable(m_reference).replaceShop(session, shop, list, TypesLock);
        if (!stored)
            qCritical().noquote() << "Не удалось обновить категории расходов, оставлен прежний список";
        emit finoptypesDone(stored);
    });
}
