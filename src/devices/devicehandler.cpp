#include "devicehandler.h"

#include "deviceworker.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/devicerequests.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {
// What identifies a keyed request: its device, its key, its command and its
// body's hash.
struct Keyed
{
    QString scope;
    QString key;
    QString path;
    QByteArray bodyHash;
};

// The recorded answer of a key, if any: a conflict (409) when the key was
// used for another command or another body. Nothing when the databases are
// gone (the agent is closing).
std::optional<DeviceAnswer> recorded(const Keyed &keyed, const SharedDatabases &databases,
                                     const DeviceHandler::Refusal &refuse, const QString &replayLog)
{
    DeviceRequest earlier;
    ThreadDb::Found found = ThreadDb::Found::None;
    databases->with([&](const DatabaseSet &set) {
        found = DeviceRequestsTable(set.sys).find(keyed.scope, keyed.key, QStringLiteral("DeviceHandler::keyedRepeat"),
                                                  &earlier);
    });
    if (found != ThreadDb::Found::Row)
        return std::nullopt;
    if (earlier.path != keyed.path || earlier.bodyHash != keyed.bodyHash) {
        // The same key for another document: its answer is not this one's,
        // and running the command would break the promise the key makes.
        // Refused.
        DeviceAnswer answer =
            refuse({409, QStringLiteral("Ключ запроса уже использован."),
                    QStringLiteral("Ключ запроса уже использован для другого документа: %1").arg(earlier.path)});
        answer.status = 409;
        return answer;
    }
    qInfo().noquote() << replayLog.arg(keyed.key.size());
    return DeviceAnswer{earlier.status, earlier.reply, true};
}
} // namespace

DeviceHandler::DeviceHandler(Family family, QList<Command> commands, DeviceWorker *worker, SharedDatabases databases,
                             QObject *parent)
    : AbstractHttpHandler(routesOf(family, commands), parent)
    , m_family(std::move(family))
    , m_commands(std::move(commands))
    , m_worker(worker)
    , m_databases(std::move(databases))
{
    if (m_databases)
        m_databases->with([this](const DatabaseSet &set) { m_keysKept = set.sys != nullptr; });
}

QList<Route> DeviceHandler::routesOf(const Family &family, const QList<Command> &commands)
{
    static const QString special = QStringLiteral("\\^$.|?*+()[]{}");
    QList<Route> routes;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        const Command &command = commands.at(i);
        QString pattern;
        for (const QChar c : command.path) {
            if (special.contains(c))
                pattern += QLatin1Char('\\');
            pattern += c;
        }
        if (command.prefix)
            pattern += QStringLiteral(".*");
        routes.append({-1, pattern, family.commandClaimLogs.value(command.id, family.claimLog),
                       command.guarded ? Route::Guarded : Route::Open, Route::Always,
                       int(i)});
    }
    // A path the table does not know is guarded: it reaches the device too
    // (to say it is unknown).
    routes.append({-1, family.claims.pattern(), family.claimLog, Route::Guarded, Route::Always, -1});
    return routes;
}

const DeviceHandler::Command *DeviceHandler::commandFor(const HttpRequest &request) const
{
    const RouteMatch route = routeOf(request);
    if (!route.isValid() || route.id() < 0)
        return nullptr;
    const Command &command = m_commands.at(route.id());
    return command.methods.contains(request.method()) ? &command : nullptr;
}

bool DeviceHandler::answerHere(const Command *, HttpRequest *, HttpResponse *)
{
    return false;
}

DeviceHandler::Job DeviceHandler::jobFor(const Command *, const HttpRequest &)
{
    return [] { return DeviceAnswer{500, QByteArrayLiteral("{}")}; };
}

DeviceHandler::LaterJob DeviceHandler::laterJobFor(const Command *command, const HttpRequest &request)
{
    return [job = jobFor(command, request)](const Finish &finish) { finish(job()); };
}

void DeviceHandler::handle(HttpRequest *request, HttpResponse *response)
{
    if (!m_family.handleLog.isEmpty())
        qDebug().noquote() << m_family.handleLog;
    for (const auto &[name, value] : std::as_const(m_family.headers))
        response->setHeader(name, value);
    if (m_family.answersPreflight && request->method() == HttpMethods::HTTP_OPTIONS) {
        qInfo().noquote() << "Тип HTTP запроса - OPTIONS. Пропускаю запрос.";
        // The preflight is answered: no content, the CORS headers above.
        if (m_family.json)
            response->setJson(204, QByteArray());
        else
            response->setStatus(204);
        return;
    }
    const Command *command = commandFor(*request);
    if (answerHere(command, request, response))
        return;
    const Refusal refuse = refusals();
    if (!m_worker) {
        reply(response, refuse(m_family.notConfigured));
        return;
    }
    LaterJob job = laterJobFor(command, *request);
    const QString key = command && command->keyed && m_keysKept ? requestKey(*request) : QString();
    if (key.size() > MaxKeyLength) {
        reply(response, refuse({400, QStringLiteral("Неверный ключ запроса."),
                                QStringLiteral("Ключ запроса длиннее %1 символов").arg(MaxKeyLength)}));
        return;
    }
    if (!key.isEmpty()) {
        const Keyed keyed{m_family.scope, key, request->path(),
                          QCryptographicHash::hash(request->body(), QCryptographicHash::Sha256).toHex()};
        // A repeat of a finished request is answered at once, without the
        // device.
        if (const std::optional<DeviceAnswer> earlier = recorded(keyed, m_databases, refuse, m_family.replayLog)) {
            reply(response, *earlier);
            return;
        }
        // Two requests with one key queue behind each other in the device's
        // thread: the second finds the first one's answer when its turn
        // comes. A command that did not succeed is not done: a repeat runs
        // it again.
        job = [keyed, job = std::move(job), databases = m_databases, refuse, replayLog = m_family.replayLog,
               recordFailedLog = m_family.recordFailedLog](const Finish &finish) {
            if (const std::optional<DeviceAnswer> earlier = recorded(keyed, databases, refuse, replayLog)) {
                finish(*earlier);
                return;
            }
            job([=](const DeviceAnswer &answer) {
                if (answer.status == 200) {
                    const DeviceRequest done{keyed.scope, keyed.key, keyed.path, keyed.bodyHash,
                                             QDateTime::currentSecsSinceEpoch(), answer.status, answer.body};
                    bool stored = false;
                    databases->with([&](const DatabaseSet &set) {
                        stored = DeviceRequestsTable(set.sys).record(done, QStringLiteral("DeviceHandler::keyedRecord"));
                    });
                    if (!stored)
                        qCritical().noquote() << recordFailedLog;
                }
                finish(answer);
            });
        };
    }
    submit(response, std::move(job), refuse);
}

void DeviceHandler::submit(HttpResponse *response, LaterJob job, const Refusal &refuse)
{
    response->defer();
    const QPointer<HttpResponse> guard(response);
    const QString replyLog = m_family.replyLog;
    const bool json = m_family.json;
    const Failure busy = m_family.busy;
    // The answers run on this thread, only while the response is there;
    // neither touches the handler.
    m_worker->submitLater<DeviceAnswer>(
        response, std::move(job),
        [guard, replyLog, json](const DeviceAnswer &answer) {
            write(guard, answer, replyLog, json);
            guard->complete();
        },
        [guard, replyLog, json, refuse, busy] {
            write(guard, refuse(busy), replyLog, json);
            guard->complete();
        });
}

void DeviceHandler::write(HttpResponse *response, const DeviceAnswer &answer, const QString &replyLog, bool json)
{
    qDebug().noquote() << replyLog << QString::fromUtf8(answer.body);
    if (json) {
        response->setJson(answer.status, answer.body);
    } else {
        response->setStatus(answer.status);
        response->setBody(answer.body);
    }
    if (answer.replayed)
        response->setHeader(QStringLiteral("Idempotent-Replayed"), QStringLiteral("true"));
}

void DeviceHandler::reply(HttpResponse *response, const DeviceAnswer &answer) const
{
    write(response, answer, m_family.replyLog, m_family.json);
}

QString DeviceHandler::requestKey(const HttpRequest &request)
{
    const QString header = request.header(QStringLiteral("Idempotency-Key")).trimmed();
    if (!header.isEmpty())
        return header;
    const QJsonValue id = QJsonDocument::fromJson(request.body()).object().value(QStringLiteral("request_id"));
    return id.isString() ? id.toString().trimmed() : QString();
}

int DeviceHandler::purgeOldKeys(ThreadDb *sysDb, const QDateTime &now)
{
    return DeviceRequestsTable(sysDb).purgeBefore(now.addDays(-KeptKeyDays).toSecsSinceEpoch(),
                                                  QStringLiteral("DeviceHandler::purgeOldKeys"));
}
