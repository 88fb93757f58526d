/*
 * Downloads changed sales page by page and replaces their local rows in small transactions.
 * update() checks the session and guards against a second run, updateOutcomes() walks the pages,
 * and loadPage() fetches one and passes its list through storePage() to storeChunk(). A failure
 * below comes back as -1 or false and ends the run; chunks already committed stay and the stored
 * mark does not move, so the next run covers them again. loadPage() leaves the page's server time
 * in m_serverTime, which becomes the new mark once the last page is stored.
 */
#include "outcomelistupdater.h"

#include "settings/settings.h"
#include "backend/backendrequest.h"
#include "store/event.h"
#include "store/eventstable.h"
#include "store/salestable.h"
#include "store/threaddb.h"
#include "store/transaction.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cmath>

namespace {
const QString LockName = QStringLiteral("OutcomelistUpdater::updateOutcome.insert");
const QString PendingLockName = QStringLiteral("OutcomelistUpdater::pendingSales");
constexpr qint64 SixtyDays = 5184000;
constexpr qint64 MarkMargin = 1000;

// Whether a JSON number is an exact integer within [min, max].
bool exactInteger(const QJsonValue &value, double min, double max, qint64 *out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The range is tested before the cast because converting a double that does not fit qint64 is
    // undefined behaviour. A fraction such as 12.5 fails the trunc test, and *out is written only
    // on success.
    if (!std::isfinite(d) || d != std::trunc(d) || d < min || d > max)
        return false;
    *out = qint64(d);
    return true;
}
} // namespace

OutcomelistUpdater::OutcomelistUpdater(ThreadDb *referenceDb, ThreadDb *queueDb, QObject *parent)
    : QObject(parent)
    , m_reference(referenceDb)
    , m_queue(queueDb)
{
}

// An empty or non-numeric mark parses as 0, so the sixty-day floor takes over. With nowSecs
// 1700000000, a mark of 1699990000 gives 1699989000, while 0 gives 1700000000 - 5184000 - 1000 =
// 1694815000.
qint64 OutcomelistUpdater::changeMark(const QString &lastUpdate, qint64 nowSecs)
{
    const qint64 last = qint64(lastUpdate.toULongLong());
    return qMax(last, nowSecs - SixtyDays) - MarkMargin;
}

QString OutcomelistUpdater::textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // JSON has one number type, so 1250.0 becomes "1250" here and 12.5 stays "12.5". The limit of
    // 2^53 keeps the cast exact; larger values and fractions take the shortest form that reads
    // back as the same double.
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Whole numbers as integers (no exponent for a time in microseconds).
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0)
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

// A missing member, the string "12", 12.5 and 3000000000 all give 0, so callers cannot tell them
// from a real 0.
int OutcomelistUpdater::int32Of(const QJsonValue &value)
{
    qint64 out = 0;
    return exactInteger(value, -2147483648.0, 2147483647.0, &out) ? int(out) : 0;
}

qint64 OutcomelistUpdater::int64Of(const QJsonValue &value)
{
    // Past 2^53 a double no longer tells neighbouring integers apart; a
    // microsecond time stays far below that for centuries.
    qint64 out = 0;
    return exactInteger(value, -9007199254740992.0, 9007199254740992.0, &out) ? out : 0;
}

void OutcomelistUpdater::update()
{
    qDebug().noquote() << "Запускаю обновление продаж за последние 2 месяца";
    // rest() runs an event loop inside a run, so a queued update() can arrive before the first has
    // returned. It is dropped without a finishUpdate(); the running call emits that when it ends.
    if (m_running) {
        qDebug().noquote() << "Обновление продаж уже выполняется";
        return;
    }
    m_running = true;
    const Settings *settings = Settings::global();
    const QString clientId = settings->quillbox()->clientId();
    const QString session = settings->pos()->lastSession();
    if (session.isEmpty()) {
        qWarning().noquote() << "Невозможно обновить справочник продаж, пустая сессия!";
        m_running = false;
        emit finishUpdate(false);
        return;
    }
    qDebug().noquote() << QStringLiteral("Обновляю справочник продаж для ") + clientId.mid(2)
                              + QStringLiteral("; session: ") + QString::number(session.size());
    // updateOutcomes() returns nothing, so completion is read from the mark, which is written only
    // after the last page.
    const QString before = settings->pos()->lastUpdateOutcomes();
    updateOutcomes(session, clientId);
    m_running = false;
    emit finishUpdate(settings->pos()->lastUpdateOutcomes() != before);
}

void OutcomelistUpdater::updateOutcomes(const QString &session, const QString &clientId)
{
    Settings *settings = Settings::global();
    const QString shop = clientId.mid(2);
    // At least 1, because the loop ends on a length below the page size: with a size of 0, a
    // length of 0 would never end it.
    const int pageSize = qMax(1, settings->references()->outcomelistUpdatePageSize());
    m_insertSleep = qMax(0, settings->references()->outcomelistUpdateInsertSleep());
    m_serverTime.clear();
    int page = 1;
    int result = -1;
    // A length below the page size marks the last page, and -1 ends the loop the same way. With a
    // page size of 100, lengths of 100, 100 and 40 take three requests.
    for (;; ++page) {
        result = loadPage(session, shop, pageSize, page);
        if (result < pageSize)
            break;
    }
    qDebug().noquote() << QStringLiteral("Закончил обновление списков продаж для клиента ") + shop
                              + QStringLiteral(", последняя страница:") << page << ", всего страниц:" << 0
                       << ", всего товаров: " << result;
    if (result == -1)
        return; // the mark stays: the next run asks again from the same point
    qDebug().noquote() << "Set LastUpdateOutcomes:" << m_serverTime;
    // Set after the loop, since loadPage() reads this setting for each page: moving it earlier
    // would change ch_from in the middle of a run.
    settings->pos()->setLastUpdateOutcomes(m_serverTime);
    settings->pos()->sync();
}

int OutcomelistUpdater::loadPage(const QString &session, const QString &shop, int pageSize, int page)
{
    const Settings *settings = Settings::global();
    const QString lastUpdate = settings->pos()->lastUpdateOutcomes();
    // Without a mark the request asks from 0; the sixty-day floor applies only once a mark exists.
    QString changedFrom = QStringLiteral("0");
    if (!lastUpdate.isEmpty()) {
        changedFrom = QString::number(changeMark(lastUpdate, QDateTime::currentSecsSinceEpoch()));
        qDebug().noquote() << "Время предыдущего обновления: " + changedFrom;
    }
    BackendRequest request =
        BackendRequest::get(QStringLiteral("/id%1/dedovo/off/cache/outcomes").arg(shop), m_timeout);
    request.session = session;
    request.query = QStringLiteral("return=1&totals=3&view_mode=full_view&page_size=%1&page_num=%2&ch_from=%3")
                        .arg(pageSize)
                        .arg(page)
                        .arg(changedFrom);
    qDebug().noquote() << QStringLiteral("Загружаю список продаж для клиента ") + shop + QStringLiteral(" со страницы ")
                              + QString::number(page)
                       << settings->appServer()->backendUrl().toString() + request.path + QLatin1Char('?')
                              + request.query;

    QJsonObject object;
    // waited counts the pauses taken. With the default limit of 30 the request goes out at most 31
    // times, with 30 pauses of 10 seconds between, about five minutes plus the requests' own time.
    for (int waited = 0;; ++waited) {
        // This thread is the updater's own: waiting for the page here holds
        // up nothing else.
        const BackendReply reply = BackendClient().send(request);
        qDebug().noquote() << "OutcomelistUpdater: запрос отправлен";
        const QString errorName = reply.errorName();
        qDebug().noquote() << "OutcomelistUpdater: ответ получен " << errorName << reply.status;
        if (!reply.ok()) {
            qCritical().noquote() << QStringLiteral("Ошибка загрузки списка продаж (2). Error: ")
                                         + (reply.timedOut ? QStringLiteral("timeout") : errorName)
                                         + QStringLiteral(", status code: ") + QString::number(reply.status);
            return -1;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
        if (!doc.isObject()) {
            qWarning().noquote() << "Не могу распарсить json списка продаж";
            return -1;
        }
        object = doc.object();
        if (object.value(QStringLiteral("full_view")).toString() != QLatin1String("waiting"))
            break;
        // A backend that never finishes preparing must not keep the thread
        // asking for ever: the run ends as a failure with the mark unchanged.
        if (waited >= m_maxWaitingRepeats) {
            qCritical().noquote() << "Список продаж не сформирован после" << waited
                                  << "повторов, обновление прервано";
            return -1;
        }
        qWarning().noquote() << "Список продаж еще формируется, ждем дополнительные 10 секунд.";
        if (!rest(m_waitingPause))
            return -1;
    }

    const QJsonValue outcomes = object.value(QStringLiteral("outcomes"));
    if (!outcomes.isArray() || outcomes.toArray().isEmpty()) {
        qCritical().noquote() << "Ошибка загрузки списка продаж: Неизвестный формат ответа или пустой список продаж.";
        qCritical().noquote() << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        return -1;
    }
    qWarning().noquote() << "Получен готовый список продаж";
    const QJsonArray list = outcomes.toArray();
    const int length = object.value(QStringLiteral("length")).toInt();
    qDebug().noquote() << "Количество загруженных продаж:" << list.size() << ", общее количество продаж:" << length;
    // Rows first, server time after: a page whose rows failed to store must not supply the mark.
    if (!storePage(session, shop, list))
        return -1;
    m_serverTime = textOf(object.value(QStringLiteral("server_time")));
    // The loop in updateOutcomes() goes by this number, not by the size of the list; a missing
    // length reads as 0 and ends it.
    return length;
}

bool OutcomelistUpdater::storePage(const QString &session, const QString &shop, const QJsonArray &outcomes)
{
    QList<QJsonObject> rows;
    for (const QJsonValue &value : outcomes) {
        if (value.isObject())
            rows.append(value.toObject());
    }
    // 60 rows at 25 per transaction make chunks of 25, 25 and 10; with 10 ms per row the rests are
    // 250, 250 and 100 ms. chunk can be 0 only when there are no rows, and then the loop does not
    // start.
    const int chunk = m_pauseInside ? int(rows.size()) : m_rowsPerTransaction;
    for (qsizetype from = 0; from < rows.size(); from += chunk) {
        const QList<QJsonObject> part = rows.mid(from, chunk);
        if (!storeChunk(session, shop, part))
            return false;
        // The pause between chunks lets the till's own writes in; the
        // reference database's lock is free meanwhile.
        if (!m_pauseInside && m_insertSleep > 0 && !rest(m_insertSleep * int(part.size())))
            return false;
    }
    return true;
}

// Paid sales are keyed as client id, slash, sale id, such as "42/1001", because storeChunk() looks
// them up by shop and number. New sales are keyed by uid.
bool OutcomelistUpdater::readPending(QSet<QString> *uids, QSet<QString> *paidIds)
{
    QList<Event> events;
    if (!EventsTable(m_queue).pendingOfTypes({Event::OUTCOME, Event::OUTCOME_PAY}, PendingLockName, &events)) {
        qCritical().noquote() << "Не удалось прочитать очередь событий";
        return false;
    }
    for (const Event &event : std::as_const(events)) {
        if (event.event_type == Event::OUTCOME)
            uids->insert(event.object_uid);
        else
            paidIds->insert(event.client_id + QLatin1Char('/') + event.object_uid);
    }
    return true;
}

bool OutcomelistUpdater::storeChunk(const QString &session, const QString &shop, const QList<QJsonObject> &rows)
{
    // Without a transaction the rows are still written, one after another
    // under the lock.
    Transaction transaction(m_reference, LockName, true);
    // Read under the sales' lock: a sale made or paid on this till stores
    // its row under the same lock before its event is queued.
    QSet<QString> pendingUids;
    QSet<QString> paidIds;
    // Without the list of waiting sales a local row could be overwritten unnoticed, so the chunk
    // is given up before its first write.
    if (!readPending(&pendingUids, &paidIds))
        return false;
    SalesTable sales(m_reference);
    const QString emptyList = QString::fromUtf8(QJsonDocument(QJsonArray()).toJson(QJsonDocument::Indented));
    for (const QJsonObject &sale : rows) {
        const QString uid = textOf(sale.value(QStringLiteral("uid")));
        const int outcomeId = int32Of(sale.value(QStringLiteral("id")));
        // The till's own version is its latest word until the backend has
        // it: a sale still waiting for upload, or paid here and not yet
        // reported, keeps its local row.
        if (pendingUids.contains(uid) || paidIds.contains(shop + QLatin1Char('/') + QString::number(outcomeId))) {
            qDebug().noquote() << "Продажа" << uid << "ещё не выгружена, локальная копия сохранена";
            continue;
        }
        const QJsonValue docNum = sale.value(QStringLiteral("doc_num"));
        Sale row;
        row.session = session;
        row.clientId = shop;
        row.outcomeId = QString::number(outcomeId);
        row.uid = uid;
        row.paySumm = textOf(sale.value(QStringLiteral("pay_summ")));
        row.payments = emptyList;
        row.summ = textOf(sale.value(QStringLiteral("summ")));
        // The whole sale stays here as JSON beside the columns picked from it; OutcomesPusher
        // parses this field when it builds an upload.
        row.outcome = QString::fromUtf8(QJsonDocument(sale).toJson(QJsonDocument::Indented));
        row.docNum = docNum.isString() ? docNum.toString() : QStringLiteral("");
        row.date = textOf(sale.value(QStringLiteral("cr_date")));
        row.docTime = int64Of(sale.value(QStringLiteral("doc_time")));
        row.clientType = int32Of(sale.value(QStringLiteral("partner_data")).toObject().value(QStringLiteral("legal_type_id")));
        row.legalId = int32Of(sale.value(QStringLiteral("legal_id")));
        row.payStatus = int32Of(sale.value(QStringLiteral("pay_status_id")));
        row.posId = int32Of(sale.value(QStringLiteral("pos_id")));
        if (!sales.replace(row, LockName, &transaction)) {
            qCritical().noquote() << QStringLiteral("Outcome") + uid + QStringLiteral("DB update error");
            return false;
        }
        // This rest comes before the commit, with the transaction still open; a thread asked to
        // quit leaves without committing.
        if (m_pauseInside && m_insertSleep > 0 && !rest(m_insertSleep))
            return false;
    }
    return transaction.commit();
}

bool OutcomelistUpdater::rest(int ms)
{
    // The thread's quit() ends every loop of the thread, this one too, with
    // its own code; only the timer ends it with 1.
    QEventLoop loop;
    // The loop is the timer's context, so if quit() ends the loop first, destroying it cancels the
    // pending call and the lambda never touches a dead loop.
    QTimer::singleShot(ms, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 1;
}
