#include "crmhandler.h"

#include "crmcodes.h"

#include "abstractcrm.h"
#include "settings/settings.h"
#include "devices/deviceworker.h"
#include "http/httpmethod.h"
#include "http/logbody.h"
#include "receiptrequests.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "markingcheck.h"
#include "store/printerrequests.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QPointer>

namespace {
CrmResult defaultResult()
{
    CrmResult r;
    r.message = QStringLiteral("Ошибка печати на ККТ.");
    r.description = QStringLiteral("Запрос не обработан корректно.");
    return r;
}

// A register command that found the register unreachable, or that waited
// for its turn too long.
CrmResult refusal(const QString &description)
{
    CrmResult r = defaultResult();
    r.error = 500;
    r.description = description;
    qWarning().noquote() << r.toLogString();
    return r;
}

CrmResult notConnected()
{
    return refusal(QStringLiteral("ККТ не подключен."));
}

CrmResult busy()
{
    return refusal(QStringLiteral("ККТ занята печатью другого документа, повторите запрос позже."));
}

CrmResult failure(int error, const QString &message, const QString &description)
{
    CrmResult r;
    r.error = error;
    r.message = message;
    r.description = description;
    qWarning().noquote() << r.toLogString();
    return r;
}

void setDeviceHeaders(HttpResponse *response)
{
    response->setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=UTF-8"));
    response->setHeader(QStringLiteral("Access-Control-Allow-Origin"), QStringLiteral("*"));
    response->setHeader(QStringLiteral("Access-Control-Allow-Headers"),
                        QStringLiteral("Origin, X-Requested-With, Content-Type, Accept, Idempotency-Key"));
}
} // namespace

CRMHandler::CRMHandler(AbstractCRM *crm, DeviceWorker *worker, const DatabaseSet &databases, LMChZ *lmchz,
                       QObject *parent)
    : AbstractHttpHandler(parent)
    , m_crm(crm)
    , m_worker(worker)
    , m_databases(databases)
    , m_lmchz(lmchz)
{
    // Offline until the checker first says otherwise.
    inetDisconnected();
}

const QHash<QString, CRMHandler::CommandInfo> &CRMHandler::commands()
{
    using M = HttpMethods::HttpMethod;
    static const QHash<QString, CommandInfo> table = {
        {QStringLiteral("/api/printer/status"), {{M::HTTP_GET, M::HTTP_POST}, "Получаю статус ККМ", true, &CRMHandler::status}},
        {QStringLiteral("/api/printer/set_options"),
         {{M::HTTP_POST}, "Устанавливаю настройки ККМ (при закрытой смене)", true, &CRMHandler::setOptions}},
        {QStringLiteral("/api/printer/set_crm_options"),
         {{M::HTTP_POST}, "Устанавливаю настройки ККМ", false, &CRMHandler::setCrmOptions}},
        {QStringLiteral("/api/printer/purchase"),
         {{M::HTTP_POST}, "Выполняю покупку (расход)", false, &CRMHandler::purchase, true}},
        {QStringLiteral("/api/printer/egais-slip-test"),
         {{M::HTTP_POST}, "Печатаю egais-slip-test", false, &CRMHandler::egaisSlipTest}},
        {QStringLiteral("/api/printer/services"), {{M::HTTP_POST}, nullptr, false, &CRMHandler::services}},
        {QStringLiteral("/api/printer/cash-in"), {{M::HTTP_POST}, "Выполняю cash-in", false, &CRMHandler::cashIn, true}},
        {QStringLiteral("/api/printer/cash-out"), {{M::HTTP_POST}, "Выполняю cash-out", false, &CRMHandler::cashOut, true}},
        {QStringLiteral("/api/printer/z-report"),
         {{M::HTTP_GET, M::HTTP_POST}, "Печатаю z-отчет", false, &CRMHandler::zReport, true}},
        {QStringLiteral("/api/printer/x-report"),
         {{M::HTTP_GET, M::HTTP_POST}, "Печатаю x-отчет", false, &CRMHandler::xReport, true}},
        {QStringLiteral("/api/printer/sale"), {{M::HTTP_POST}, "Выполняю продажу (приход)", false, &CRMHandler::sale, true}},
        {QStringLiteral("/api/printer/refund"), {{M::HTTP_POST}, "Выполняю возврат", false, &CRMHandler::refund, true}},
        {QStringLiteral("/api/printer/paycard"),
         {{M::HTTP_POST}, "Выполняю печать чека для банковской карты", false, &CRMHandler::paycard, true}},
        {QStringLiteral("/api/printer/correction"),
         {{M::HTTP_POST}, "Выполняю печать чека коррекции", false, &CRMHandler::correction, true}},
        {QStringLiteral("/api/printer/nonfiscal"),
         {{M::HTTP_POST}, "Выполняю печать нефискального документа.", false, &CRMHandler::nonFiscal, true}},
    };
    return table;
}

bool CRMHandler::canHandle(HttpRequest *request)
{
    static const QRegularExpression prefix(QRegularExpression::anchoredPattern(QStringLiteral("/api/printer/.*")));
    if (!prefix.match(request->path()).hasMatch())
        return false;
    qDebug().noquote() << "HTTP-запрос должен быть передан обработчику ККМ";
    return true;
}

bool CRMHandler::isGuarded(const HttpRequest &request) const
{
    return request.path() != QLatin1String("/api/printer/status");
}

void CRMHandler::handle(HttpRequest *request, HttpResponse *response)
{
    qDebug().noquote() << "Обработка запроса ККМ";
    setDeviceHeaders(response);
    if (request->method() == HttpMethods::HTTP_OPTIONS) {
        qInfo().noquote() << "Тип HTTP запроса - OPTIONS. Пропускаю запрос.";
        // The preflight is answered: no content, the CORS headers above.
        response->setStatus(204);
        return;
    }
    if (!m_crm || !m_worker) {
        CrmResult r = defaultResult();
        r.error = 100;
        r.description = QStringLiteral("Соединение с ККТ не настроено.");
        qWarning().noquote() << r.toLogString();
        reply(response, r);
        return;
    }
    if (request->path() == QLatin1String("/api/printer/checkMarkedGoods") && request->method() == HttpMethods::HTTP_POST) {
        checkMarkedGoods(request->body(), response);
        return;
    }
    const auto it = commands().constFind(request->path());
    const CommandInfo *command =
        it == commands().constEnd() || !it->methods.contains(request->method()) ? nullptr : &it.value();
    // Everything the command needs is copied now: the request object goes
    // with its connection if the client leaves while the register works.
    const QString url = request->url().toString();
    const QByteArray body = request->body();
    // Keys are kept in sys.db; a handler without it (a bare test set-up) prints every time.
    const QString key = command && command->printing && m_databases.sys ? requestKey(*request) : QString();
    if (key.size() > 200) {
        reply(response, failure(400, QStringLiteral("Неверный ключ запроса."),
                                QStringLiteral("Ключ запроса длиннее 200 символов")));
        return;
    }
    const bool offline = !isOnline();
    Keyed keyed;
    if (!key.isEmpty()) {
        keyed = {key, request->path(), QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()};
        // A repeat of a finished request is answered at once, without the
        // register.
        if (const std::optional<Answer> earlier = recorded(keyed, offline)) {
            reply(response, *earlier);
            return;
        }
    }
    response->defer();
    const QPointer<HttpResponse> guard(response);
    m_worker->submit<Answer>(
        response,
        [this, command, url, body, keyed, offline] {
            return keyed.key.isEmpty() ? answerFor(execute(command, url, body), offline)
                                       : executeKeyed(command, url, body, keyed, offline);
        },
        [this, guard](const Answer &answer) {
            reply(guard, answer);
            guard->complete();
        },
        [this, guard] {
            reply(guard, busy());
            guard->complete();
        });
}

CrmResult CRMHandler::execute(const CommandInfo *command, const QString &url, const QByteArray &body)
{
    if (!m_crm->isConnected())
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
    return (this->*command->run)(body);
}

CRMHandler::Answer CRMHandler::answerFor(const CrmResult &result, bool offline)
{
    QJsonObject body = result.toJson().object();
    body.insert(QStringLiteral("is_offline"), offline);
    Answer answer;
    answer.body = QJsonDocument(body).toJson(QJsonDocument::Indented);
    answer.status = result.error == 0 ? 200 : (result.error == 400 ? 400 : 500);
    return answer;
}

void CRMHandler::reply(HttpResponse *response, const Answer &answer) const
{
    qDebug().noquote() << "Ответ ККТ: " << QString::fromUtf8(answer.body);
    response->setStatus(answer.status);
    response->setBody(answer.body);
    if (answer.replayed)
        response->setHeader(QStringLiteral("Idempotent-Replayed"), QStringLiteral("true"));
}

QString CRMHandler::requestKey(const HttpRequest &request)
{
    const QString header = request.header(QStringLiteral("Idempotency-Key")).trimmed();
    if (!header.isEmpty())
        return header;
    const QJsonValue id = QJsonDocument::fromJson(request.body()).object().value(QStringLiteral("request_id"));
    return id.isString() ? id.toString().trimmed() : QString();
}

int CRMHandler::purgeOldKeys(ThreadDb *sysDb, const QDateTime &now)
{
    return PrinterRequestsTable(sysDb).purgeBefore(now.addDays(-KeptKeyDays).toSecsSinceEpoch(),
                                                   QStringLiteral("CRMHandler::purgeOldKeys"));
}

std::optional<CRMHandler::Answer> CRMHandler::recorded(const Keyed &keyed, bool offline)
{
    PrinterRequest earlier;
    if (PrinterRequestsTable(m_databases.sys).find(keyed.key, QStringLiteral("CRMHandler::keyedRepeat"), &earlier)
        != ThreadDb::Found::Row)
        return std::nullopt;
    if (earlier.path != keyed.path || earlier.bodyHash != keyed.bodyHash) {
        // The same key for another document: its answer is not this one's,
        // and printing would break the promise the key makes. Refused.
        const CrmResult r = failure(409, QStringLiteral("Ключ запроса уже использован."),
                                    QStringLiteral("Ключ запроса уже использован для другого документа: %1").arg(earlier.path));
        Answer answer = answerFor(r, offline);
        answer.status = 409;
        return answer;
    }
    qInfo().noquote() << "Повтор запроса к ККМ с ключом длиной" << keyed.key.size()
                      << "- отдаю записанный ответ без печати";
    return Answer{earlier.status, earlier.reply, true};
}

CRMHandler::Answer CRMHandler::executeKeyed(const CommandInfo *command, const QString &url, const QByteArray &body,
                                            const Keyed &keyed, bool offline)
{
    // The first of two requests with this key may have ended while this one
    // waited its turn: its answer is this one's.
    if (const std::optional<Answer> earlier = recorded(keyed, offline))
        return *earlier;
    const CrmResult result = execute(command, url, body);
    const Answer answer = answerFor(result, offline);
    // A document that did not print is not done: a repeat prints it.
    if (result.ok()) {
        PrinterRequest done{keyed.key, keyed.path, keyed.bodyHash, QDateTime::currentSecsSinceEpoch(), answer.status,
                            answer.body};
        if (!PrinterRequestsTable(m_databases.sys).record(done, QStringLiteral("CRMHandler::keyedRecord")))
            qCritical().noquote() << "Не удалось записать ответ ККМ по ключу запроса: повтор запроса напечатает документ снова";
    }
    return answer;
}

CrmResult CRMHandler::status(const QByteArray &)
{
    QJsonObject status;
    status.insert(QStringLiteral("error"), 0);
    status.insert(QStringLiteral("driver"), m_crm->driverName());
    status.insert(QStringLiteral("54fz"), m_crm->is54fz());
    const UnsentOfdInfo unsent = m_crm->unsentOfdDocuments(QString());
    QJsonObject notPushed{{QStringLiteral("count"), unsent.count}};
    if (unsent.count > 0)
        notPushed.insert(QStringLiteral("first_doc_date"), unsent.firstDate.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    else if (unsent.count < 0)
        qWarning().noquote() << "Ошибка получения количества неотправленных чеков в ОФД" << unsent.count;
    status.insert(QStringLiteral("not_push_ofd_doc"), notPushed);
    status.insert(QStringLiteral("day_opened"), m_crm->isDayOpened());
    status.insert(QStringLiteral("shift_exceed_24h"), m_crm->shiftExceed24h());
    status.insert(QStringLiteral("rec"), QStringLiteral("normal"));
    status.insert(QStringLiteral("item_post_pre_line"), m_crm->itemPostPreLine());
    status.insert(QStringLiteral("document_lines"), QJsonObject{{QStringLiteral("header"), m_crm->headerLines()},
                                                               {QStringLiteral("trailer"), m_crm->trailerLines()}});
    status.insert(QStringLiteral("line_length"), m_crm->lineLength());
    status.insert(QStringLiteral("item_max_length"), m_crm->itemMaxLength());
    status.insert(QStringLiteral("description_length"), m_crm->itemMaxLength());
    status.insert(QStringLiteral("message_max_length"), m_crm->messageMaxLength());
    status.insert(QStringLiteral("quantity_decimal_places"), m_crm->quantityDecimalPlaces());
    status.insert(QStringLiteral("additional"), QJsonObject::fromVariantMap(m_crm->additionalInfo()));
    status.insert(QStringLiteral("ccm_info"), m_crm->ccmInfo());
    status.insert(QStringLiteral("force_slip_print"), true);
    CrmResult result;
    result.document = QJsonDocument(status);
    return result;
}

CrmResult CRMHandler::setOptions(const QByteArray &body)
{
    const QString message = QStringLiteral("Ошибка установки клише");
    if (m_crm->isDayOpened())
        return failure(400, message, QStringLiteral("Попытка установить настройки ККТ при открытой смене"));
    const QJsonDocument doc = QJsonDocument::fromJson(body);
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
    return m_crm->setOptions(cliche("header"), cliche("trailer"));
}

CrmResult CRMHandler::setCrmOptions(const QByteArray &raw)
{
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    if (!doc.isObject()) {
        // Nothing is changed by a request that says nothing readable.
        return failure(400, QStringLiteral("Ошибка установки настроек ККТ"), QStringLiteral("Неправильно сформирован запрос"));
    }
    const QJsonObject body = doc.object();
    CRMSettings *settings = Settings::global()->crm();
    const QJsonValue name = body.value(QStringLiteral("operator_name"));
    const QJsonValue encashment = body.value(QStringLiteral("auto_encashment"));
    settings->setOperatorName(name.isString() ? name.toString() : QString());
    settings->setAutoEncashment(encashment.isBool() && encashment.toBool());
    settings->save();
    CrmResult result = m_crm->setCrmOptions();
    if (!result.ok() && result.message.isEmpty())
        result.message = QStringLiteral("Ошибка установки настроек ККТ");
    return result;
}

CrmResult CRMHandler::purchase(const QByteArray &body)
{
    qDebug().noquote() << bodyForLog(body, 4000);
    return failure(500, QStringLiteral("Ошибка печати чека покупки"), QStringLiteral("Не реализовано."));
}

CrmResult CRMHandler::services(const QByteArray &)
{
    return failure(400, QStringLiteral("Ошибка печати на ККТ."), QStringLiteral("Не реализовано."));
}

CrmResult CRMHandler::egaisSlipTest(const QByteArray &)
{
    int qrError = 0;
    CrmResult result = m_crm->egaisSlip({QStringLiteral("Проверка печати QR-кода"), QStringLiteral("Ниже должен быть QR-код:")},
                                        m_egaisTestUrl, QStringLiteral("0123456789ABCDEF"), &qrError);
    if (!result.ok() && result.message.isEmpty())
        result.message = QStringLiteral("Ошибка печати слип-чека ЕГАИС");
    return result;
}

CrmResult CRMHandler::cashIn(const QByteArray &body)
{
    return cash(body, true);
}

CrmResult CRMHandler::cashOut(const QByteArray &body)
{
    return cash(body, false);
}

CrmResult CRMHandler::cash(const QByteArray &raw, bool in)
{
    const QString message = in ? QStringLiteral("Ошибка печати чека внесения") : QStringLiteral("Ошибка печати чека изъятия");
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("amount")).isDouble())
        return failure(400, message, QStringLiteral("Неправильно сформирован запрос."));
    const QJsonObject body = doc.object();
    QString operatorValue;
    const QString email = body.value(QStringLiteral("operator_email")).toString();
    if (!email.isEmpty()) {
        if (m_operators.contains(email))
            operatorValue = m_operators.value(email);
        else
            qWarning().noquote() << "Оператор" << email << "не найден";
    }
    int amount = 0;
    CrmResult refusal;
    if (!ReceiptRequests::amountOf(body.value(QStringLiteral("amount")), "amount", message, &amount, &refusal))
        return refusal;
    return in ? m_crm->cashIn(amount, operatorValue) : m_crm->cashOut(amount, operatorValue);
}

CrmResult CRMHandler::xReport(const QByteArray &)
{
    return m_crm->xReport(QString());
}

CrmResult CRMHandler::zReport(const QByteArray &)
{
    if (m_crm->isDayOpened())
        return m_crm->zReport(QString());
    CrmResult result;
    result.message = QStringLiteral("Ошибка печати Z-отчета");
    result.description = QStringLiteral("Попытка снять Z-отчёт при закрытой смене");
    qWarning().noquote() << result.toLogString();
    return result;
}

CrmResult CRMHandler::sale(const QByteArray &body)
{
    qDebug().noquote() << bodyForLog(body, 8000);
    return ReceiptRequests(m_crm, m_databases, m_operators).sale(body);
}

CrmResult CRMHandler::refund(const QByteArray &body)
{
    return ReceiptRequests(m_crm, m_databases, m_operators).refund(body);
}

CrmResult CRMHandler::paycard(const QByteArray &body)
{
    return ReceiptRequests(m_crm, m_databases, m_operators).paycard(body);
}

CrmResult CRMHandler::correction(const QByteArray &body)
{
    return ReceiptRequests(m_crm, m_databases, m_operators).correction(body);
}

CrmResult CRMHandler::nonFiscal(const QByteArray &body)
{
    return ReceiptRequests(m_crm, m_databases, m_operators).nonFiscal(body);
}

void CRMHandler::checkMarkedGoods(const QByteArray &body, HttpResponse *response)
{
    qDebug().noquote() << "Проверка КМ.";
    qDebug().noquote() << "Данные: " + bodyForLog(body, 2000);
    const MarkingCheckItem item = MarkingCheck::parseItem(body);
    const QString code = QString::fromLatin1(item.markingCode);
    qDebug().noquote() << "Маркированный товар: " << "Group: " << item.markingGroup << "MC: " << code;
    qDebug().noquote() << "Группы РР: " << MarkingCheck::permitGroups();
    response->defer();
    const QPointer<HttpResponse> guard(response);
    auto answer = [this, guard](const CrmResult &result) {
        if (!guard)
            return;
        reply(guard, result);
        guard->complete();
    };
    if (MarkingCheck::permitGroups().contains(item.markingGroup)) {
        qDebug().noquote() << "Проверка КМ в ЧЗ.";
        qDebug().noquote() << "КМ: " + code;
        qDebug().noquote() << "КИ: " + item.cis;
        // Like every command, the check begins by asking whether the
        // register is there: a code checked for a sale that cannot print is
        // a request to the operator for nothing. The operator and the local
        // module then answer later; the till goes on.
        m_worker->submit<bool>(
            response, [this] { return m_crm->isConnected(); },
            [this, item, guard, answer](const bool &connected) {
                if (!guard)
                    return;
                if (!connected) {
                    answer(notConnected());
                    return;
                }
                MarkingCheck::checkOnline(item, m_lmchz, guard, answer);
            },
            [answer] { answer(busy()); });
        return;
    }
    qDebug().noquote() << "Проверка КМ через ОИСМ.";
    m_worker->submit<CrmResult>(
        response,
        [this, item] { return m_crm->isConnected() ? m_crm->checkMarkingCode(item) : notConnected(); },
        answer, [answer] { answer(busy()); });
}
