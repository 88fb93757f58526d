/*
 * Checks marking codes before a sale and picks the host used for it. checkOnline tries the
 * operator first and falls back to the local module, and whichever source answers, the outcome
 * reaches the caller as one CrmResult through `done`. CdnDiscovery fills the setting checkOnline
 * reads its host from: it fetches the host list, times the hosts one after another and stores the
 * winner in finish. The two parts meet only in that setting, so an empty host there sends checks
 * straight to the module.
 */
#include "markingcheck.h"

#include "backend/backendrequest.h"
#include "lmchz.h"
#include "settings/settings.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <cmath>

namespace {
// Writes a JSON number as whole digits, without the exponent that default formatting of a double
// would give: 1700000000000 stays "1700000000000" instead of "1.7e+12". A missing or non-numeric
// value reads as 0, and a fraction is cut off.
QString integerText(const QJsonValue &value)
{
    const double d = value.toDouble();
    return std::isfinite(d) ? QString::number(qint64(d)) : QStringLiteral("0");
}

// The common start of the online results; callers overwrite the description and set the error as
// needed.
CrmResult onlineResult()
{
    CrmResult r;
    r.message = QStringLiteral("Онлайн-проверка КМ.");
    r.description = QStringLiteral("OK");
    return r;
}

// Logs a warning each time it is built, so call it only when the result is really going to be
// reported.
CrmResult moduleUnreachable()
{
    CrmResult r = onlineResult();
    r.error = 1100;
    r.description = QStringLiteral("ЛМ ЧЗ не подключен. Проверка КИ невозможна!");
    qWarning().noquote() << r.toLogString();
    return r;
}

QByteArray operatorToken()
{
    return Settings::global()->chz()->xApiKey().toLatin1();
}

// Goes through the static checkCis, so it needs no LMChZ object; the module's address comes from
// the settings.
void askModule(const MarkingCheckItem &item, QObject *context, std::function<void(const CrmResult &)> done)
{
    LMChZ::checkCis(item.cis, context, [done](const QJsonObject &reply, bool reached) {
        // A module that did not answer has not checked anything: that is no
        // success.
        done(reached ? MarkingCheck::fromModuleReply(reply) : moduleUnreachable());
    });
}
} // namespace

// Errors come at two levels. A non-zero top-level code describes the whole request and wins;
// otherwise the first entry of "codes" supplies the result, which is enough because checkOnline
// sends one code per request. For example, code 0 with a first errorCode of 5 gives error 5 and
// that entry's message.
CrmResult MarkingCheck::fromOperatorReply(const QByteArray &body)
{
    CrmResult r = onlineResult();
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    const int code = reply.value(QStringLiteral("code")).toInt();
    const QJsonObject first = reply.value(QStringLiteral("codes")).toArray().at(0).toObject();
    if (code != 0) {
        r.error = code;
        r.description = reply.value(QStringLiteral("description")).toString();
    } else {
        r.error = first.value(QStringLiteral("errorCode")).toInt();
        r.description = first.value(QStringLiteral("message")).toString();
    }
    // The raw body is kept whole, whichever level the error came from.
    r.doc_num = QString::fromUtf8(body);
    r.doc_num_ccm = integerText(reply.value(QStringLiteral("reqTimestamp")));
    r.doc_fpd = reply.value(QStringLiteral("reqId")).toString();
    return r;
}

// The module's error is read from the top level only; the reply is kept as compact JSON in
// doc_num, matching where fromOperatorReply puts its body.
CrmResult MarkingCheck::fromModuleReply(const QJsonObject &reply)
{
    CrmResult r;
    r.error = reply.value(QStringLiteral("code")).toInt();
    r.message = QStringLiteral("Проверка КИ через ЛМ ЧЗ");
    r.description = reply.value(QStringLiteral("description")).toString();
    r.doc_num = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    r.doc_num_ccm = integerText(reply.value(QStringLiteral("reqTimestamp")));
    r.doc_fpd = reply.value(QStringLiteral("reqId")).toString();
    return r;
}

// The missing-token case calls `done` before this function returns, while the other paths answer
// from a request's callback, so callers must be ready for both orders.
void MarkingCheck::checkOnline(const MarkingCheckItem &item, LMChZ *lm, QObject *context,
                               std::function<void(const CrmResult &)> done)
{
    const ChZSettings *chz = Settings::global()->chz();
    if (chz->xApiKey().isEmpty()) {
        qWarning().noquote() << "Онлайн проверка КМ невозможна! Не найден токен ЦРПТ!";
        CrmResult r = onlineResult();
        r.error = 1001;
        r.description = QStringLiteral("Онлайн проверка КМ невозможна! Не найден токен ЦРПТ");
        done(r);
        return;
    }
    const QString host = chz->cdnHost();
    if (host.isEmpty()) {
        qWarning().noquote() << "Онлайн проверка КМ невозможна! Не найден CDN-хост!";
        // No null test on `lm` here: the module is asked whether or not the caller passed an
        // object.
        askModule(item, context, done);
        return;
    }
    BackendRequest request;
    request.verb = QByteArrayLiteral("POST");
    request.path = QStringLiteral("/api/v4/true-api/codes/check");
    request.timeoutMs = OnlineTimeout;
    request.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
                       {QByteArrayLiteral("X-API-KEY"), operatorToken()}};
    // Latin-1 maps each byte of the code to one character, so none is lost to decoding; a control
    // byte such as 0x1D is then escaped by the JSON writer.
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("codes"),
                                              QJsonArray{QString::fromLatin1(item.markingCode)}}})
                       .toJson(QJsonDocument::Compact);
    qDebug().noquote() << "Ожидаю ответ...";
    // Only the fact that there was a module is captured, not the pointer, because the LMChZ object
    // may be gone when the reply arrives.
    const bool withModule = lm != nullptr;
    BackendClient(QUrl(host), QSslConfiguration::defaultConfiguration())
        .start(request, context, [item, withModule, context, done](const BackendReply &reply) {
            if (reply.timedOut || reply.error != QNetworkReply::NoError) {
                qWarning().noquote() << "Ошибка получения ответа от сервера!";
                if (withModule)
                    askModule(item, context, done);
                else
                    done(moduleUnreachable());
                return;
            }
            qInfo().noquote() << QStringLiteral("Ответ получен. Error code: %1, http status: %2")
                                     .arg(int(reply.error))
                                     .arg(reply.status);
            done(fromOperatorReply(reply.body));
        });
}

CRMHandler::OnlineCheck MarkingCheck::onlineCheck(LMChZ *lm)
{
    // The returned function may outlive the LMChZ object; QPointer then turns null and checkOnline
    // sees no module.
    return [lm = QPointer<LMChZ>(lm)](const MarkingCheckItem &item, QObject *asker,
                                       std::function<void(const CrmResult &)> done) {
        checkOnline(item, lm, asker, std::move(done));
    };
}

CdnDiscovery::CdnDiscovery(QObject *parent)
    : QObject(parent)
{
}

// Without a token, or while a search is running, it returns without emitting finished, and the
// stored host is left alone.
void CdnDiscovery::start()
{
    const QByteArray token = operatorToken();
    if (token.isEmpty()) {
        qDebug().noquote() << "Невозможно запросить CDN-хост. Отсутствует токен ЦРПТ.";
        return;
    }
    if (m_running)
        return;
    // Stays set across the list request and all the health checks until finish clears it.
    m_running = true;
    qDebug().noquote() << "Запрашиваю CDN-хост.";
    BackendRequest list;
    list.path = QStringLiteral("/api/v4/true-api/cdn/info");
    list.timeoutMs = RequestTimeout;
    list.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
                    {QByteArrayLiteral("X-API-KEY"), token}};
    const BackendClient directory(QUrl(Settings::global()->chz()->cdnDirectory()), QSslConfiguration::defaultConfiguration());
    qDebug().noquote() << "Ожидаю ответ от " + directory.urlFor(list.path).toString();
    directory.start(list, this, [this](const BackendReply &reply) {
        QByteArray body;
        if (!reply.ok()) {
            qWarning().noquote() << "Запрос CDN-хостов не выполнен! Ошибка "
                                        + (reply.timedOut ? QStringLiteral("timeout") : reply.errorName())
                                        + "; статус: " + QString::number(reply.status);
        } else {
            body = reply.body;
            qDebug().noquote() << "Ответ получен: " + QString::fromUtf8(body);
        }
        // A failed request leaves the body empty, so it ends in the same branch as a reply that is
        // not a JSON object.
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isObject()) {
            qWarning().noquote() << "Ошибка! В ответе не Json!";
            finish(QString());
            return;
        }
        // The default of -1 makes a missing or non-numeric code count as a failure, since 0 means
        // success.
        const int code = doc.object().value(QStringLiteral("code")).toInt(-1);
        if (code != 0) {
            qWarning().noquote() << "Код ошибки: " + QString::number(code);
            finish(QString());
            return;
        }
        m_hosts.clear();
        for (const QJsonValue &h : doc.object().value(QStringLiteral("hosts")).toArray())
            m_hosts << h.toObject().value(QStringLiteral("host")).toString();
        if (m_hosts.isEmpty()) {
            qWarning().noquote() << "Список хостов пуст!";
            finish(QString());
            return;
        }
        qDebug().noquote() << "Доступные хосты:" << m_hosts;
        // A time of -1 means nothing has been measured yet, so the first reply replaces this
        // initial choice whatever its time.
        m_best = m_hosts.first();
        m_bestMs = -1;
        m_next = 0;
        pingNext();
    });
}

// Hosts are checked strictly one at a time, each reply starting the next request. That lets a
// single m_clock serve them all and keeps the requests from slowing each other's timing.
void CdnDiscovery::pingNext()
{
    if (m_next >= m_hosts.size()) {
        finish(m_best);
        return;
    }
    const QString host = m_hosts.at(m_next++);
    qDebug().noquote() << "Запрос состояния хоста" << host;
    BackendRequest health;
    health.path = QStringLiteral("/api/v4/true-api/cdn/health/check");
    health.timeoutMs = RequestTimeout;
    health.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
                      {QByteArrayLiteral("X-API-KEY"), operatorToken()}};
    m_clock.start();
    BackendClient(QUrl(host), QSslConfiguration::defaultConfiguration()).start(health, this, [this, host](const BackendReply &) {
        const qint64 ms = m_clock.elapsed();
        qDebug().noquote() << "Пинг" << ms;
        // Strictly less, so the earlier host keeps a tie: with 120, 80 and 80 ms the second host
        // wins.
        if (m_bestMs < 0 || ms < m_bestMs) {
            m_bestMs = ms;
            m_best = host;
        }
        pingNext();
    });
}

// The common end of a search that got past the start checks. The running flag is cleared and the
// setting written before the signal, so a slot may read the new host or call start again. An empty
// host overwrites the earlier one.
void CdnDiscovery::finish(const QString &host)
{
    m_running = false;
    Settings::global()->chz()->setCdnHost(host);
    if (!host.isEmpty())
        qDebug().noquote() << "Текущий CDN-хост" << host;
    emit finished(host);
}
