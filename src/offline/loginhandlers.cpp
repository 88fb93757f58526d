/*
 * Answers login requests with the backend or without it, and redirects two front-end pages while
 * the backend is out of reach. An online login goes through the proxy; its answer yields the
 * session cookie and, on status 200, a password hash kept in the settings for that login. An
 * offline login is checked against that hash, so a cashier must have logged in online first. Both
 * paths do the slow hashing through m_offThread and finish on the handler's own thread, where the
 * settings and the throttle are updated. The throttle counts offline failures only.
 */
#include "loginhandlers.h"

#include "backend/backendrequest.h"
#include "backend/proxyhandler.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "offline/passwordhash.h"
#include "settings/settings.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {
// Last-seen dates are written and parsed with this one format. Dates stored in another format
// would not parse, and purgeForgotten() removes a cashier whose date is invalid.
const QString DateFormat = QStringLiteral("dd_MM_yyyy");

// Set-Cookie parts as the log shows them: every value replaced by its length.
QString partsForLog(const QList<QByteArray> &parts)
{
    QStringList shown;
    for (const QByteArray &part : parts) {
        // Only the first "=" separates name from value: "session=abc123" is shown as "session=6",
        // and an attribute without a value, such as "HttpOnly", as it stands.
        const qsizetype eq = part.indexOf('=');
        shown << (eq < 0 ? QString::fromUtf8(part.trimmed())
                         : QString::fromUtf8(part.left(eq).trimmed()) + QLatin1Char('=')
                               + QString::number(part.size() - eq - 1));
    }
    return shown.join(QStringLiteral(", "));
}

// A remembered hash to check unknown logins against, so that an unknown
// login takes as long to refuse as a wrong password.
const QString &decoyHash()
{
    // Made once, at the first check of an unknown login, on a pool thread. Initialization of a
    // local static is thread-safe, so checks running at the same time share one hash.
    static const QString hash = PasswordHash::makeWithSalt(QString(), QByteArray(16, '\0'), PasswordHash::Iterations);
    return hash;
}
} // namespace

qint64 LoginThrottle::waitFor(const QString &login, qint64 nowMs) const
{
    const auto it = m_logins.constFind(login);
    // An entry below the free limit still has `until` at 0 and so never waits. An expired wait
    // also gives 0, but the entry and its count stay.
    return it == m_logins.cend() || it->until <= nowMs ? 0 : it->until - nowMs;
}

void LoginThrottle::failed(const QString &login, qint64 nowMs)
{
    // Only a login not yet in the table can push another out; a further failure of a known one
    // reuses its entry.
    if (!m_logins.contains(login) && m_logins.size() >= KeptLogins) {
        // Made-up logins by the thousand must not grow this without end:
        // the least recently failed one goes.
        auto oldest = m_logins.begin();
        for (auto it = m_logins.begin(); it != m_logins.end(); ++it) {
            if (it->last < oldest->last)
                oldest = it;
        }
        m_logins.erase(oldest);
    }
    State &state = m_logins[login];
    ++state.failures;
    state.last = nowMs;
    if (state.failures >= FreeFailures) {
        // The fifth failure in a row waits 30 s, the sixth 60 s, the ninth 480 s; the tenth would
        // be 960 s and is cut to 900 s. The limit of 10 doublings keeps the shift from overflowing
        // however high the count goes.
        const int doublings = qMin(state.failures - FreeFailures, 10);
        state.until = nowMs + qMin(FirstWaitMs << doublings, LongestWaitMs);
    }
}

LoginHandler::LoginHandler(ProxyHandler *proxy, ThreadDb *, QObject *parent)
    : AbstractHttpHandler({{-1, QStringLiteral("/webapi/login\\.php"),
                            QStringLiteral("HTTP запрос передан обработчику запроса авторизации"), Route::Guarded}},
                          parent)
    , m_proxy(proxy)
    , m_iterations(PasswordHash::Iterations)
{
}

void LoginHandler::handle(HttpRequest *request, HttpResponse *response)
{
    // A body that is not a JSON object leaves login and password empty; online the request is
    // still passed on as it came.
    const QJsonObject body = QJsonDocument::fromJson(request->body()).object();
    const QString login = body.value(QStringLiteral("login")).toString();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (isOnline())
        loginOnline(request, response, login, password);
    else
        loginOffline(response, login, password);
}

void LoginHandler::loginOnline(HttpRequest *request, HttpResponse *response, const QString &login,
                               const QString &password)
{
    qDebug().noquote() << "Запрос авторизации выполняется в онлайне.";
    // The backend's answer is looked at once its status and headers are
    // final, before the connection writes them.
    connect(response, &HttpResponse::completed, this,
            [this, response, login, password] { takeOnlineAnswer(response, login, password); });
    // Connected before this call, so that a completion during it is not missed.
    m_proxy->handle(request, response);
    if (!response->isDeferred())
        takeOnlineAnswer(response, login, password);
}

void LoginHandler::takeOnlineAnswer(HttpResponse *response, const QString &login, const QString &password)
{
    Settings *settings = Settings::global();
    QList<QByteArray> cookies;
    for (const AbstractHttp::Header &header : response->headers()) {
        if (header.first.compare(QLatin1String("Set-Cookie"), Qt::CaseInsensitive) == 0)
            cookies << header.second.toUtf8();
    }
    if (!cookies.isEmpty()) {
        QList<QByteArray> parts;
        for (const QByteArray &cookie : std::as_const(cookies))
            parts << cookie.split(';');
        qDebug().noquote() << "Set-Cookie header found: " + partsForLog(parts);
        const QString session = BackendClient::sessionFromSetCookie(cookies);
        // A cookie without a session leaves the last stored session in place.
        if (!session.isEmpty()) {
            qDebug().noquote() << "Session cookie found: " + QString::number(session.size());
            settings->pos()->setLastSession(session);
            settings->saveAll();
        }
        // Emitted for any answer that sets a cookie, whatever its status, and after a new session
        // has been saved.
        emit afterOnlineLogin();
    }
    // Only an accepted login may be remembered: past this point the password becomes the one that
    // opens the till offline.
    if (response->status() != 200)
        return;
    settings->pos()->setUserLastSeen(login, m_now().date().toString(DateFormat));
    settings->pos()->setLastUser(login);
    // The slow hash is made off this thread; it is stored when ready.
    const int iterations = m_iterations;
    // The work captures copies, so the pool thread never reads the handler's members.
    m_offThread.run<QString>([password, iterations] { return PasswordHash::make(password, iterations); },
                             [this, login](const QString &hash) {
                                 Settings::global()->pos()->setUserPasswdHash(login, hash);
                                 Settings::global()->pos()->sync();
                                 qDebug().noquote() << "Кассир запомнен для входа без сервера: " + login;
                                 emit cashierRemembered(login);
                             });
}

void LoginHandler::purgeForgotten(const QDate &today)
{
    PosSettings *pos = Settings::global()->pos();
    for (const QString &login : pos->userLogins()) {
        const QDate seen = QDate::fromString(pos->userLastSeen(login), DateFormat);
        // A cashier last seen on the 1st can still log in on the 21st (20 days) and is removed on
        // the 22nd (21 days). A missing or unreadable date counts as forgotten.
        if (!seen.isValid() || seen.daysTo(today) >= RememberedDays)
            pos->removeUser(login);
    }
}

void LoginHandler::loginOffline(HttpResponse *response, const QString &login, const QString &password)
{
    const QDateTime now = m_now();
    // Purging comes before the lookup below, so an expired cashier is already unknown there.
    purgeForgotten(now.date());
    const qint64 wait = m_throttle.waitFor(login, now.toMSecsSinceEpoch());
    if (wait > 0) {
        qWarning().noquote() << "Офлайн-вход отложен после неудачных попыток, осталось секунд:" << (wait + 999) / 1000;
        // Whole seconds, rounded up: 1500 ms left gives 2, and 1 ms gives 1, never 0.
        response->setHeader(QStringLiteral("Retry-After"), QString::number((wait + 999) / 1000));
        answerOffline(response, false);
        return;
    }
    PosSettings *pos = Settings::global()->pos();
    const bool known = pos->userLogins().contains(login);
    const QString stored = known ? pos->userPasswdHash(login) : QString();
    // The check takes its time on purpose, on a thread of the pool.
    response->defer();
    // The connection may be gone before the check ends; the pointer then turns null.
    QPointer<HttpResponse> answer(response);
    // `known` is tested after the hash has been computed, so an unknown login does the full work
    // and is refused whatever the comparison gives.
    m_offThread.run<bool>([password, stored, known] { return PasswordHash::verify(password, known ? stored : decoyHash()) && known; },
                          [this, answer, login](const bool &success) {
                              // The clock is read again, so that a wait starts when the check
                              // ends.
                              const qint64 nowMs = m_now().toMSecsSinceEpoch();
                              if (success) {
                                  m_throttle.succeeded(login);
                                  Settings::global()->pos()->setLastUser(login);
                              } else {
                                  // Counted before looking whether the response still exists: a
                                  // request dropped midway is a failure too.
                                  m_throttle.failed(login, nowMs);
                              }
                              if (!answer)
                                  return;
                              answerOffline(answer, success);
                              answer->complete();
                          });
}

void LoginHandler::answerOffline(HttpResponse *response, bool success)
{
    const QJsonObject reply{
        {QStringLiteral("is_offline"), true},
        {QStringLiteral("status"), success ? 200 : 401},
        {QStringLiteral("last_owner"), success ? Settings::global()->quillbox()->clientId() : QStringLiteral("")},
    };
    // The HTTP status and the "status" field in the body must agree.
    response->setJson(success ? 200 : 401, QJsonDocument(reply));
}

OfflineRedirectHandler::OfflineRedirectHandler(const QString &pathPattern, const QString &claimLog, QObject *parent)
    : AbstractHttpHandler({{HttpMethods::HTTP_GET, pathPattern, claimLog, Route::Open, Route::Offline}}, parent)
{
}

void OfflineRedirectHandler::handle(HttpRequest *, HttpResponse *response)
{
    response->setJson(302, QByteArray());
    // location() is asked at each request, so changed settings show in the next redirect.
    response->setHeader(QStringLiteral("Location"), location());
}

EnterHandler::EnterHandler(QObject *parent)
    : OfflineRedirectHandler(QStringLiteral("/id(?<shop>[0-9]+)/addons/rorero_varori/enter.php"),
                             QStringLiteral("HTTP запрос передан обработчику enter.php"), parent)
{
}

QString EnterHandler::location() const
{
    // The configured shop and point of sale, whatever the path says.
    const Settings *settings = Settings::global();
    // Shop 12 with point of sale 3 gives "/12/addons/rorero_varori/3/home.php". Passing both
    // values in one arg() call keeps a "%1" inside a value from being replaced.
    return QStringLiteral("/%1/addons/rorero_varori/%2/home.php")
        .arg(settings->quillbox()->clientId(), settings->quillbox()->posId());
}

LogoutHandler::LogoutHandler(QObject *parent)
    : OfflineRedirectHandler(QStringLiteral("/id(?<shop>[0-9]+)/addons/rorero_varori/logout.php"),
                             QStringLiteral("HTTP запрос передан обработчику logout.php"), parent)
{
}

QString LogoutHandler::location() const
{
    return QStringLiteral("/addons/rorero_varori/login.php");
}
