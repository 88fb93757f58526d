/*
 * Turns HTTP requests under /api/printer/ into calls on the register driver, and the results into
 * JSON replies. The base class gets a command table; for a request jobFor() copies what the
 * command needs into a job, which runs execute() and passes the result to answerFor(). execute()
 * asks for the connection first, then calls the row's function, which parses the body and calls
 * the driver or hands over to ReceiptRequests. The marking code check goes past the table:
 * answerHere() picks it out and checkMarkedGoods() submits its own work to the worker. A row's
 * index is also its command id, which ties the two tables together.
 */
#include "crmhandler.h"

#include "abstractcrm.h"
#include "crmcodes.h"
#include "devices/deviceworker.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "http/logbody.h"
#include "receiptrequests.h"
#include "settings/settings.h"
#include "store/devicerequests.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

namespace {
// The message is shared: refusal(), the busy reply and the "not configured" reply take it from
// here, so a change shows in all of them. The error code is not set; a caller that needs a certain
// one assigns it, as execute() does.
CrmResult defaultResult()
{
    CrmResult r;
    r.message = QStringLiteral("Ошибка печати на ККТ.");
    r.description = QStringLiteral("Запрос не обработан корректно.");
    return r;
}

// Logs the result as it builds it, so call it at the moment a refusal is to be sent, not to
// prepare one in advance, and do not log the result again.
CrmResult failure(int error, const QString &message, const QString &description)
{
    CrmResult r;
    r.error = error;
    r.message = message;
    r.description = description;
    qWarning().noquote() << r.toLogString();
    return r;
}

// A register command that found the register unreachable, or that waited
// for its turn too long.
CrmResult refusal(const QString &description)
{
    return failure(500, defaultResult().message, description);
}

CrmResult notConnected()
{
    return refusal(QStringLiteral("ККТ не подключен."));
}

// Used both for table commands, through the family's busy reply, and by checkMarkedGoods(), so
// that a client sees one text for a busy register.
const QString BusyText = QStringLiteral("ККТ занята печатью другого документа, повторите запрос позже.");

// The reply of a register command: its result's JSON form with the
// connectivity state the request came in.
DeviceAnswer answerFor(const CrmResult &result, bool offline)
{
    QJsonObject body = result.toJson().object();
    body.insert(QStringLiteral("is_offline"), offline);
    DeviceAnswer answer;
    answer.body = QJsonDocument(body).toJson(QJsonDocument::Indented);
    // 0 gives 200, 400 stays 400, and whatever else a driver returns, say 17 or -1, becomes 500,
    // so register codes do not turn into HTTP statuses.
    answer.status = result.error == 0 ? 200 : (result.error == 400 ? 400 : 500);
    return answer;
}

// Collects the report from a row of driver queries within one job, so no other command changes the
// register's state between them. The request body is not read.
CrmResult statusCommand(const CRMHandler::Context &c, const QByteArray &)
{
    QJsonObject status;
    status.insert(QStringLiteral("error"), 0);
    status.insert(QStringLiteral("driver"), c.crm->driverName());
    status.insert(QStringLiteral("54fz"), c.crm->is54fz());
    // The count has three cases: above 0 the date is added, 0 stands alone, and below 0 means the
    // query failed. A failure is logged and the negative number passed on, while the rest of the
    // status is still reported.
    const UnsentOfdInfo unsent = c.crm->unsentOfdDocuments(QString());
    QJsonObject notPushed{{QStringLiteral("count"), unsent.count}};
    if (unsent.count > 0)
        notPushed.insert(QStringLiteral("first_doc_date"), unsent.firstDate.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    else if (unsent.count < 0)
        qWarning().noquote() << "Ошибка получения количества неотправленных чеков в ОФД" << unsent.count;
    status.insert(QStringLiteral("not_push_ofd_doc"), notPushed);
    status.insert(QStringLiteral("day_opened"), c.crm->isDayOpened());
    status.insert(QStringLiteral("shift_exceed_24h"), c.crm->shiftExceed24h());
    status.insert(QStringLiteral("rec"), QStringLiteral("normal"));
    status.insert(QStringLiteral("item_post_pre_line"), c.crm->itemPostPreLine());
    status.insert(QStringLiteral("document_lines"), QJsonObject{{QStringLiteral("header"), c.crm->headerLines()},
                                                               {QStringLiteral("trailer"), c.crm->trailerLines()}});
    status.insert(QStringLiteral("line_length"), c.crm->lineLength());
    status.insert(QStringLiteral("item_max_length"), c.crm->itemMaxLength());
    status.insert(QStringLiteral("description_length"), c.crm->itemMaxLength());
    status.insert(QStringLiteral("message_max_length"), c.crm->messageMaxLength());
    status.insert(QStringLiteral("quantity_decimal_places"), c.crm->quantityDecimalPlaces());
    status.insert(QStringLiteral("additional"), QJsonObject::fromVariantMap(c.crm->additionalInfo()));
    status.insert(QStringLiteral("ccm_info"), c.crm->ccmInfo());
    status.insert(QStringLiteral("force_slip_print"), true);
    CrmResult result;
    result.document = QJsonDocument(status);
    return result;
}

CrmResult setOptions(const CRMHandler::Context &c, const QByteArray &body)
{
    const QString message = QStringLiteral("Ошибка установки клише");
    // Asked before the body is parsed, so during an open shift even a malformed request gets the
    // refusal about the shift.
    if (c.crm->isDayOpened())
        return failure(400, message, QStringLiteral("Попытка установить настройки ККТ при открытой смене"));
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // Only `lines` itself is required to be an object; its `header` and `trailer` may be absent
    // and then give empty lists.
    if (!doc.isObject() || !doc.object().value(QStringLiteral("lines")).isObject())
        return failure(400, message, QStringLiteral("Неправильно сформирован запрос"));
    const QJsonObject lines = doc.object().value(QStringLiteral("lines")).toObject();
    auto cliche = [&lines](const char *key) {
        QList<ClicheLine> out;
        for (const QJsonValue &v : lines.value(QLatin1String(key)).toArray()) {
            const QJsonObject o = v.toObject();
            out.append({o.value(QStringLiteral("line")).toInt(), o.value(QStringLiteral("text")).toString(),
                        o.value(QStringLiteral("width")).toString()});
        }
        return out;
    };
    return c.crm->setOptions(cliche("header"), cliche("trailer"));
}

CrmResult setCrmOptions(const CRMHandler::Context &c, const QByteArray &raw)
{
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    if (!doc.isObject()) {
        // Nothing is changed by a request that says nothing readable.
        return failure(400, QStringLiteral("Ошибка установки настроек ККТ"), QStringLiteral("Неправильно сформирован запрос"));
    }
    const QJsonObject body = doc.object();
    const QJsonValue name = body.value(QStringLiteral("operator_name"));
    const QJsonValue encashment = body.value(QStringLiteral("auto_encashment"));
    // Both options are set by each request: a member that is absent or of another type counts as
    // an empty name or as false. {"operator_name": "A"} therefore also sets automatic encashment
    // to false.
    const CrmOptions options{name.isString() ? name.toString() : QString(), encashment.isBool() && encashment.toBool()};
    // The settings are the application's: written and saved on its thread,
    // in the order the commands came, whether or not the asker waits for the
    // answer. The register takes the values themselves.
    CRMSettings *settings = Settings::global()->crm();
    // `settings` is the context object: the lambda runs in its thread's event loop and is dropped
    // if the object is destroyed first. `options` is captured by value because this function
    // returns before the lambda runs. The call is queued before the register is asked, so the
    // values are saved even when the register then refuses them.
    QMetaObject::invokeMethod(
        settings,
        [settings, options] {
            settings->setOperatorName(options.operatorName);
            settings->setAutoEncashment(options.autoEncashment);
            settings->save();
        },
        Qt::QueuedConnection);
    CrmResult result = c.crm->setCrmOptions(options);
    // A message from the driver is kept; the general text only fills an empty one.
    if (!result.ok() && result.message.isEmpty())
        result.message = QStringLiteral("Ошибка установки настроек ККТ");
    return result;
}

CrmResult purchaseCommand(const CRMHandler::Context &c, const QByteArray &body)
{
    qDebug().noquote() << bodyForLog(body, 4000);
    return failure(500, QStringLiteral("Ошибка печати чека покупки"), QStringLiteral("Не реализовано."));
}

CrmResult servicesCommand(const CRMHandler::Context &c, const QByteArray &)
{
    return failure(400, QStringLiteral("Ошибка печати на ККТ."), QStringLiteral("Не реализовано."));
}

// The body is ignored: the text lines are fixed, and the address for the QR code is the one copied
// into the context when the job was made.
CrmResult egaisSlipTest(const CRMHandler::Context &c, const QByteArray &)
{
    int qrError = 0;
    CrmResult result = c.crm->egaisSlip({QStringLiteral("Проверка печати QR-кода"), QStringLiteral("Ниже должен быть QR-код:")},
                                        c.egaisTestUrl, QStringLiteral("0123456789ABCDEF"), &qrError);
    if (!result.ok() && result.message.isEmpty())
        result.message = QStringLiteral("Ошибка печати слип-чека ЕГАИС");
    return result;
}

// The common part of cash-in and cash-out, which differ only in the error message and the driver
// call at the end.
CrmResult cash(const CRMHandler::Context &c, const QByteArray &raw, bool in)
{
    const QString message = in ? QStringLiteral("Ошибка печати чека внесения") : QStringLiteral("Ошибка печати чека изъятия");
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    // The amount must be a JSON number: a missing member or a quoted "100" is refused with 400
    // before the register is touched.
    if (!doc.isObject() || !doc.object().value(QStringLiteral("amount")).isDouble())
        return failure(400, message, QStringLiteral("Неправильно сформирован запрос."));
    const QJsonObject body = doc.object();
    // Stays empty when no e-mail is given, and also when the e-mail is not in the operators' map:
    // that is logged, but the document is still printed.
    QString operatorValue;
    const QString email = body.value(QStringLiteral("operator_email")).toString();
    if (!email.isEmpty()) {
        if (c.operators.contains(email))
            operatorValue = c.operators.value(email);
        else
            qWarning().noquote() << "Оператор" << email << "не найден";
    }
    int amount = 0;
    // Hides the function refusal() for the rest of this body. amountOf() reports through its two
    // out parameters: `amount` counts only when it returns true, `refusal` only when it returns
    // false.
    CrmResult refusal;
    if (!ReceiptRequests::amountOf(body.value(QStringLiteral("amount")), "amount", message, &amount, &refusal))
        return refusal;
    return in ? c.crm->cashIn(amount, operatorValue) : c.crm->cashOut(amount, operatorValue);
}

CrmResult cashIn(const CRMHandler::Context &c, const QByteArray &body)
{
    return cash(c, body, true);
}

CrmResult cashOut(const CRMHandler::Context &c, const QByteArray &body)
{
    return cash(c, body, false);
}

CrmResult xReport(const CRMHandler::Context &c, const QByteArray &)
{
    return c.crm->xReport(QString());
}

// The shift is checked first, so with a closed shift the driver's zReport() is not called.
CrmResult zReport(const CRMHandler::Context &c, const QByteArray &)
{
    if (c.crm->isDayOpened())
        return c.crm->zReport(QString());
    // Filled by hand because failure() demands an error code: here `error` keeps the value
    // CrmResult starts with, and answerFor() takes the HTTP status from that.
    CrmResult result;
    result.message = QStringLiteral("Ошибка печати Z-отчета");
    result.description = QStringLiteral("Попытка снять Z-отчёт при закрытой смене");
    qWarning().noquote() << result.toLogString();
    return result;
}

// Like the four commands below, builds a ReceiptRequests of its own from the context for this one
// request and leaves the parsing and the driver calls to it.
CrmResult saleCommand(const CRMHandler::Context &c, const QByteArray &body)
{
    qDebug().noquote() << bodyForLog(body, 8000);
    return ReceiptRequests(c.crm, c.databases, c.operators).sale(body);
}

CrmResult refundCommand(const CRMHandler::Context &c, const QByteArray &body)
{
    return ReceiptRequests(c.crm, c.databases, c.operators).refund(body);
}

CrmResult paycardCommand(const CRMHandler::Context &c, const QByteArray &body)
{
    return ReceiptRequests(c.crm, c.databases, c.operators).paycard(body);
}

CrmResult correctionCommand(const CRMHandler::Context &c, const QByteArray &body)
{
    return ReceiptRequests(c.crm, c.databases, c.operators).correction(body);
}

CrmResult nonFiscal(const CRMHandler::Context &c, const QByteArray &body)
{
    return ReceiptRequests(c.crm, c.databases, c.operators).nonFiscal(body);
}


// One register command. `run` is a plain function pointer, so a command keeps no state of its own
// and works from the Context and the body alone.
struct RegisterCommand
{
    const char *path;
    QList<int> methods;
    // May be null; execute() then logs nothing before the command.
    const char *logLine;
    // Chooses the level of `logLine`: true for info, false for debug.
    bool infoLevel;
    CRMHandler::Run run;
    // Prints a document: a request key makes a repeat answer the first
    // result instead of printing again.
    bool printing = false;
};

using M = HttpMethods::HttpMethod;
// Adding a register command is a row here.
const QList<RegisterCommand> &registerCommands()
{
    // Static and constant because jobs keep pointers to its rows while they wait for the
    // register's thread.
    static const QList<RegisterCommand> table = {
        {"/api/printer/status", {M::HTTP_GET, M::HTTP_POST}, "Получаю статус ККМ", true, statusCommand},
        {"/api/printer/set_options", {M::HTTP_POST}, "Устанавливаю настройки ККМ (при закрытой смене)", true, setOptions},
        {"/api/printer/set_crm_options", {M::HTTP_POST}, "Устанавливаю настройки ККМ", false, setCrmOptions},
        {"/api/printer/purchase", {M::HTTP_POST}, "Выполняю покупку (расход)", false, purchaseCommand, true},
        {"/api/printer/egais-slip-test", {M::HTTP_POST}, "Печатаю egais-slip-test", false, egaisSlipTest},
        {"/api/printer/services", {M::HTTP_POST}, nullptr, false, servicesCommand},
        {"/api/printer/cash-in", {M::HTTP_POST}, "Выполняю cash-in", false, cashIn, true},
        {"/api/printer/cash-out", {M::HTTP_POST}, "Выполняю cash-out", false, cashOut, true},
        {"/api/printer/z-report", {M::HTTP_GET, M::HTTP_POST}, "Печатаю z-отчет", false, zReport, true},
        {"/api/printer/x-report", {M::HTTP_GET, M::HTTP_POST}, "Печатаю x-отчет", false, xReport, true},
        {"/api/printer/sale", {M::HTTP_POST}, "Выполняю продажу (приход)", false, saleCommand, true},
        {"/api/printer/refund", {M::HTTP_POST}, "Выполняю возврат", false, refundCommand, true},
        {"/api/printer/paycard", {M::HTTP_POST}, "Выполняю печать чека для банковской карты", false, paycardCommand, true},
        {"/api/printer/correction", {M::HTTP_POST}, "Выполняю печать чека коррекции", false, correctionCommand, true},
        {"/api/printer/nonfiscal", {M::HTTP_POST}, "Выполняю печать нефискального документа.", false, nonFiscal, true},
    };
    return table;
}

// Puts the rows into the base class's form and gives each its index as the id, which jobFor() uses
// to find the row again. The rows in `extra` are appended with the ids they came with.
QList<DeviceHandler::Command> commandTable(const QList<DeviceHandler::Command> &extra = {})
{
    QList<DeviceHandler::Command> rows;
    const QList<RegisterCommand> &commands = registerCommands();
    for (int i = 0; i < commands.size(); ++i) {
        const RegisterCommand &c = commands.at(i);
        const QString path = QString::fromLatin1(c.path);
        // Every command but the status drives the register.
        rows.append({c.methods, path, false, path != QLatin1String("/api/printer/status"), c.printing, i});
    }
    return rows + extra;
}

// An empty text means the standard wording, so an endpoint can replace one log line and keep the
// other.
DeviceHandler::Family registerFamily(const QString &claimLog = {}, const QString &handleLog = {},
                                     const QHash<int, QString> &commandClaimLogs = {})
{
    DeviceHandler::Family family;
    family.scope = QString::fromLatin1(DeviceRequestsTable::RegisterScope);
    // The pattern also covers paths that have no row; execute() has a reply for a request without
    // a command.
    family.claims = QRegularExpression(QStringLiteral("/api/printer/.*"));
    family.claimLog = claimLog.isEmpty() ? QStringLiteral("HTTP-запрос должен быть передан обработчику ККМ") : claimLog;
    family.handleLog = handleLog.isEmpty() ? QStringLiteral("Обработка запроса ККМ") : handleLog;
    family.commandClaimLogs = commandClaimLogs;
    family.replyLog = QStringLiteral("Ответ ККТ: ");
    // These let a page from another origin call the register and read the reply. Idempotency-Key
    // has to be listed because browsers allow a cross-origin request to carry such a header only
    // when the server names it.
    family.headers = {{QStringLiteral("Access-Control-Allow-Origin"), QStringLiteral("*")},
                      {QStringLiteral("Access-Control-Allow-Headers"),
                       QStringLiteral("Origin, X-Requested-With, Content-Type, Accept, Idempotency-Key")}};
    family.json = true;
    // The %1 must stay in the text: it is the place for the key's length.
    family.replayLog = QStringLiteral("Повтор запроса к ККМ с ключом длиной %1 - отдаю записанный ответ без печати");
    family.recordFailedLog =
        QStringLiteral("Не удалось записать ответ ККМ по ключу запроса: повтор запроса напечатает документ снова");
    family.busy = {500, defaultResult().message, BusyText};
    // Its code 100 tells a register that was not set up from a busy one, which has 500;
    // answerFor() gives both the HTTP status 500.
    family.notConfigured = {100, defaultResult().message, QStringLiteral("Соединение с ККТ не настроено.")};
    return family;
}

// In the register's thread: connected check, then the command.
CrmResult execute(const CRMHandler::Context &context, const RegisterCommand *command, const QString &url,
                  const QByteArray &body)
{
    // Comes before the check for an unknown command, so while the register is unreachable a wrong
    // path is also answered "not connected". The command functions rely on this test and do not
    // repeat it.
    if (!context.crm->isConnected())
        return notConnected();
    if (!command) {
        CrmResult r = defaultResult();
        r.error = 400;
        r.description = QStringLiteral("Неизвестная обработчику команда для ККТ");
        qWarning().noquote() << "Запрос:" << url << bodyForLog(body, 2000);
        qWarning().noquote() << r.toLogString();
        return r;
    }
    if (command->logLine) {
        if (command->infoLevel)
            qInfo().noquote() << command->logLine;
        else
            qDebug().noquote() << command->logLine;
    }
    return command->run(context, body);
}
} // namespace

// Without a register the base class gets a null worker, even if the caller passed one.
// answerHere() tests worker() for this before anything uses m_crm.
CRMHandler::CRMHandler(AbstractCRM *crm, DeviceWorker *worker, SharedDatabases databases, QObject *parent)
    : DeviceHandler(registerFamily(), commandTable(), crm ? worker : nullptr, std::move(databases), parent)
    , m_crm(crm)
{
    // Offline until the checker first says otherwise.
    inetDisconnected();
}

// The ids of the extension's commands must lie past the register's rows: 15 rows take the ids 0 to
// 14, so the added ones start at 15. A smaller id would make jobFor() run the register command at
// that index. Adding a row to the table moves this boundary.
CRMHandler::CRMHandler(AbstractCRM *crm, DeviceWorker *worker, SharedDatabases databases, const Extension &extension,
                       QObject *parent)
    : DeviceHandler(registerFamily(extension.claimLog, extension.handleLog, extension.commandClaimLogs), commandTable(extension.commands),
                    crm ? worker : nullptr, std::move(databases), parent)
    , m_crm(crm)
{
    inetDisconnected();
}

// The returned function holds only the connectivity flag, not the handler, so it may outlive it.
// Each refusal it builds is also logged, through failure().
DeviceHandler::Refusal CRMHandler::refusals() const
{
    const bool offline = !isOnline();
    return [offline](const Failure &f) { return answerFor(failure(f.error, f.message, f.description), offline); };
}

// Finds the row by id: 10 gives the sale, while a null command or an id of 15 gives a null row,
// which execute() answers with 400.
DeviceHandler::Job CRMHandler::jobFor(const Command *command, const HttpRequest &request)
{
    // Everything the command needs is copied now: the request object goes
    // with its connection if the client leaves while the register works,
    // and the handler may be gone when the register returns.
    const Context context{m_crm, databases(), m_operators, m_egaisTestUrl};
    // A row a subclass added and did not run itself is unknown to the register.
    const RegisterCommand *row =
        command && command->id >= 0 && command->id < registerCommands().size() ? &registerCommands().at(command->id)
                                                                               : nullptr;
    // isOnline() is evaluated in the capture, when the job is made, so the reply shows the state
    // at that moment and not the one after printing. `row` may be a bare pointer because the table
    // is static.
    return [context, row, url = request.url().toString(), body = request.body(), offline = !isOnline()] {
        return answerFor(execute(context, row, url, body), offline);
    };
}

// Returns true when it has taken the request and the reply will come later, false to leave it to
// the base class. Another method on the same path, or a handler without a worker, gives false, so
// checkMarkedGoods() can count on a worker and a register.
bool CRMHandler::answerHere(const Command *, HttpRequest *request, HttpResponse *response)
{
    if (!worker() || request->path() != QLatin1String("/api/printer/checkMarkedGoods")
        || request->method() != HttpMethods::HTTP_POST)
        return false;
    checkMarkedGoods(request->body(), response);
    return true;
}

// Parses the code here, then takes one of two ways: permit-mode groups use the register only to
// ask whether it is connected and go on to the online check, the others are checked by the
// register itself. Both end in the same `answer` function.
void CRMHandler::checkMarkedGoods(const QByteArray &body, HttpResponse *response)
{
    qDebug().noquote() << "Проверка КМ.";
    qDebug().noquote() << "Данные: " + bodyForLog(body, 2000);
    const MarkingCheckItem item = ReceiptRequests::markingCheckItem(body);
    // For the log only. Latin-1 maps each byte to one character, so separator bytes inside the
    // code do not spoil the conversion.
    const QString code = QString::fromLatin1(item.markingCode);
    qDebug().noquote() << "Маркированный товар: " << "Group: " << item.markingGroup << "MC: " << code;
    qDebug().noquote() << "Группы РР: " << CrmCodes::permitGroups();
    // Must come before the work is submitted, because this function returns without a reply. From
    // here on each way has to end in `answer`, which is what completes the response.
    response->defer();
    // The response can be destroyed while the check runs, when the client leaves. The pointer then
    // becomes null and `answer` drops the result.
    const QPointer<HttpResponse> guard(response);
    const QString replyLog = family().replyLog;
    const bool json = family().json;
    const bool offline = !isOnline();
    // Captures copies of the reply settings instead of the handler, so it can be stored and called
    // later by the worker or by the online check. It writes the body first and completes the
    // response after that.
    auto answer = [guard, replyLog, json, offline](const CrmResult &result) {
        if (!guard)
            return;
        write(guard, answerFor(result, offline), replyLog, json);
        guard->complete();
    };
    AbstractCRM *crm = m_crm;
    // Builds the refusal when it is called, not here; otherwise each check would log a "busy"
    // warning.
    const auto busy = [answer] { answer(refusal(BusyText)); };
    if (CrmCodes::permitGroups().contains(item.markingGroup)) {
        qDebug().noquote() << "Проверка КМ в ЧЗ.";
        qDebug().noquote() << "КМ: " + code;
        qDebug().noquote() << "КИ: " + item.cis;
        // Like every command, the check begins by asking whether the
        // register is there: a code checked for a sale that cannot print is
        // a request to the operator for nothing. The operator and the local
        // module then answer later; the till goes on.
        const OnlineCheck online = m_onlineCheck;
        // Only the first lambda touches the register. The online check starts from the second,
        // with a copy of the function taken above, so a later setOnlineCheck() does not affect a
        // check already under way.
        worker()->submit<bool>(
            response, [crm] { return crm->isConnected(); },
            [item, guard, answer, online](const bool &connected) {
                // With the response gone there is nobody to answer, and `online` would be given a
                // null context.
                if (!guard)
                    return;
                if (!connected) {
                    answer(notConnected());
                    return;
                }
                // Calling an empty std::function throws, so a check that was not set is answered
                // as a failure.
                if (!online) {
                    answer(failure(500, QStringLiteral("Онлайн-проверка КМ."),
                                   QStringLiteral("Онлайн-проверка КМ не настроена")));
                    return;
                }
                // The response is passed as the context, so the check can tell when the one
                // waiting for the answer has gone.
                online(item, guard, answer);
            },
            busy);
        return;
    }
    qDebug().noquote() << "Проверка КМ через ОИСМ.";
    // The connection test and the check form one job, so no other command can get between them. A
    // register that is not connected is reported as an ordinary result and goes through the same
    // `answer`.
    worker()->submit<CrmResult>(
        response, [crm, item] { return crm->isConnected() ? crm->checkMarkingCode(item) : notConnected(); }, answer,
        busy);
}
