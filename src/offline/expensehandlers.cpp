/*
 * Serves one path for cash expenses: a POST creates an expense, a GET returns the data for an
 * empty form. The create path checks the body, draws a number from the counter, then writes the
 * expense and its upload event in one transaction on the queue database. The queue is told only
 * after the commit, and the reply carries the new number. The form path just reads the shop's
 * expense types and touches neither the counter nor the queue.
 */
#include "expensehandlers.h"

#include "settings/settings.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/event.h"
#include "sync/eventqueue.h"
#include "store/generatereferencesid.h"
#include "store/expensestable.h"
#include "store/threaddb.h"
#include "store/transaction.h"

#include <QDate>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

namespace {
// Both handlers register this same pattern, so the HTTP method alone decides between creating an
// expense and fetching the form.
const QString Path = QStringLiteral("/id(?<shop>[0-9]+)/fin/editnull.php");
} // namespace

EditnullCreateHandler::EditnullCreateHandler(EventQueue *queue, const DatabaseSet &databases, QObject *parent)
    : AbstractHttpHandler({{HttpMethods::HTTP_POST, Path,
                            QStringLiteral("HTTP запрос передан обработчику создания денежного расхода"), Route::Guarded}},
                          parent)
    , m_queue(queue)
    , m_queueDb(databases.queue)
    , m_sys(databases.sys)
{
}

void EditnullCreateHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString lockName = QStringLiteral("EditnullCreateHandler::handle");
    const QString session = request->cookie(QStringLiteral("session"));
    const QString shop = request->shop();
    const QJsonDocument body = QJsonDocument::fromJson(request->body());
    // Text that is not JSON parses to a null document, so it fails here too. Checking before the
    // counter is called means a bad request uses up no expense number.
    if (!body.isObject() || !body.object().value(QStringLiteral("finop")).isObject()) {
        response->setText(500, QStringLiteral("error 2"));
        return;
    }
    // A uid sent by the client is kept, so the stored row and the event carry the client's own
    // identifier. A missing uid, or one that is not a JSON string, reads as empty and gets a fresh
    // one.
    QString uid = body.object().value(QStringLiteral("uid")).toString();
    if (uid.isEmpty())
        uid = Event::newUid();

    // A counter that fails gives 0; an expense stored under 0 would replace
    // the shop's earlier expense 0. Refused instead.
    const int costId = GenerateReferencesId::generateCostId(m_sys);
    if (costId <= 0) {
        qCritical().noquote() << "Не удалось получить номер денежного расхода: счётчик расходов не работает";
        response->setText(500, QStringLiteral("Не удалось получить номер денежного расхода, расход не сохранён"));
        return;
    }

    // From here on, leaving without commit() undoes both writes. The number was drawn before this
    // point through the other database, so nothing below gives it back and a failure can leave a
    // gap in the numbering.
    Transaction transaction(m_queueDb, lockName);
    Expense expense;
    // A null session is stored as an empty, non-null string; the event below receives the session
    // as it was read.
    expense.session = session.isNull() ? QStringLiteral("") : session;
    expense.clientId = shop;
    expense.costId = costId;
    // The row keeps only the finop object, while the event carries the whole request body.
    expense.cost = QString::fromUtf8(
        QJsonDocument(body.object().value(QStringLiteral("finop")).toObject()).toJson(QJsonDocument::Indented));
    expense.uid = uid;
    if (!transaction.isHeld() || !ExpensesTable(m_queueDb).replace(expense, lockName, transaction)) {
        qWarning().noquote() << "Не удалось сохранить денежный расход";
        response->setText(500, QStringLiteral("error 3"));
        return;
    }
    // The event has a uid of its own and refers to the expense by the expense's uid.
    const Event event(Event::newUid(), uid, Event::COST, session, shop, body);
    if (!m_queue->addOneInTransaction(event, transaction)) {
        qWarning().noquote() << "Не удалось поместить денежный расход в очередь";
        response->setText(500, QStringLiteral("error 4"));
        return; // rolled back
    }
    // Both rows or neither, and on disk before the answer.
    if (!transaction.commit()) {
        qWarning().noquote() << "Не удалось сохранить денежный расход";
        response->setText(500, QStringLiteral("error 3"));
        return;
    }
    // Announced only after the commit, so whoever reacts finds the event in the table and is never
    // told of one that was rolled back.
    m_queue->announce();
    // Number 17 gives the id off_17_off and doc_num 17.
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
    : AbstractHttpHandler({{HttpMethods::HTTP_GET, Path,
                            QStringLiteral("HTTP запрос передан обработчику формы создания денежного расхода")}},
                          parent)
    , m_reference(databases.reference)
{
}

void EditnullHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString lockName = QStringLiteral("EditnullHandler::handle");
    QList<ExpenseType> rows;
    // Only a failed read is an error; a shop without expense types still gets the form, with an
    // empty types list.
    if (!ExpenseTypesTable(m_reference).ofShop(request->shop(), lockName, &rows)) {
        response->setText(500, QStringLiteral("error"));
        return;
    }
    QJsonArray types;
    for (const ExpenseType &type : std::as_const(rows))
        types.append(QJsonObject{{QStringLiteral("id"), type.id}, {QStringLiteral("name"), type.name}});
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
