/*
 * Serves card payments over HTTP on top of the device kit. answerHere() settles what needs no
 * terminal: unknown commands, unreadable requests, and the information request when no terminal is
 * set up. For the rest laterJobFor() packs a copy of the context and the parsed request into a job
 * for the terminal's thread, which ends by calling `finish` with the reply. Payments,
 * cancellations, refunds and reports also send the terminal's slip to the register, and its
 * printing does not affect the reply. Outside the job the terminal is only tested for null, apart
 * from two constants the constructor copies.
 */
#include "paycardhandler.h"

#include "crm/abstractcrm.h"
#include "devices/deviceworker.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "store/devicerequests.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
using M = HttpMethods::HttpMethod;
using PayResult = AbstractPaycard::PayResult;

// Ties a row of the table to its case in laterJobFor(). A command with a row but no case there is
// answered with error 400.
enum CommandId { Information, Payment, Cancellation, Refund, Reconciliation };

// Adding a terminal command is a row here. Payment, cancellation and refund
// move money: a request key makes a repeat answer the first result.
QList<DeviceHandler::Command> commandTable()
{
    // The last flag is true for exactly the commands that move money and false for information and
    // the report. Each spelling with a trailing slash has its own row, and both rows of a pair
    // must carry the same flags and id.
    return {
        // What the till asks before it offers the card: changes nothing.
        {{M::HTTP_GET}, QStringLiteral("/api/paycard"), false, false, false, Information},
        {{M::HTTP_GET}, QStringLiteral("/api/paycard/"), false, false, false, Information},
        {{M::HTTP_POST}, QStringLiteral("/api/paycard/pay"), false, true, true, Payment},
        {{M::HTTP_POST}, QStringLiteral("/api/paycard/pay/"), false, true, true, Payment},
        {{M::HTTP_POST}, QStringLiteral("/api/paycard/cancel"), true, true, true, Cancellation},
        {{M::HTTP_POST}, QStringLiteral("/api/paycard/refund"), true, true, true, Refund},
        {{M::HTTP_POST}, QStringLiteral("/api/paycard/reconciliationReport"), true, true, false, Reconciliation},
    };
}

DeviceHandler::Family paycardFamily()
{
    DeviceHandler::Family family;
    family.scope = QString::fromLatin1(DeviceRequestsTable::PaycardScope);
    // Wider than the table on purpose of coverage: it takes every path below /api/paycard, and one
    // without a row is answered by answerHere() with error 400.
    family.claims = QRegularExpression(QStringLiteral("/api/paycard(/.*)?"));
    family.claimLog = QStringLiteral("HTTP-запрос должен быть передан обработчику платежных карт");
    family.handleLog = QStringLiteral("Обработка запроса платежных карт");
    family.replyLog = QStringLiteral("Ответ от обработчика платежных карт: ");
    // A browser page from another origin may send only the headers listed here. Without
    // Idempotency-Key in the list its preflight would fail and the keyed request would not be
    // sent.
    family.headers = {{QStringLiteral("Access-Control-Allow-Origin"), QStringLiteral("*")},
                      {QStringLiteral("Access-Control-Allow-Headers"),
                       QStringLiteral("Origin, X-Requested-With, Content-Type, Accept, Idempotency-Key")}};
    family.json = true;
    family.replayLog =
        QStringLiteral("Повтор запроса к платежному терминалу с ключом длиной %1 - отдаю записанный ответ без "
                       "обращения к терминалу");
    family.recordFailedLog = QStringLiteral("Не удалось записать ответ платежного терминала по ключу запроса: "
                                            "повтор запроса снова обратится к терминалу");
    family.busy = {105, QStringLiteral("Платежный терминал занят другой операцией, повторите запрос позже"), {}};
    family.notConfigured = {100, QStringLiteral("Платежная система не подключена"), {}};
    return family;
}

// The request as the command reads it, or the refusal it earns.
struct Request
{
    // 0 when the request could be read. Otherwise the code for the reply's "error", with the
    // fields below left at their defaults.
    int error = 0;
    QString refusal; // logged as a warning
    double amount = 0;
    QString description;
    QString email;
    QString phone;
    QString rrn;
    qint32 transactionId = 0;
};

// A missing member, a null and a value of another type all give an empty string: 5 is not turned
// into "5".
QString stringMember(const QJsonObject &body, const char *name)
{
    const QJsonValue value = body.value(QLatin1String(name));
    return value.isString() ? value.toString() : QString();
}

// Starts from a new Request, so nothing read before the refusal is carried along.
Request refused(int error, const QString &why)
{
    Request request;
    request.error = error;
    request.refusal = why;
    return request;
}

// Depends on nothing but its arguments, because it is called twice for one request: answerHere()
// uses the error, laterJobFor() the values. Information, reconciliation and the id -1 of an
// unknown command return at once, so their body may be empty or anything at all.
Request parse(int command, const QByteArray &raw)
{
    Request request;
    if (command != Payment && command != Cancellation && command != Refund)
        return request;
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    // Broken JSON gives a null document, which is no object either, so one test covers it along
    // with arrays.
    if (!doc.isObject())
        return refused(401, QStringLiteral("Не могу распарсить JSON"));
    const QJsonObject body = doc.object();
    const QJsonValue amount = body.value(QStringLiteral("amount"));
    switch (command) {
    case Payment:
        // The amount must be a JSON number: 100 is accepted, "100" is refused with 402. Its limits
        // are checked later, in payment(), because they have to be asked of the terminal.
        if (!amount.isDouble())
            return refused(402, QStringLiteral("Не указана сумма оплаты"));
        request.amount = amount.toDouble();
        request.description = stringMember(body, "description");
        request.email = stringMember(body, "email");
        request.phone = stringMember(body, "phone");
        break;
    case Cancellation:
        // payment() gives the id out as a string and it is read back as one. What toInt() cannot
        // read becomes 0 and is not refused here.
        request.transactionId = stringMember(body, "transaction_id").toInt();
        break;
    case Refund:
        // The RRN must be present as a string. A missing amount is no error: it becomes 0, which
        // passes the range check below.
        if (!body.value(QStringLiteral("transaction_rrn")).isString())
            return refused(402, QStringLiteral("Не передан RRN транзакции."));
        request.rrn = stringMember(body, "transaction_rrn");
        request.amount = amount.isDouble() ? amount.toDouble() : 0;
        // A negative refund or one past any payment is a mistake of the
        // request, not something to hand the terminal.
        if (request.amount < 0 || request.amount > PaycardHandler::MaxAmount)
            return refused(402, QStringLiteral("Неверная сумма возврата: %1").arg(request.amount));
        break;
    }
    return request;
}

// The reply: the command's members, the connectivity and the acquiring, the
// status its "error" calls for.
DeviceAnswer answerFor(QJsonObject body, const PaycardHandler::Context &c)
{
    // `body` is a copy, so the shared members can be added freely. The acquiring's name is empty
    // without a terminal, and the member is then left out.
    body.insert(QStringLiteral("is_offline"), c.offline);
    if (!c.acquiring.isEmpty())
        body.insert(QStringLiteral("acquiring"), c.acquiring);
    // A body without "error" reads as 0 and counts as a success.
    const int error = body.value(QStringLiteral("error")).toInt();
    DeviceAnswer answer;
    // Error 0 gives HTTP 200 and 400 gives 400; everything else, such as 402 for a missing amount
    // or 1 for a failed refund, gives 500. Clients tell those apart by the "error" member.
    answer.status = error == 0 ? 200 : (error == 400 ? 400 : 500);
    answer.body = QJsonDocument(body).toJson(QJsonDocument::Indented);
    return answer;
}

// The text goes to the log alone; the client gets just the code, with the members answerFor()
// adds.
DeviceAnswer refusal(int error, const QString &log, const PaycardHandler::Context &c)
{
    qWarning().noquote() << log;
    return answerFor({{QStringLiteral("error"), error}}, c);
}

// Turns the driver's extra values into JSON strings under the same keys; with none the reply holds
// an empty object.
QJsonObject additionalOf(const PayResult &result)
{
    QJsonObject additional;
    for (auto it = result.additional.cbegin(); it != result.additional.cend(); ++it)
        additional.insert(it.key(), it.value());
    return additional;
}

// After every terminal operation, whatever it came to: the terminal's slip
// on the register, in turn with its other commands.
void printSlip(const DeviceLink &slips, const PayResult &result)
{
    // With no register linked there is nowhere to print, and the operation goes on as usual.
    if (!slips.isSet())
        return;
    // Filled by position, so the order must follow the fields of PaycardSlipData. It is a copy,
    // which the lambda copies again: the register's job may run after `result` is gone.
    const PaycardSlipData slip{result.amount, result.authCode,     result.rrn,
                               result.terminal, result.pan,        result.cardHolder,
                               result.chequeNumber, result.additional.values(), result.lines};
    // Serves both ways to fail: an error from the register, and the link's own failure callback.
    // Either is only logged, since the card operation is already over.
    const auto failed = [] { qInfo().noquote() << "Печать слип-чека платежного терминала не удалась!"; };
    slips.post<CrmResult, AbstractCRM>(
        [slip](AbstractCRM *crm) { return crm->paycardSlip(slip); },
        [failed](const CrmResult &printed) {
            if (printed.error != 0)
                failed();
            else
                qInfo().noquote() << "Печать слип-чека платежного терминала прошла успешно.";
        },
        failed);
}

// The commands as they run in the terminal's thread.
DeviceAnswer information(const PaycardHandler::Context &c)
{
    // The limits are asked of the terminal at each request, which is why this runs in its thread
    // and not in answerHere(). The key "test_enviroment" is spelled the same in payment()'s
    // replies.
    return answerFor({{QStringLiteral("enabled"), true},
                      {QStringLiteral("test_enviroment"), c.testEnvironment},
                      {QStringLiteral("min_payment_amount"), c.terminal->minPaymentAmount()},
                      {QStringLiteral("max_payment_amount"), c.terminal->maxPaymentAmount()},
                      {QStringLiteral("error"), 0},
                      {QStringLiteral("additional"), c.terminal->additionalInfo()}},
                     c);
}

// Must call `finish` once on every path: directly for an amount out of range, otherwise from the
// callback of pay().
void payment(const PaycardHandler::Context &c, const Request &r, const DeviceHandler::Finish &finish)
{
    // Both limits are the terminal's at this moment (an account's limits
    // change without the agent).
    if (c.terminal->minPaymentAmount() > r.amount) {
        finish(refusal(403, QStringLiteral("Сумма оплаты меньше, чем возможно данным способом"), c));
        return;
    }
    // An amount equal to the limit passes. The terminal's limit is not enough by itself: Ingenico
    // reports 99999999, which is 9999999900 kopecks and past the 2147483647 an int holds, so
    // MaxAmount is applied too.
    if (r.amount > std::min(c.terminal->maxPaymentAmount(), PaycardHandler::MaxAmount)) {
        finish(refusal(404, QStringLiteral("Сумма оплаты больше, чем возможно данным способом"), c));
        return;
    }
    qDebug().noquote() << "Провожу оплату картой";
    qDebug().noquote() << "Сумма:" << r.amount;
    qDebug().noquote() << "Описание:" << r.description;
    qDebug().noquote() << "E-mail" << r.email;
    qDebug().noquote() << "Телефон:" << r.phone;
    // The callback may run after payment() has returned, for a terminal that reports by events. It
    // therefore holds copies of the context and `finish`; a reference would dangle.
    c.terminal->pay(r.amount, r.description, r.email, r.phone, [c, finish](const PayResult &result) {
        qDebug().noquote() << "Платеж проведен. Status:" << result.status;
        // Comes before the status check, so the slip of a declined payment is sent to the register
        // too.
        printSlip(c.slips, result);
        if (result.status != AbstractPaycard::Success) {
            qWarning().noquote() << "Ошибка проведения платежа картой";
            // The driver's own status becomes the error: 101 for a failed payment, 102 for a
            // library that is not loaded, both with HTTP 500. Cancellation and refund answer 1
            // instead.
            finish(answerFor({{QStringLiteral("error"), result.status},
                              {QStringLiteral("test_enviroment"), c.testEnvironment},
                              {QStringLiteral("additional"), additionalOf(result)}},
                             c));
            return;
        }
        qDebug().noquote() << "Transaction ID:" << result.transactionId;
        // "lines" is the slip as it was sent to the register, so with Ingenico it holds both
        // copies and the cut mark.
        finish(answerFor({{QStringLiteral("error"), 0},
                          {QStringLiteral("transaction_id"), result.transactionId},
                          {QStringLiteral("pan"), result.pan},
                          {QStringLiteral("transaction_rrn"), result.rrn},
                          {QStringLiteral("auth_code"), result.authCode},
                          {QStringLiteral("cvm"), result.cvm},
                          {QStringLiteral("card_holder"), result.cardHolder},
                          {QStringLiteral("terminal"), result.terminal},
                          {QStringLiteral("test_enviroment"), c.testEnvironment},
                          {QStringLiteral("additional"), additionalOf(result)},
                          {QStringLiteral("lines"), QJsonArray::fromStringList(result.lines)}},
                         c));
    });
}

// cancel() returns its result directly, so the reply can be returned as well. Any failure is error
// 1 for the client; the terminal's status is found only in the log.
DeviceAnswer cancellation(const PaycardHandler::Context &c, const Request &r)
{
    qDebug().noquote() << "Провожу отмену оплаты картой";
    qDebug().noquote() << "ID транзакции:" << r.transactionId;
    const PayResult result = c.terminal->cancel(r.transactionId);
    printSlip(c.slips, result);
    qDebug().noquote() << "Платеж отменен. result.status:" << result.status;
    if (result.status != AbstractPaycard::Success) {
        qWarning().noquote() << "Ошибка отмены платежа картой: " << result.status;
        return answerFor({{QStringLiteral("error"), 1}}, c);
    }
    return answerFor({{QStringLiteral("error"), 0}}, c);
}

// The range of the amount was checked by parse(); the terminal's own limits are not asked here,
// unlike in payment().
DeviceAnswer refund(const PaycardHandler::Context &c, const Request &r)
{
    qDebug().noquote() << "Провожу возврат на карту";
    qDebug().noquote() << "RRN транзакции:" << r.rrn;
    qDebug().noquote() << "Сумма транзакции:" << r.amount;
    const PayResult result = c.terminal->refund(r.amount, r.rrn);
    printSlip(c.slips, result);
    qDebug().noquote() << "Запрос на возврат сделан. result.status:" << result.status;
    // A failed refund leaves its slip lines in the debug log and out of the reply, though
    // printSlip() has been called for them already.
    if (result.status != AbstractPaycard::Success) {
        qWarning().noquote() << "Ошибка возврата на карту: " << result.status;
        qDebug().noquote() << result.lines;
        return answerFor({{QStringLiteral("error"), 1}}, c);
    }
    return answerFor({{QStringLiteral("error"), 0}, {QStringLiteral("lines"), QJsonArray::fromStringList(result.lines)}},
                     c);
}

DeviceAnswer reconciliation(const PaycardHandler::Context &c)
{
    qInfo().noquote() << "Провожу сверку итогов.";
    // The report reaches the cashier as the slip; the reply says nothing,
    // whatever the terminal answered.
    printSlip(c.slips, c.terminal->reconciliationReport());
    // Made without answerFor(), which would add "is_offline" and so give the reply a body.
    return DeviceAnswer{200, QByteArray()};
}
} // namespace

// Terminal and worker count only as a pair. If either is null the base class gets a null worker
// and m_terminal is null, so one test of m_terminal tells whether card payment is available.
PaycardHandler::PaycardHandler(AbstractPaycard *terminal, DeviceWorker *worker, DeviceLink slips,
                               SharedDatabases databases, QObject *parent)
    : DeviceHandler(paycardFamily(), commandTable(), terminal ? worker : nullptr, std::move(databases), parent)
    , m_terminal(worker ? terminal : nullptr)
    , m_slips(std::move(slips))
{
    // Both are the driver's constants, set before it went to its thread.
    if (m_terminal) {
        // Copied once so that later replies need not touch the terminal from outside its thread.
        // Without a terminal the name stays empty.
        m_acquiring = m_terminal->name();
        m_testEnvironment = m_terminal->testEnvironment();
    }
}

// A snapshot by value, which a job can keep. Connectivity is fixed at this moment: a reply to a
// payment that takes minutes reports the state from when the context was taken.
PaycardHandler::Context PaycardHandler::context() const
{
    return {m_terminal, m_slips, m_acquiring, m_testEnvironment, !isOnline()};
}

DeviceHandler::Refusal PaycardHandler::refusals() const
{
    // Gives the device kit's failures the same form as the handler's own refusals. The message and
    // description are joined for the log; the client sees the code, so a busy terminal is error
    // 105 with HTTP 500.
    return [c = context()](const Failure &f) {
        return refusal(f.error, f.description.isEmpty() ? f.message : f.message + QLatin1Char(' ') + f.description, c);
    };
}

// Returns true when the reply has been given and false to let the device kit carry on with the
// request.
bool PaycardHandler::answerHere(const Command *command, HttpRequest *request, HttpResponse *response)
{
    const Context c = context();
    // The path was claimed but no command of the table fits the request.
    if (!command) {
        reply(response, refusal(400, QStringLiteral("Неизвестная команда обработчику платежных карт"), c));
        return true;
    }
    switch (command->id) {
    case Information:
        qDebug().noquote() << "Информация о платежах картами";
        // Having no terminal is a normal answer here, not an error: "enabled" is false, "error" is
        // 0 and the status is 200, so the till can simply not offer the card.
        if (!m_terminal) {
            reply(response, answerFor({{QStringLiteral("enabled"), false}, {QStringLiteral("error"), 0}}, c));
            return true;
        }
        // The limits have to be asked in the terminal's thread, so the job answers.
        return false;
    case Payment:
        qDebug().noquote() << "Проведение платежа картой";
        break;
    case Cancellation:
        qDebug().noquote() << "Отмена платежа картой";
        break;
    case Reconciliation:
        qInfo().noquote() << "Сверка итогов.";
        break;
    }
    // Without a terminal the device kit answers 100. A request the command
    // cannot read is refused at once, without waiting for the terminal.
    if (!m_terminal)
        return false;
    // Only the error is used here; the values are parsed again for the job.
    const Request parsed = parse(command->id, request->body());
    if (parsed.error == 0)
        return false;
    reply(response, refusal(parsed.error, parsed.refusal, c));
    return true;
}

// Everything the job needs is read from the request now and captured by value, as the request may
// not outlive this call. An unknown command gets the id -1, for which parse() returns an empty
// Request and the switch finds no case.
DeviceHandler::LaterJob PaycardHandler::laterJobFor(const Command *command, const HttpRequest &request)
{
    const Context c = context();
    const int id = command ? command->id : -1;
    const Request r = parse(id, request.body());
    return [c, id, r](const Finish &finish) {
        switch (id) {
        case Information:
            finish(information(c));
            return;
        case Payment:
            // The one command that is handed `finish` itself: its result may come after the job's
            // function has returned. The others return their reply, and it is passed on at once.
            payment(c, r, finish);
            return;
        case Cancellation:
            finish(cancellation(c, r));
            return;
        case Refund:
            finish(refund(c, r));
            return;
        case Reconciliation:
            finish(reconciliation(c));
            return;
        }
        // Reached for the id -1 or an id without a case. Without this call the job would end and
        // the request would get no answer from it.
        finish(refusal(400, QStringLiteral("Неизвестная команда обработчику платежных карт"), c));
    };
}
