#include "outcomehandler.h"

#include "settings/settings.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/event.h"
#include "sync/eventqueue.h"
#include "store/generatereferencesid.h"
#include "store/threaddb.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QSqlError>
#include <QUuid>

namespace {
const QString LockName = QStringLiteral("OutcomeHandler::handle");
const QString ClaimLog = QStringLiteral("HTTP запрос передан обработчику продаж");

QString indented(const QJsonValue &value)
{
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented));
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented));
    return QString();
}

// The sale document must be an object, and a document number, when given,
// text: a number there is a front end out of step with us, and guessing
// would number a receipt wrongly.
bool validBody(const QJsonDocument &doc)
{
    if (!doc.isObject() || !doc.object().value(QStringLiteral("outcome")).isObject())
        return false;
    const QJsonValue docNum = doc.object().value(QStringLiteral("outcome")).toObject().value(QStringLiteral("doc_num"));
    return docNum.isUndefined() || docNum.isNull() || docNum.isString();
}

// The sale's number as a piece of a file name. The number is the front
// end's text ("15/2", a long series): anything but letters, digits and "-"
// would make another path or break the "_" fields, and a long one the
// file system's limit, so those become "-" and a long number is cut with its
// hash kept. The file holds the request itself; the replay reads the number
// from there, never from the name.
QString fileNamePiece(const QString &number)
{
    constexpr int Longest = 64;
    QString piece;
    piece.reserve(number.size());
    for (const QChar c : number) {
        const bool plain = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-';
        piece.append(plain ? c : QChar(u'-'));
    }
    if (piece.size() > Longest || piece != number) {
        const QByteArray hash = QCryptographicHash::hash(number.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
        piece = piece.left(Longest - hash.size() - 1) + QLatin1Char('-') + QString::fromLatin1(hash);
    }
    return piece.isEmpty() ? QStringLiteral("0") : piece;
}
} // namespace

OutcomeHandler::OutcomeHandler(EventQueue *queue, const DatabaseSet &databases, QObject *parent)
    // A new or changed sale is queued for the backend under the cashier's
    // session: only the till's own pages may make one.
    : AbstractHttpHandler(
          {{HttpMethods::HTTP_GET, QStringLiteral("/id(?<shop>[0-9]+)/store/outcomeedit([0-9]+).php"), ClaimLog,
            Route::Open, Route::Always, Read},
           {HttpMethods::HTTP_POST, QStringLiteral("/id(?<shop>[0-9]+)/store/outcomeeditnull.php"), ClaimLog,
            Route::Guarded, Route::Always, Create},
           {HttpMethods::HTTP_POST, QStringLiteral("/id(?<shop>[0-9]+)/store/outcomeedit([0-9]+).php"), ClaimLog,
            Route::Guarded, Route::Always, Change}},
          parent)
    , m_queue(queue)
    , m_databases(databases)
{
}

QString OutcomeHandler::failedRequestsDirectory()
{
    return Settings::global()->dataDirectory() + QStringLiteral("/fail_requests");
}

OutcomeHandler::Info OutcomeHandler::infoFor(const HttpRequest &request) const
{
    Info info;
    const RouteMatch route = routeOf(request);
    if (!route.isValid())
        return info;
    info.type = Type(route.id());
    info.clientId = route.shop();
    info.outcomeId = route.captured(2);
    return info;
}

int OutcomeHandler::databaseNeeds(const HttpRequest &request) const
{
    // A sale takes its number (sys), is stored (reference) and queued (queue).
    return isGuarded(request) ? DatabaseNeed::Reference | DatabaseNeed::Sys | DatabaseNeed::Queue
                              : DatabaseNeed::None;
}

void OutcomeHandler::answerUnavailable(HttpRequest *request, HttpResponse *response)
{
    // As when storing fails: the request is kept in its file, replayed once
    // the databases are free, and the front end hears the sale was not made
    // now.
    const Info info = infoFor(*request);
    const QJsonDocument doc = QJsonDocument::fromJson(request->body());
    qWarning().noquote() << "Ошибка создания продажи: БД занята другой программой";
    if (validBody(doc))
        writeFailedRequest(info, doc.object());
    response->setText(500, QStringLiteral("error"));
}

void OutcomeHandler::handle(HttpRequest *request, HttpResponse *response)
{
    Info info = infoFor(*request);
    const QString session = request->cookie(QStringLiteral("session"));
    const QJsonDocument doc = QJsonDocument::fromJson(request->body());
    const QJsonObject body = doc.object();

    if (info.type == Create || info.type == Change) {
        if (!validBody(doc)) {
            qWarning().noquote() << "JSON-запрос не содержит объект outcome";
            response->setText(500, QStringLiteral("outcome object not found"));
            return;
        }
        QString error;
        if (!storeSale(info, body, session, &error)) {
            response->setText(500, QStringLiteral("error"));
            qWarning().noquote() << "Ошибка создания продажи:" << error;
            writeFailedRequest(info, body);
            return;
        }
        qDebug().noquote() << "Сохранил продажу" << info.clientId << info.outcomeId;
    }

    Sale sale;
    qDebug().noquote() << "Получаю продажу" << info.outcomeId << info.clientId;
    if (!findSaleById(info, QString(), &sale)) {
        response->setText(500, QStringLiteral("db error"));
        return;
    }
    const QJsonObject reply = replyFor(info, sale);

    if (info.type == Create || info.type == Change) {
        if (!queueSale(body, sale.uid, session, info.clientId)) {
            qWarning().noquote() << "Не удалось поместить продажу в очередь";
            response->setText(500, QStringLiteral("Event insert error"));
            // Stored but not queued: the backend would never hear of it.
            // The failed-save file brings it to the queue later.
            writeFailedRequest(info, body);
            return;
        }
    }
    response->setJson(200, QJsonDocument(reply));
}

bool OutcomeHandler::storeSale(Info &info, const QJsonObject &body, const QString &session, QString *error)
{
    qDebug().noquote() << "Prepearing query for " + LockName;
    QJsonObject outcome = body.value(QStringLiteral("outcome")).toObject();
    QString docNum = outcome.value(QStringLiteral("doc_num")).toString();
    qDebug().noquote() << "doc_num.isEmpty():" << docNum.isEmpty();
    int taken = 0; // a number this request took from the counter
    // A new sale sent again (a browser's retry) keeps the number it got the
    // first time: no second number is used up.
    const QString givenUid = outcome.value(QStringLiteral("uid")).toString();
    Sale stored;
    if (info.type == Create && !givenUid.isEmpty() && docNum.isEmpty()
        && SalesTable(m_databases.reference).latestByUid(givenUid, info.clientId, LockName, &stored)
               == ThreadDb::Found::Row
        && stored.docNum && !stored.docNum->isEmpty()) {
        qDebug().noquote() << "Продажа" << givenUid << "уже сохранена под номером" << *stored.docNum;
        docNum = *stored.docNum;
        outcome.insert(QStringLiteral("doc_num"), docNum);
        info.outcomeId = stored.outcomeId;
    } else if (!docNum.isEmpty()) {
        if (info.type == Create) {
            info.outcomeId = docNum;
            qDebug().noquote() << "Set info.outcomeId = doc_num";
        }
    } else {
        const int next = GenerateReferencesId::generateId(m_databases.sys);
        taken = next;
        if (next <= 0) {
            // No number, no sale: a receipt must never go out as number 0.
            *error = QStringLiteral("не удалось получить номер документа");
            return false;
        }
        docNum = QString::number(next);
        outcome.insert(QStringLiteral("doc_num"), docNum);
        info.outcomeId = docNum;
    }
    qDebug().noquote() << "info.type:" << info.type << "Set info.outcomeId:" << info.outcomeId << "Set doc_num:" << docNum;

    QString uid = outcome.value(QStringLiteral("uid")).toString();
    if (uid.isEmpty())
        uid = Event::newUid();

    const Settings *settings = Settings::global();
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    outcome.insert(QStringLiteral("id"), info.outcomeId);
    outcome.insert(QStringLiteral("doc_date"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    outcome.insert(QStringLiteral("doc_time"),
                   double((nowMs - qint64(settings->pos()->serverTimeDelta()) * 1000) * 1000));

    // A request without a session cookie still makes a sale: the column is
    // NOT NULL, so "no session" is stored as an empty text, not NULL.
    Sale sale;
    sale.session = session.isNull() ? QStringLiteral("") : session;
    sale.clientId = info.clientId;
    sale.outcomeId = info.outcomeId;
    sale.uid = uid;
    sale.price = body.value(QStringLiteral("price")).toInt();
    sale.isRetail = body.value(QStringLiteral("is_retail")).toBool() ? 1 : 0;
    sale.payType = body.value(QStringLiteral("pay_type")).toInt();
    sale.outcome = indented(outcome);
    // A sale without payments (not paid yet) is still a sale: the column
    // must not refuse it, so an absent list is stored as an empty one.
    const QJsonValue payments =
        body.value(QStringLiteral("app")).toObject().value(QStringLiteral("outcome")).toObject().value(QStringLiteral("payments"));
    sale.payments = indented(payments.isArray() ? payments : QJsonValue(QJsonArray()));
    sale.commonExtraData = indented(body.value(QStringLiteral("common_extra_data")));
    sale.goods = indented(body.value(QStringLiteral("goods")));
    sale.paySumm = QStringLiteral("0");
    sale.summ = QStringLiteral("0");
    sale.docNum = docNum;
    sale.date = QString::number(nowMs / 1000) + QStringLiteral("000000");
    info.storedUid = uid;
    if (!SalesTable(m_databases.reference).replace(sale, LockName, nullptr, error)) {
        // The sale was not stored: its number goes back, unless a later
        // document took the next one.
        if (taken > 0)
            GenerateReferencesId::releaseId(taken, m_databases.sys);
        return false;
    }
    return true;
}

bool OutcomeHandler::findSaleById(const Info &info, const QString &logPrefix, Sale *sale)
{
    // A sale just stored is the row with its uid: two sales may carry the
    // same number, and the reply and the upload must be this one's.
    const ThreadDb::Found found = info.storedUid.isEmpty()
                                      ? SalesTable(m_databases.reference)
                                            .latestByOutcomeId(info.outcomeId, info.clientId, LockName, sale)
                                      : SalesTable(m_databases.reference)
                                            .latestByUid(info.storedUid, info.clientId, LockName, sale);
    if (found == ThreadDb::Found::Row)
        return true;
    qWarning().noquote() << logPrefix + QStringLiteral("Ошибка поиска продажи") << info.outcomeId << "клиент"
                         << info.clientId << "в базе данных";
    return false;
}

QJsonObject OutcomeHandler::replyFor(const Info &info, const Sale &sale) const
{
    QJsonObject reply;
    reply.insert(QStringLiteral("action"), QString());
    reply.insert(QStringLiteral("id"), info.outcomeId);
    reply.insert(QStringLiteral("is_offline"), !isOnline());
    reply.insert(QStringLiteral("ext_module_services"), QJsonObject{{QStringLiteral("enabled"), false}});
    for (const char *empty : {"payments", "history", "partners", "poses", "stores"})
        reply.insert(QLatin1String(empty), QJsonArray());
    reply.insert(QStringLiteral("uid"), sale.uid);
    reply.insert(QStringLiteral("outcome"),
                 QJsonDocument::fromJson(sale.outcome.toUtf8()).object());
    reply.insert(QStringLiteral("goods"),
                 QJsonDocument::fromJson(sale.goods.value_or(QString()).toUtf8()).array());
    reply.insert(QStringLiteral("price_id"), sale.price.value_or(0));
    reply.insert(QStringLiteral("cur_name"), Settings::global()->pos()->curName());
    return reply;
}

bool OutcomeHandler::queueSale(const QJsonObject &body, const QString &uid, const QString &session,
                               const QString &clientId)
{
    const QJsonValue carryout = body.value(QStringLiteral("check_carryout"));
    if (carryout.isBool() && carryout.toBool()) {
        qDebug().noquote() << "В запросе есть check_carryout - пока не выгружаю продажу";
        return true;
    }
    if (!m_queue)
        return false;
    // The upload reads the row when its turn comes: one pending upload
    // carries every change made before it, and the backend gets the sale once.
    if (m_queue->hasPending(Event::OUTCOME, uid)) {
        qDebug().noquote() << "Выгрузка продажи" << uid << "уже ожидает в очереди";
        return true;
    }
    qDebug().noquote() << "Продажа создана. Сообщаю о необходимости обновления";
    return m_queue->addOne(Event(QString(), uid, Event::OUTCOME, session, clientId, QJsonDocument()));
}

void OutcomeHandler::writeFailedRequest(const Info &info, const QJsonObject &body)
{
    const QString dir = failedRequestsDirectory();
    QDir().mkpath(dir);
    const QString name = QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('_') + QString::number(info.type)
                         + QLatin1Char('_') + info.clientId + QLatin1Char('_') + fileNamePiece(info.outcomeId)
                         + QStringLiteral(".json");
    QSaveFile file(dir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(body).toJson(QJsonDocument::Indented)) < 0
        || !file.commit())
        qCritical().noquote() << "Не удаётся сохранить запрос продажи в файл" << file.fileName() << file.errorString();
}

OutcomeHandler::Replay OutcomeHandler::replay(const QString &filePath, const QString &session)
{
    const QString prefix = QStringLiteral("Обработка запроса из файла '") + QFileInfo(filePath).fileName()
                           + QStringLiteral("' после сбоя сохранения продажи: ");
    const QStringList parts = QFileInfo(filePath).completeBaseName().split(QLatin1Char('_'));
    Info info;
    info.type = parts.value(1) == QLatin1String("1") ? Create : Change;
    info.clientId = parts.value(2);
    info.outcomeId = parts.value(3);

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << prefix + file.errorString();
        return Replay::Retry;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    file.close();
    if (!validBody(doc)) {
        qWarning().noquote() << prefix + QStringLiteral("JSON-запрос не содержит объект outcome");
        return Replay::Rejected;
    }
    const QJsonObject body = doc.object();
    const QString uid = body.value(QStringLiteral("outcome")).toObject().value(QStringLiteral("uid")).toString();
    Sale sale;
    if (!uid.isEmpty()
        && SalesTable(m_databases.reference).latestByUid(uid, info.clientId, LockName, &sale) == ThreadDb::Found::Row) {
        // Found by its uid: the number in the file name may be a safe form
        // of the real one, so the row is looked up again by the uid too.
        info.storedUid = uid;
        if (!sale.outcomeId.isEmpty())
            info.outcomeId = sale.outcomeId;
        qWarning().noquote() << prefix
                                    + QStringLiteral("Продажа была сохранена, но не отправлена в очередь на отгрузку. "
                                                     "Пробую отправить повторно. outcomeId: ")
                                    + info.outcomeId;
    } else {
        QString error;
        if (!storeSale(info, body, session, &error)) {
            qWarning().noquote() << prefix + QStringLiteral("Ошибка создания продажи:") + error;
            return Replay::Retry;
        }
        qDebug().noquote() << "Сохранил продажу" << info.clientId << info.outcomeId;
    }
    if (!findSaleById(info, prefix, &sale))
        return Replay::Retry;
    if (!queueSale(body, sale.uid, session, info.clientId)) {
        qWarning().noquote() << prefix + QStringLiteral("Не удалось поместить продажу в очередь");
        return Replay::Retry;
    }
    QFile::remove(filePath);
    return Replay::Done;
}
