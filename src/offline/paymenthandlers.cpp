/*
 * Takes payments and comments for sales as posted JSON, checks their shape and puts them in the
 * event queue together with the session and shop. A comment touches nothing but the queue. A
 * payment also updates the stored sale, in a fixed order: validate, open the transaction, update,
 * queue, commit, reply. Each step before the commit can still fail without leaving a paid sale
 * behind.
 */
#include "paymenthandlers.h"

#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/event.h"
#include "sync/eventqueue.h"
#include "store/salestable.h"
#include "store/threaddb.h"
#include "store/transaction.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <cmath>

namespace {
// Both the transaction and the pay() call inside it are given this one name.
const QString PayLockName = QStringLiteral("OutcomePayHandler::handle");
} // namespace

OutcomePayHandler::OutcomePayHandler(EventQueue *queue, ThreadDb *referenceDb, QObject *parent)
    : AbstractHttpHandler({{HttpMethods::HTTP_POST, QStringLiteral("/id(?<shop>[0-9]+)/store/outcomepay([0-9]+).php"),
                            QStringLiteral("HTTP запрос передан обработчику оплаты заказа"), Route::Guarded}},
                          parent)
    , m_queue(queue)
    , m_reference(referenceDb)
{
}

QString OutcomePayHandler::textOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        // Below 9.0e15 a double still holds each whole number exactly (the limit is 2^53, about
        // 9.007e15), so the cast loses nothing: 150000.0 becomes "150000".
        const double number = value.toDouble();
        // Whole numbers (sums in kopecks, times in ms) without an exponent.
        if (number == std::trunc(number) && std::abs(number) < 9.0e15)
            return QString::number(qint64(number));
        // The 'f' format never writes an exponent, and the shortest precision adds no stray
        // digits: 12.5 stays "12.5".
        return QString::number(number, 'f', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        // Empty, not null: the table's NOT NULL columns take it.
        return QStringLiteral("");
    }
}

void OutcomePayHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QJsonDocument body = QJsonDocument::fromJson(request->body());
    const QString session = request->cookie(QStringLiteral("session"));
    // Reading ahead of the checks does no harm: a body that fails to parse gives an empty object,
    // and toObject() on another type does too. The test below then turns down all these cases with
    // one reply.
    const QJsonValue app = body.object().value(QStringLiteral("app"));
    const QJsonValue envelope = app.toObject().value(QStringLiteral("outcome"));
    if (!body.isObject() || !app.isObject() || !envelope.isObject()) {
        qWarning().noquote() << "JSON-запрос не содержит объект app.outcome";
        response->setText(500, QStringLiteral("app.outcome object not found"));
        return;
    }
    const QJsonObject paid = envelope.toObject();
    // A member of the wrong type would overwrite the stored sale with an
    // empty document or list: refused before anything is touched.
    for (const auto &[name, type] : {std::pair{"outcome", QJsonValue::Object}, std::pair{"payments", QJsonValue::Array},
                                     std::pair{"goods", QJsonValue::Array}}) {
        // Undefined means the member is missing, which passes. A JSON null is a type of its own,
        // so "goods": null is refused with 400.
        const QJsonValue member = paid.value(QLatin1String(name));
        if (!member.isUndefined() && member.type() != type) {
            qWarning().noquote() << "Неверный тип поля app.outcome." + QLatin1String(name) + " в оплате заказа";
            response->setText(400, QStringLiteral("app.outcome.%1 has a wrong type").arg(QLatin1String(name)));
            return;
        }
    }
    const QJsonObject outcome = paid.value(QStringLiteral("outcome")).toObject();
    const QString uid = textOf(outcome.value(QStringLiteral("uid")));
    const QJsonValue id = outcome.value(QStringLiteral("id"));
    auto indented = [](const QJsonDocument &doc) { return QString::fromUtf8(doc.toJson(QJsonDocument::Indented)); };

    // The stored sale and the queued payment go together: the update waits
    // in its transaction until the event is stored.
    Transaction transaction(m_reference, PayLockName);
    // Nothing has been written or queued at this point, so there is nothing to undo.
    if (!transaction.isHeld()) {
        response->setStatus(500);
        return;
    }
    SalePayment payment;
    payment.uid = uid;
    // A numeric id of 1234 is stored as "1234"; a missing id, or one of another type, becomes "0".
    // The qint64 step keeps large ids from being written with an exponent.
    payment.outcomeId = QString::number(id.isDouble() ? qint64(id.toDouble()) : 0);
    payment.outcome = indented(QJsonDocument(outcome));
    payment.goods = indented(QJsonDocument(paid.value(QStringLiteral("goods")).toArray()));
    payment.payments = indented(QJsonDocument(paid.value(QStringLiteral("payments")).toArray()));
    // The front end may send these as strings or as numbers; textOf() brings both to the same
    // text. A cr_date of 1700000000000 is stored with all its digits, not as 1.7e+12.
    payment.paySumm = textOf(outcome.value(QStringLiteral("pay_summ")));
    payment.summ = textOf(outcome.value(QStringLiteral("summ")));
    payment.date = textOf(outcome.value(QStringLiteral("cr_date")));
    if (!SalesTable(m_reference).pay(payment, PayLockName, transaction)) {
        qCritical().noquote() << "Outcome" << uid << "DB update (outcome_pay) error";
        response->setStatus(500);
        return; // rolled back
    }

    // The named shop group counts as group 1, so the number in the file name is group 2:
    // /id7/store/outcomepay15.php gives "15". The event carries the whole posted body, not the
    // parts picked out above.
    const Event event(Event::newUid(), request->routeMatch().captured(2), Event::OUTCOME_PAY, session, request->shop(),
                      body);
    // addOne() is not given this transaction, so only the order ties the two together. Queued
    // first, a failed add can still undo the update; committed first, the sale would show as paid
    // with no payment on its way.
    if (!m_queue->addOne(event)) {
        qWarning().noquote() << "Не удалось поместить оплату в очередь";
        // The sale is left as it was: the front end sees the failure and
        // may pay again.
        transaction.rollback();
        response->setText(500, QStringLiteral("Error adding outcomepay to queue"));
        return;
    }
    if (!transaction.commit()) {
        // The payment is queued and will reach the backend; only the local
        // copy of the sale stays unpaid until the sales list is refreshed.
        qCritical().noquote() << "Outcome" << uid << "DB update (outcome_pay) error";
    }
    // Also reached after a failed commit. The payment is already queued then, and an error reply
    // would invite the front end to pay a second time.
    response->setJson(200, QJsonDocument(QJsonObject()));
}

CommentHandler::CommentHandler(EventQueue *queue, QObject *parent)
    : AbstractHttpHandler({{HttpMethods::HTTP_POST, QStringLiteral("/id(?<shop>[0-9]+)/store/outcomecomment([0-9]+).php"),
                            QStringLiteral("HTTP запрос передан обработчику outcomecomment"), Route::Guarded}},
                          parent)
    , m_queue(queue)
{
}

void CommentHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString session = request->cookie(QStringLiteral("session"));
    const QJsonDocument body = QJsonDocument::fromJson(request->body());
    if (!body.isObject()) {
        qWarning().noquote() << "JSON-запрос не содержит объекта";
        response->setText(400, QStringLiteral("Valid json object not found"));
        return;
    }
    // The number comes from group 2 of the URL, as for payments. Nothing inside the body is
    // checked beyond its being an object, so members of any shape travel on to the queue.
    const Event event(Event::newUid(), request->routeMatch().captured(2), Event::OUTCOME_COMMENT, session,
                      request->shop(), body);
    if (!m_queue->addOne(event)) {
        qWarning().noquote() << "Не удалось поместить событие добавления комментария в очередь";
        response->setText(500, QStringLiteral("Не удалось поместить событие добавления комментарияы в очередь"));
        return;
    }
    // Sent only once the queue has taken the event; a failed add has already answered 500.
    response->setJson(200, QJsonDocument(QJsonObject{{QStringLiteral("action"), QString()}}));
}
