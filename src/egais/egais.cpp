#include "egais.h"

#include "backend/backendrequest.h"
#include "settings/settings.h"

#include <QDebug>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QTimer>

namespace {
// Neither the backend nor the UTM is ours: a reply bigger than any document
// EGAIS exchanges is treated as a broken one rather than parsed and logged.
constexpr qsizetype MaxReplyBytes = 32 * 1024 * 1024;
// What of a reply goes into the log: enough to read an error document.
constexpr qsizetype MaxLoggedBytes = 64 * 1024;

// Used both in the body and in the Content-Type header; the two must match or the receiver cannot
// find the part.
const QByteArray Boundary = QByteArrayLiteral("------------------------9b4cade204ba50fa");

QString errorText(const BackendReply &reply)
{
    // A call we gave up on has no network error of its own; say so instead
    // of "NoError".
    const QString name = reply.timedOut ? QStringLiteral("TimeoutError") : reply.errorName();
    return name + QStringLiteral(", status code: ") + QString::number(reply.status);
}

QString logged(const QByteArray &body)
{
    // Cut by bytes before decoding, so a multi-byte character on the limit may end as a
    // replacement mark. Only the log is shortened, not the reply itself.
    return QString::fromUtf8(body.left(MaxLoggedBytes));
}

// Wraps the XML as the single file part of a form. The empty line ends the part's headers, the
// line break before the closing boundary belongs to the boundary and not to the XML, and the
// trailing "--" marks the end of the form.
QByteArray multipartBody(const QByteArray &xml)
{
    QByteArray body;
    body += "--" + Boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"xml_file\"; filename=\"egais.xml\"\r\n";
    body += "Content-Type: application/xml\r\n\r\n";
    body += xml;
    body += "\r\n--" + Boundary + "--";
    return body;
}
} // namespace

EgaisConfig EgaisConfig::fromSettings(const Settings &settings)
{
    EgaisConfig config;
    config.backendUrl = settings.appServer()->backendUrl();
    config.tls = settings.appServer()->sslConfiguration();
    // A bound of zero or less would mean no bound at all.
    config.utmTimeoutMs = qMax(1, settings.egais()->utmTimeout());
    config.backendPollTimeoutMs = qMax(1, settings.egais()->backendPollTimeout());
    return config;
}

Egais::Egais(const EgaisConfig &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
{
}

void Egais::setLogin(const QString &login)
{
    qDebug().noquote() << "Set egais login:" << login;
    // Read by loginStep() when it builds the credentials, so a change takes effect at the next
    // login and leaves a running session alone.
    m_config.login = login;
}

void Egais::setPassword(const QString &password)
{
    // The length alone is logged, never the password itself.
    qDebug().noquote() << "Set egais password:" << "length" << password.size();
    m_config.password = password;
}

void Egais::start()
{
    qDebug().noquote() << "Запускается цикл для ЕГАИС";
    // Must not be called again while the loop runs: a second loop would share m_session,
    // m_commands and m_nextCommand with the first.
    after(0, [this] { loginStep(); });
}

void Egais::after(int ms, std::function<void()> next)
{
    // The timer is a child of this object: it goes when the thread ends.
    QTimer::singleShot(ms, this, std::move(next));
}

void Egais::call(const QByteArray &verb, const QUrl &url, const QByteArray &body, bool backend, int timeoutMs,
                 const QList<QPair<QByteArray, QByteArray>> &headers, std::function<void(const BackendReply &)> done)
{
    // The URLs come whole from the backend (events, answers, XML) or from a
    // command (the UTM), so the client's base is the URL itself.
    const BackendClient client =
        BackendClient::forUrl(url, backend ? m_config.tls : QSslConfiguration::defaultConfiguration());
    BackendRequest request = BackendRequest::toUrl(verb, url, timeoutMs);
    request.body = body;
    request.jsonBody = backend;
    request.session = backend ? m_session : QString();
    request.headers = headers;
    client.start(request, this, [done = std::move(done)](const BackendReply &reply) {
        if (reply.body.size() > MaxReplyBytes) {
            BackendReply broken = reply;
            broken.body.clear();
            broken.error = QNetworkReply::ProtocolFailure;
            done(broken);
            return;
        }
        done(reply);
    });
}

void Egais::loginStep()
{
    qDebug().noquote() << "Необходима авторизация";
    qDebug().noquote() << "Авторизация на сервере";
    const QJsonObject credentials{{"login", m_config.login}, {"password", m_config.password}};
    // Only the path of the configured address is replaced; scheme, host and port stay as they are.
    QUrl url = m_config.backendUrl;
    url.setPath(QStringLiteral("/webapi/login.php"));
    // The login carries no session: the one we may hold is what failed.
    m_session.clear();
    call("POST", url, QJsonDocument(credentials).toJson(QJsonDocument::Compact), true,
         m_config.backendPollTimeoutMs, {}, [this](const BackendReply &reply) { loginReplied(reply); });
}

void Egais::loginReplied(const BackendReply &reply)
{
    qDebug().noquote() << "Ответ авторизации (Egais): " + errorText(reply);
    if (!reply.ok()) {
        // Refused credentials are signalled separately but retried like any other failure, since
        // they may be changed by setLogin() and setPassword() in the meantime.
        if (reply.error == QNetworkReply::AuthenticationRequiredError)
            emit authError();
        qCritical().noquote() << "Ошибка авторизации";
        emit loginFinished(false);
        // There is no limit on attempts; the next one comes after loginRetryMs, 80 seconds by
        // default.
        after(m_config.loginRetryMs, [this] { loginStep(); });
        return;
    }
    const QJsonObject answer = reply.jsonObject();
    qDebug().noquote() << "Ответ от сервера: " + logged(reply.body);
    const QJsonObject urls = answer.value("urls").toObject();
    QString events = urls.value("egais_events").toString();
    QString answers = urls.value("egais_events_from_egais").toString();
    QString shortId = m_config.clientId;
    // The events address takes the client id without its "id" letters, the answers address takes
    // it whole: "id15" gives "15" in the first and "id15" in the second.
    shortId.remove(QStringLiteral("id"));
    // The placeholders are {***}, {**} and {*} in percent-encoded form. The closing %7D keeps the
    // shorter ones from matching inside a longer one, so the order of replacement is free. With
    // client "id15" and pos 7, ".../%7B%2A%2A%2A%7D/%7B%2A%2A%7D" becomes ".../15/7".
    events.replace(QStringLiteral("%7B%2A%2A%2A%7D"), shortId);
    events.replace(QStringLiteral("%7B%2A%2A%7D"), QString::number(m_config.posId));
    answers.replace(QStringLiteral("%7B%2A%7D"), m_config.clientId);
    m_eventsUrl = QUrl(events);
    m_answersUrl = QUrl(answers);
    m_session = BackendClient::sessionFromSetCookie(reply.headerValues("Set-Cookie"));
    qDebug().noquote() << "Успешная авторизация";
    qDebug().noquote() << "Egais events URL: " + m_eventsUrl.toString();
    qDebug().noquote() << "Egais events from egais URL: " + m_answersUrl.toString();
    qDebug().noquote() << "Авторизация пройдена успешно";
    // Read by the timer in finishCycle(): while it is true the next cycle polls straight away,
    // otherwise it logs in again.
    m_authorized = true;
    emit loginFinished(true);
    after(0, [this] { pollStep(); });
}

// The backend may hold this request open until it has a command, so backendPollTimeoutMs has to
// outlast the server's own waiting time, or quiet periods end as failures instead of NoCommand.
void Egais::pollStep()
{
    qDebug().noquote() << "Жду запросы от Quillbox";
    qDebug().noquote() << "Отправляю запрос к Quillbox для получения комманд УТМ" << m_eventsUrl.toString();
    call("GET", m_eventsUrl, {}, true, m_config.backendPollTimeoutMs, {},
         [this](const BackendReply &reply) { pollReplied(reply); });
}

void Egais::pollReplied(const BackendReply &reply)
{
    qDebug().noquote() << "Ответ от Quillbox получен. Error: " + errorText(reply);
    if (!reply.ok()) {
        // Qt reports 504 as UnknownServerError. It is the normal end of a poll without commands,
        // so it costs neither the session nor a pause; other transport failures lead to a new
        // login.
        if (reply.error == QNetworkReply::UnknownServerError && reply.status == 504) {
            qDebug().noquote() << "Tmeout получения команды для ЕГАИС";
            finishCycle(NoCommand);
        } else {
            finishCycle(Failed);
        }
        return;
    }
    bool isObject = false;
    const QJsonObject answer = reply.jsonObject(&isObject);
    qDebug().noquote() << logged(reply.body);
    if (!isObject) {
        qCritical().noquote() << "Комманда для ЕГАИС должна быть в формате JSON";
        finishCycle(Failed);
        return;
    }
    const QJsonValue error = answer.value("error");
    // A lost session comes in a reply that succeeded at HTTP level, so it has to be read from the
    // body. A missing or non-integer code becomes -1 and does not match; an error object with
    // another code goes on to the data check.
    if (error.isObject() && error.toObject().value("code").toInt(-1) == 10) {
        qWarning().noquote() << "Пользователь не авторизирован";
        finishCycle(Unauthorized);
        return;
    }
    // An empty array is accepted: nextCommand() then finds nothing to run and ends the cycle as
    // Done.
    if (!answer.value("data").isArray()) {
        qWarning().noquote() << "Комманда для ЕГАИС должна содержать данные";
        finishCycle(Failed);
        return;
    }
    m_commands = answer.value("data").toArray();
    m_nextCommand = 0;
    nextCommand();
}

void Egais::nextCommand()
{
    // Commands for other points of sale are passed over here in one go; only
    // a command of ours leaves this function, through its reply.
    while (m_nextCommand < m_commands.size()) {
        // The index moves on before the command runs, so when the reply arrives m_nextCommand
        // already points at the following element.
        const QJsonValue element = m_commands.at(m_nextCommand++);
        if (!element.isObject()) {
            finishCycle(Failed);
            return;
        }
        const QJsonObject object = element.toObject();
        const QJsonValue posId = object.value("command").toObject().value("pos_id");
        // The id must be a JSON number: a missing one or the string "7" is passed over, not
        // treated as a failure. Every qint32 is exact as a double, so the comparison loses
        // nothing.
        if (!posId.isDouble() || posId.toDouble() != double(m_config.posId)) {
            qDebug().noquote() << "Пропускаю комманду ЕГАИС из-за несоответсвия pos id";
            continue;
        }
        runCommand(object, [this](int code) {
            // The first failure ends the cycle, and finishCycle() drops the commands still
            // waiting. With pos ids 7, 8, 7 and ours being 7, the first runs, the gap passes, the
            // second is skipped, the third runs and the cycle ends as Done.
            if (code != Done) {
                finishCycle(code);
                return;
            }
            if (m_nextCommand < m_commands.size())
                after(m_config.commandGapMs, [this] { nextCommand(); });
            else
                finishCycle(Done);
        });
        return;
    }
    finishCycle(Done);
}

void Egais::runCommand(const QJsonObject &element, Step done)
{
    const QJsonValue commandValue = element.value("command");
    const QJsonObject command = commandValue.toObject();
    // Address and method are checked before anything is downloaded or sent, so an incomplete
    // command never reaches the UTM.
    if (!commandValue.isObject() || !command.value("url").isString()) {
        qWarning().noquote() << "Не найдена комманда УТМ";
        done(Failed);
        return;
    }
    if (!command.value("method").isString()) {
        qWarning().noquote() << "Не найден HTTP метод для УТМ";
        done(Failed);
        return;
    }
    qDebug().noquote() << "Отправляю запрос в УТМ " + command.value("url").toString();
    const QJsonValue xmlUrl = element.value("xml").toObject().value("url");
    if (!xmlUrl.isString()) {
        // The empty braces make a null QByteArray, which sendToUtm() takes as "no XML".
        sendToUtm(command, {}, std::move(done));
        return;
    }
    qDebug().noquote() << "Запрос в УТМ методом POST с XML файлом";
    const QUrl url(xmlUrl.toString());
    qDebug().noquote() << "Получаю XML для УТМ" << url.toString();
    // The XML comes from the backend, hence the session and the backend's TLS and timeout.
    call("GET", url, {}, true, m_config.backendPollTimeoutMs, {},
         [this, command, done = std::move(done)](const BackendReply &reply) {
             qDebug().noquote() << "XML для УТМ получен. Error: " + errorText(reply);
             if (!reply.ok()) {
                 qWarning().noquote() << "Ошибка получения XML для УТМ";
                 done(Failed);
                 return;
             }
             qDebug().noquote() << "XML для УТМ получен";
             sendToUtm(command, reply.body, std::move(done));
         });
}

void Egais::sendToUtm(const QJsonObject &command, const QByteArray &xml, Step done)
{
    const QUrl url(command.value("url").toString());
    const QString method = command.value("method").toString();
    QByteArray verb = "GET";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Null, not empty, is the test: an empty but non-null XML would still be sent as a form. With
    // XML the verb is POST whatever the command's method says.
    if (!xml.isNull()) {
        verb = "POST";
        body = multipartBody(xml);
        headers = {{"Content-Type", "multipart/form-data; boundary=" + Boundary},
                   {"Content-Length", QByteArray::number(body.size())},
                   {"Expect", "100-continue"},
                   {"Accept-Encoding", "identity"}};
    } else if (method.compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0) {
        qDebug().noquote() << "Запрос в УТМ методом POST";
        verb = "POST";
    } else if (method.compare(QLatin1String("DELETE"), Qt::CaseInsensitive) == 0) {
        qDebug().noquote() << "Запрос в УТМ методом DELETE";
        verb = "DELETE";
    } else {
        // Anything other than POST or DELETE, in either case of letters, goes out as GET.
        qDebug().noquote() << "Запрос в УТМ методом GET";
    }
    call(verb, url, body, false, m_config.utmTimeoutMs, headers,
         [this, command, done = std::move(done)](const BackendReply &reply) {
             qDebug().noquote() << "Получен ответ от УТМ. Error: " + errorText(reply);
             if (reply.ok()) {
                 qDebug().noquote() << logged(reply.body);
             } else if (!reply.timedOut && reply.error == QNetworkReply::InternalServerError && reply.status == 500) {
                 // The UTM is there and answered with an EGAIS error: the
                 // backend needs that document as much as a good one.
                 qWarning().noquote() << "Ошибка ЕГАИС";
                 qDebug().noquote() << logged(reply.body);
             } else {
                 qWarning().noquote() << "Ошибка связи с ЕГАИС";
                 emit utmConnectionError();
                 // Nothing is posted to the backend in this case; the cycle ends and the login is
                 // kept.
                 done(UtmDown);
                 return;
             }
             // Also emitted after an EGAIS error document, because the signal is about the
             // connection and not about the outcome of the command.
             emit utmConnectionSuccess();
             postAnswer(command, reply.body, std::move(done));
         });
}

void Egais::postAnswer(const QJsonObject &command, const QByteArray &utmBody, Step done)
{
    // The command is sent back whole beside the reply, as {"command": {...}, "answer": {"data":
    // "..."}}; the UTM's document travels as a JSON string, not as nested JSON.
    const QJsonObject answer{{"command", command}, {"answer", QJsonObject{{"data", QString::fromUtf8(utmBody)}}}};
    const QByteArray body = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    qDebug().noquote() << "Отправляю ответ от УТМ на сервер Quillbox " + m_answersUrl.toString() << logged(body);
    call("POST", m_answersUrl, body, true, m_config.backendPollTimeoutMs, {},
         [done = std::move(done)](const BackendReply &reply) {
             qDebug().noquote() << "Ответ от УТМ отправлен. Error: " + errorText(reply);
             if (!reply.ok()) {
                 qWarning().noquote() << "Ошибка отправки ответа от УТМ, ответ от сервера: " + logged(reply.body);
                 done(Failed);
                 return;
             }
             // HTTP success is not enough: "result" must be exactly "ok". A body that is not JSON
             // or lacks the field yields an empty string and fails too.
             if (reply.jsonObject().value("result").toString() != QLatin1String("ok")) {
                 qWarning().noquote() << "Ошибка отправки ответа от УТМ";
                 done(Failed);
                 return;
             }
             qDebug().noquote() << "Ответ от УТМ успешно отправлен";
             done(Done);
         });
}

void Egais::finishCycle(int code)
{
    // Cleared for every outcome, so commands left after a failure are not run from this copy in a
    // later cycle.
    m_commands = QJsonArray();
    m_nextCommand = 0;
    int pause = 0;
    switch (code) {
    case Done:
        qDebug().noquote() << "Запрос успешно обработан";
        m_errorCount = 0;
        break;
    case NoCommand:
        qDebug().noquote() << "Timeout получения команды от Quillbox";
        m_errorCount = 0;
        break;
    case UtmDown:
        // The session is still good: only the UTM is away.
        qCritical().noquote() << "Ошибка обработки запроса ЕГАИС в УТМ";
        emit utmError();
        pause = m_config.errorPauseMs;
        break;
    default:
        qCritical().noquote() << "Ошибка обработки запроса ЕГАИС";
        // Failed and Unauthorized both land here. The count goes to the log alone and does not
        // lengthen the pause; two failures in a row give 2, and the next Done or NoCommand sets it
        // back to 0.
        ++m_errorCount;
        m_authorized = false;
        qDebug().noquote() << "Количество повторных ошибок: " + QString::number(m_errorCount);
        pause = m_config.errorPauseMs;
        break;
    }
    emit cycleFinished(code);
    // m_authorized is read when the timer fires, not now. Even a pause of zero goes through the
    // event loop, which unwinds the stack between cycles.
    after(pause, [this] {
        if (m_authorized)
            pollStep();
        else
            loginStep();
    });
}
