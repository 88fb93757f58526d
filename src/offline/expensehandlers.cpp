#include "expensehandlers.h"

#include "app/settings/settings.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/event.h"
#include "store/eventqueue.h"
#include "store/generatereferencesid.h"
#include "store/threaddb.h"

#include <QDate>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace {
const QString Path = QStringLiteral("/id([0-9]+)/fin/editnull.php");

QString shopOf(const RequestMatcher &matcher, const HttpRequest &request)
{
    QRegularExpressionMatch match;
    matcher.matches(request, &match);
    return match.captured(1);
}
} // namespace

EditnullCreateHandler::EditnullCreateHandler(EventQueue *queue, ThreadDb *queueDb, QObject *parent)
    : AbstractHttpHandler(parent)
    , m_queue(queue)
    , m_queueDb(queueDb)
    , m_matcher(HttpMethods::HTTP_POST, Path)
{
}

bool EditnullCreateHandler::canHandle(HttpRequest *request)
{
    if (!m_matcher.matches(*request))
        return false;
    qDebug().noquote() << "HTTP запрос передан обработчику создания денежного расхода";
    return true;
}

bool EditnullCreateHandler::isGuarded(const HttpRequest &) const
{
    return true;
}

void EditnullCreateHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString lockName = QStringLiteral("EditnullCreateHandler::handle");
    const QString session = request->cookie(QStringLiteral("session"));
    const QString shop = shopOf(m_matcher, *request);
    const QJsonDocument body = QJsonDocument::fromJson(request->body());
    if (!body.isObject() || !body.object().value(QStringLiteral("finop")).isObject()) {
        response->setText(500, QStringLiteral("error 2"));
        return;
    }
    QString uid = body.object().value(QStringLiteral("uid")).toString();
    if (uid.isEmpty())
        uid = Event::newUid();

    // A counter that fails gives 0; an expense stored under 0 would replace
    // the shop's earlier expense 0. Refused instead.
    const int costId = GenerateReferencesId::generateCostId();
    if (costId <= 0) {
        qCritical().noquote() << "Не удалось получить номер денежного расхода: счётчик расходов не работает";
        response->setText(500, QStringLiteral("Не удалось получить номер денежного расхода, расход не сохранён"));
        return;
    }

    if (!m_queueDb->beginTransaction(lockName)) {
        qWarning().noquote() << "Не удалось сохранить денежный расход";
        response->setText(500, QStringLiteral("error 3"));
        return;
    }
    QSqlQuery insert = m_queueDb->query();
    insert.prepare(QStringLiteral("INSERT OR REPLACE INTO 'cost' (session, client_id, cost_id, cost, uid) "
                                  "VALUES (:session, :client_id, :cost_id, :cost, :uid);"));
    insert.bindValue(QStringLiteral(":session"), session.isNull() ? QStringLiteral("") : session);
    insert.bindValue(QStringLiteral(":client_id"), shop);
    insert.bindValue(QStringLiteral(":cost_id"), costId);
    insert.bindValue(QStringLiteral(":cost"), QString::fromUtf8(QJsonDocument(body.object().value(QStringLiteral("finop")).toObject())
                                                                    .toJson(QJsonDocument::Indented)));
    insert.bindValue(QStringLiteral(":uid"), uid);
    if (!m_queueDb->execUnlocked(insert)) {
        qWarning().noquote() << "Не удалось сохранить денежный расход";
        qDebug().noquote() << insert.lastError().text();
        insert = QSqlQuery();
        m_queueDb->rollback(lockName);
        response->setText(500, QStringLiteral("error 3"));
        return;
    }
    insert = QSqlQuery();
    const Event event(Event::newUid(), uid, Event::COST, session, shop, body);
    if (!m_queue->addOneInTransaction(event)) {
        qWarning().noquote() << "Не удалось поместить денежный расход в очередь";
        m_queueDb->rollback(lockName);
        response->setText(500, QStringLiteral("error 4"));
        return;
    }
    // Both rows or neither, and on disk before the answer.
    if (!m_queueDb->commit(lockName, true)) {
        qWarning().noquote() << "Не удалось сохранить денежный расход";
        response->setText(500, QStringLiteral("error 3"));
        return;
    }
    m_queue->announce();
    const QJsonObject reply{
        {QStringLiteral("action"), QString()},
        {QStringLiteral("id"), QStringLiteral("off_%1_off").arg(costId)},
        {QStringLiteral("is_offline"), true},
        {QStringLiteral("doc_num"), costId},
        {QStringLiteral("doc_date"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))},
    };
    response->setJson(200, QJsonDocument(reply));
}

EditnullHandler::EditnullHandler(const DatabaseSet &databases, QObject *parent)
    : AbstractHttpHandler(parent)
    , m_reference(databases.reference)
    , m_matcher(HttpMethods::HTTP_GET, Path)
{
}

bool EditnullHandler::canHandle(HttpRequest *request)
{
    if (!m_matcher.matches(*request))
        return false;
    qDebug().noquote() << "HTTP запрос передан обработчику формы создания денежного расхода";
    return true;
}

void EditnullHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString lockName = QStringLiteral("EditnullHandler::handle");
    QSqlQuery select = m_reference->query();
    select.prepare(QStringLiteral("SELECT id, name FROM finoptypes WHERE client_id = :client_id;"));
    select.bindValue(QStringLiteral(":client_id"), shopOf(m_matcher, *request));
    QList<QSqlRecord> rows;
    if (!m_reference->selectAll(select, lockName, &rows)) {
        response->setText(500, QStringLiteral("error"));
        return;
    }
    QJsonArray types;
    for (const QSqlRecord &row : std::as_const(rows))
        types.append(QJsonObject{{QStringLiteral("id"), row.value(0).toInt()},
                                 {QStringLiteral("name"), row.value(1).toString()}});
    const QJsonObject form{
        {QStringLiteral("partners"), QJsonArray()},
        {QStringLiteral("pay_types"), QJsonArray()},
        {QStringLiteral("finop"), QJsonObject{{QStringLiteral("payment_type_id"), QJsonValue::Null},
                                              {QStringLiteral("doc_num"), QJsonValue::Null},
                                              {QStringLiteral("doc_date"), QJsonValue::Null},
                                              {QStringLiteral("type_id"), QJsonValue::Null}}},
        {QStringLiteral("cur_name"), Settings::global()->pos()->curName()},
        {QStringLiteral("types"), types},
    };
    response->setJson(200, QJsonDocument(form));
}
