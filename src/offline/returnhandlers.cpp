/*
 * Creates returns and later answers requests for them. Creation checks the body, settles a number,
 * rewrites the date, number and id in its own copy of the document, then writes the refund row and
 * its event in one transaction on the queue database. The reply's id, such as off_17_off, forms
 * part of the URL the second handler serves; that one reads the row back by number and shop and
 * queues what was posted. The return counter is in the sys database, outside that transaction, so
 * failures after a number is drawn must give it back explicitly.
 */
#include "returnhandlers.h"

#include "settings/settings.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/event.h"
#include "sync/eventqueue.h"
#include "store/generatereferencesid.h"
#include "store/refundstable.h"
#include "store/threaddb.h"
#include "store/transaction.h"

#include <QDate>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
// Qt binds a null QString as SQL NULL but an empty one as empty text. QJsonValue::toString() gives
// a null string for a missing member, so optional values pass through here before they reach the
// row.
QString orEmpty(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}
} // namespace

ReturnineditnullHandler::ReturnineditnullHandler(EventQueue *queue, const DatabaseSet &databases, QObject *parent)
    : AbstractHttpHandler({{HttpMethods::HTTP_POST, QStringLiteral("/id(?<shop>[0-9]+)/store/returnineditnull.php"),
                            QStringLiteral("HTTP запрос передан обработчику создания возврата"), Route::Guarded}},
                          parent)
    , m_queue(queue)
    , m_databases(databases)
{
}

void ReturnineditnullHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString lockName = QStringLiteral("ReturnineditnullHandler::handle");
    const QString session = request->cookie(QStringLiteral("session"));
    const QString shop = request->shop();
    const QJsonDocument body = QJsonDocument::fromJson(request->body());
    if (!body.isObject()) {
        response->setText(500, QStringLiteral("error 2"));
        return;
    }
    const QJsonObject posted = body.object();
    // Checked before a number is drawn, so a malformed post uses none up.
    if (!posted.value(QStringLiteral("outcome")).isObject() || !posted.value(QStringLiteral("goods")).isArray()) {
        response->setText(500, QStringLiteral("error 3"));
        return;
    }
    QJsonObject outcome = posted.value(QStringLiteral("outcome")).toObject();

    // The front end's number when it gives one; otherwise the counter's.
    // Neither may be 0: a return numbered 0 is no return number at all.
    const QJsonValue docNum = outcome.value(QStringLiteral("doc_num"));
    // Only a non-empty string counts as given: "17" is used as 17, while "" or a value of another
    // type falls to the counter.
    const bool numberGiven = docNum.isString() && !docNum.toString().isEmpty();
    int number = 0;
    if (numberGiven) {
        bool ok = false;
        // toInt() clears ok for text such as "12a" and for values beyond the int range; "-3"
        // parses but fails the sign test. All of them end in 400 with nothing stored.
        number = docNum.toString().toInt(&ok);
        if (!ok || number <= 0) {
            qWarning().noquote() << "Номер возврата не число:" << docNum.toString();
            response->setText(400, QStringLiteral("outcome.doc_num is not a return number"));
            return;
        }
    } else {
        number = GenerateReferencesId::generateReturnId(m_databases.sys);
        if (number <= 0) {
            qCritical().noquote() << "Не удалось получить номер возврата: счётчик возвратов не работает";
            response->setText(500, QStringLiteral("Не удалось получить номер возврата, возврат не сохранён"));
            return;
        }
    }
    // A number the counter gave for a return that was not kept goes back,
    // when nothing was taken after it.
    auto giveBack = [&] {
        // A number from the front end was never drawn from the counter, so it must not be released
        // there.
        if (!numberGiven)
            GenerateReferencesId::releaseReturnId(number, m_databases.sys);
    };

    // This uid names the return in both the refund row and the event; the event also gets a uid of
    // its own.
    QString uid = posted.value(QStringLiteral("uid")).toString();
    if (uid.isEmpty())
        uid = Event::newUid();
    outcome.remove(QStringLiteral("doc_date"));
    outcome.remove(QStringLiteral("doc_num"));
    // The stored copy gets this machine's local date, whatever date was posted. With number 17 the
    // id becomes the JSON number 17, while doc_num is a text ending in 17.
    outcome.insert(QStringLiteral("doc_date"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    outcome.insert(QStringLiteral("doc_num"), QStringLiteral("OFF-В%1").arg(number));
    outcome.insert(QStringLiteral("id"), number);

    ThreadDb *queueDb = m_databases.queue;
    // The number is already drawn, so even a transaction that cannot be opened has to give it
    // back.
    Transaction transaction(queueDb, lockName);
    if (!transaction.isHeld()) {
        giveBack();
        response->setText(500, QStringLiteral("error 4"));
        return;
    }
    Refund refund;
    refund.session = orEmpty(session);
    refund.clientId = shop;
    refund.id = number;
    refund.pos = orEmpty(posted.value(QStringLiteral("pos")).toString());
    refund.isRetail = posted.value(QStringLiteral("is_retail")).toBool() ? 1 : 0;
    refund.refund = QString::fromUtf8(QJsonDocument(outcome).toJson(QJsonDocument::Indented));
    refund.goods = QString::fromUtf8(QJsonDocument(posted.value(QStringLiteral("goods")).toArray()).toJson(QJsonDocument::Indented));
    refund.uid = uid;
    QString error;
    if (!RefundsTable(queueDb).insert(refund, lockName, transaction, &error)) {
        qWarning().noquote() << "Не удалось сохранить возврат" << error;
        // Roll back before giving the number back, so that no pending row still holds it when it
        // becomes free for the next return.
        transaction.rollback();
        giveBack();
        response->setText(500, QStringLiteral("error 4"));
        return;
    }
    // The backend receives the front end's own document, as it was posted.
    const Event event(Event::newUid(), uid, Event::RETURN_NULL, session, shop, body);
    // Unlike addOne(), this call joins the open transaction, so the refund row and the event are
    // committed or dropped together. It leaves the announcement to the caller.
    if (!m_queue->addOneInTransaction(event, transaction)) {
        qWarning().noquote() << "Не удалось поместить возврат в очередь";
        transaction.rollback();
        giveBack();
        response->setText(500, QStringLiteral("error 5"));
        return;
    }
    // A failed commit keeps neither the row nor the event, so the number is released here as well.
    if (!transaction.commit()) {
        giveBack();
        response->setText(500, QStringLiteral("error 4"));
        return;
    }
    // Must follow the commit: announced earlier, the event could still be withdrawn by a failed
    // commit.
    m_queue->announce();
    response->setJson(200, QJsonDocument(QJsonObject{{QStringLiteral("is_offline"), true},
                                                     {QStringLiteral("action"), QString()},
                                                     {QStringLiteral("id"), QStringLiteral("off_%1_off").arg(number)}}));
}

ReturnineditHandler::ReturnineditHandler(EventQueue *queue, const DatabaseSet &databases, QObject *parent)
    : AbstractHttpHandler({{-1, QStringLiteral("/id(?<shop>[0-9]+)/store/returnineditoff_([0-9]+)_off.php"),
                            QStringLiteral("HTTP запрос передан обработчику returnineditoff"), Route::Guarded}},
                          parent)
    , m_queue(queue)
    , m_databases(databases)
{
}

// Looks the return up first and queues last, so a request for an unknown return leaves no event
// behind. The stored row is only read here: what is posted goes to the queue and does not alter
// it.
void ReturnineditHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString lockName = QStringLiteral("ReturnineditHandler::handle");
    const QString session = request->cookie(QStringLiteral("session"));
    const QJsonDocument body = QJsonDocument::fromJson(request->body());
    if (!body.isObject()) {
        response->setText(500, QStringLiteral("Invalid json: not object"));
        return;
    }
    QString uid = body.object().value(QStringLiteral("uid")).toString();
    if (uid.isEmpty())
        uid = Event::newUid();
    const QString shop = request->shop();

    Refund refund;
    // Group 2 is the number between the underscores, 17 in off_17_off. The shop from the URL is
    // part of the lookup as well, and a database failure gets the same answer as a missing row.
    if (RefundsTable(m_databases.queue).byId(request->routeMatch().captured(2).toLongLong(), shop, lockName, &refund)
        != ThreadDb::Found::Row) {
        response->setText(500, QStringLiteral("error"));
        return;
    }
    // Outcome and goods are parsed back from the JSON text that creation stored; text that does
    // not parse would give an empty object or list. The other lists are not kept with the return
    // and go out empty.
    const QJsonObject reply{
        {QStringLiteral("is_offline"), true},
        {QStringLiteral("payments"), QJsonArray()},
        {QStringLiteral("history"), QJsonArray()},
        {QStringLiteral("ext_module_services"), QJsonObject{{QStringLiteral("enabled"), false}}},
        {QStringLiteral("partners"), QJsonArray()},
        {QStringLiteral("poses"), QJsonArray()},
        {QStringLiteral("stores"), QJsonArray()},
        {QStringLiteral("outcome"), QJsonDocument::fromJson(refund.refund.toUtf8()).object()},
        {QStringLiteral("goods"), QJsonDocument::fromJson(refund.goods.toUtf8()).array()},
        {QStringLiteral("cur_name"), Settings::global()->pos()->curName()},
    };
    const Event event(Event::newUid(), uid, Event::RETURN, session, shop, body);
    // The event is the only thing written here, so no shared transaction is needed. The reply
    // built above is sent only if this succeeds.
    if (!m_queue->addOne(event)) {
        qWarning().noquote() << "Не удалось поместить возврат в очередь";
        response->setText(500, QStringLiteral("equeue error"));
        return;
    }
    response->setJson(200, QJsonDocument(reply));
}
