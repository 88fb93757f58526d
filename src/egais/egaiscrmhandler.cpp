/*
 * Registers a sale's marked bottles, and then its beer, with the UTM before the register's own job
 * runs. EgaisCrmHandler copies the request and settings into a shared EgaisSale, whose steps hand
 * over to one another: start builds the documents, send posts one, answered sorts the result,
 * accepted prints the slip and next moves on to the beer or the end. A sale ends in done, which
 * calls the worker's finish; fail is the way there for errors. Accepted answers are stored under
 * the request key, so a repeat skips the upload. Relay brings the connection signals back to the
 * handler.
 */
#include "egaiscrmhandler.h"

#include "crm/abstractcrm.h"
#include "egaischeque.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/logbody.h"
#include "settings/settings.h"
#include "store/devicerequests.h"
#include "store/generatereferencesid.h"
#include "utmreply.h"
#include "utmupload.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>

namespace {
constexpr int EgaisSaleId = 1000;
const QString EgaisSalePath = QStringLiteral("/api/egais/sale");
const QString PrinterSalePath = QStringLiteral("/api/printer/sale");

enum class Kind
{
    Alcohol,
    Beer
};
} // namespace

// The signals are the handler's, on its thread; a sale ends in the
// register's thread, maybe after the handler has gone.
struct EgaisCrmHandler::Relay
{
    // Guards the handler pointer between notify, in the sale's thread, and the handler's
    // destructor, which clears it under the same lock.
    QMutex mutex;
    EgaisCrmHandler *handler = nullptr;

    void notify(bool answered)
    {
        QMutexLocker lock(&mutex);
        if (!handler)
            return;
        EgaisCrmHandler *h = handler;
        // Queued, so the signal is emitted from the handler's own event loop. The lock is held
        // until the call is posted, so the handler cannot vanish in between; a call still pending
        // when it is destroyed is dropped by Qt, because the handler is the context object.
        QMetaObject::invokeMethod(
            h,
            [h, answered] {
                if (answered)
                    emit h->utmConnectionSuccess();
                else
                    emit h->utmConnectionError();
            },
            Qt::QueuedConnection);
    }
};

namespace {
// One EGAIS sale as it runs in the register's thread. Everything it needs is
// copied in when the request comes: the handler may be gone meanwhile.
struct EgaisSale : std::enable_shared_from_this<EgaisSale>
{
    AbstractCRM *crm = nullptr;
    SharedDatabases databases;
    std::shared_ptr<EgaisCrmHandler::Relay> relay;
    QUrl url;
    QString fsrarId;
    int timeoutMs = 30000;
    bool ignoreSlipError = false;
    bool printing = false; // "/api/printer/sale": slip and fiscal receipt
    bool offline = false;
    // An empty key switches off both the lookup and the storing of UTM answers.
    QString key;
    QString path;
    QByteArray body;
    // SHA-256 of the body in hex. With the path it tells a repeat of the same sale from another
    // sale that uses the same key.
    QByteArray bodyHash;
    DeviceHandler::Job fiscal; // CRMHandler's own job for the request
    // The worker's callback that ends the job. It is set before start runs and moved out by done.
    DeviceHandler::Finish finish;

    QJsonObject request;
    EgaisCheque::Documents documents;
    // One entry per document sent or replayed, alcohol first: the UTM's text, or an empty string
    // when it refused or gave no usable HTTP answer. Error replies carry it too, so the client
    // sees what was registered before the failure.
    QJsonArray responses;
    int detail = 0;
    // Made by the first upload, reused for the beer and released in done, so a sale replayed
    // wholly from stored answers never creates one.
    QNetworkAccessManager *network = nullptr;

    void start();
    void send(Kind kind);
    void answered(Kind kind, const UtmUpload::Result &result);
    void accepted(Kind kind, const QByteArray &answer, const QString &url, const QString &sign);
    void next(Kind kind);
    void fail(Kind kind, int code);
    void done(const DeviceAnswer &answer);
    bool recorded(Kind kind, QByteArray *answer, QString *url, QString *sign, bool *conflict);
    void record(Kind kind, const QByteArray &answer, const QString &url, const QString &sign);
};

DeviceAnswer jsonAnswer(int status, const QJsonObject &object)
{
    return DeviceAnswer{status, QJsonDocument(object).toJson(QJsonDocument::Indented)};
}

const char *scopeOf(Kind kind)
{
    return kind == Kind::Alcohol ? EgaisCrmHandler::AlcoholScope : EgaisCrmHandler::BeerScope;
}

// Ends the sale. It must run once only: afterwards finish is empty, and calling an empty
// std::function throws. Each path therefore returns right after done, fail or next.
void EgaisSale::done(const DeviceAnswer &answer)
{
    if (network) {
        network->deleteLater();
        network = nullptr;
    }
    // The worker's job holds this sale and the sale holds the job's finish:
    // the cycle is broken here, once.
    const DeviceHandler::Finish finished = std::move(finish);
    // Moving from a std::function leaves it in an unspecified state, so it is emptied explicitly;
    // otherwise it might keep its captures alive.
    finish = nullptr;
    fiscal = nullptr;
    finished(answer);
}

// Entry point in the register's thread. It checks the request and builds both documents before
// anything is sent, so a request that cannot be read whole fails with nothing registered.
void EgaisSale::start()
{
    const QJsonDocument parsed = QJsonDocument::fromJson(body);
    // EgaisCheque::build relies on "items" being an array, so this check has to come first.
    if (!parsed.isObject() || !parsed.object().value(QStringLiteral("items")).isArray()) {
        qCritical().noquote() << "Некорректный формат запроса продажи к ККМ";
        done(jsonAnswer(500, {{QStringLiteral("error"), 100}}));
        return;
    }
    request = parsed.object();
    qDebug().noquote() << "Sale data: " + bodyForLog(body, 8000);
    // Without a database the number stays 0 and the documents are built with cheque number 1.
    int number = 0;
    if (databases)
        databases->with([&](const DatabaseSet &set) {
            if (set.sys)
                number = GenerateReferencesId::getId(set.sys);
        });
    documents = EgaisCheque::build(request, fsrarId, number + 1);
    if (documents.malformed) {
        done(jsonAnswer(500, {{QStringLiteral("error"), 100}}));
        return;
    }
    qDebug().noquote() << "Alcohol" << documents.bottles;
    qDebug().noquote() << "Beer" << documents.beers;
    if (documents.bottles == 0 && documents.beers == 0) {
        qDebug().noquote() << "В чеке не найдена алкогольная продукция";
        // Nothing to register, so the job prepared by CRMHandler gives the whole answer, without
        // "egais_responses".
        done(fiscal());
        return;
    }
    if (documents.bottles > 0) {
        qDebug().noquote() << "Отправка запроса с алкоголем в ЕГАИС";
        send(Kind::Alcohol);
    } else {
        // With no bottles the alcohol step counts as finished. For 0 bottles and 2 beers,
        // next(Alcohol) sends the beer document, and its acceptance leads to next(Beer), which
        // ends the sale.
        next(Kind::Alcohol);
    }
}

// Looks for an answer stored under this key and kind. False means the document has to be sent.
// True means either a usable stored answer or, with *conflict set, a key that belongs to another
// sale; in that case the other outputs are left untouched.
bool EgaisSale::recorded(Kind kind, QByteArray *answer, QString *url, QString *sign, bool *conflict)
{
    if (key.isEmpty() || !databases)
        return false;
    DeviceRequest earlier;
    ThreadDb::Found found = ThreadDb::Found::None;
    databases->with([&](const DatabaseSet &set) {
        if (set.sys)
            found = DeviceRequestsTable(set.sys).find(QString::fromLatin1(scopeOf(kind)), key,
                                                      QStringLiteral("EgaisSale::recorded"), &earlier);
    });
    if (found != ThreadDb::Found::Row)
        return false;
    // Path and body must both match, so the same key and body sent first to one sale path and then
    // to the other is a conflict, not a repeat.
    if (earlier.path != path || earlier.bodyHash != bodyHash) {
        *conflict = true;
        return true;
    }
    const QJsonObject kept = QJsonDocument::fromJson(earlier.reply).object();
    *answer = kept.value(QStringLiteral("answer")).toString().toUtf8();
    *url = kept.value(QStringLiteral("url")).toString();
    *sign = kept.value(QStringLiteral("sign")).toString();
    // A row without a URL or signature could not fill the slip, so it counts as not found.
    return !url->isEmpty() && !sign->isEmpty();
}

// Stores the raw answer with the URL and signature already taken out of it, so that recorded can
// replay it without parsing the UTM's XML again.
void EgaisSale::record(Kind kind, const QByteArray &answer, const QString &url, const QString &sign)
{
    if (key.isEmpty() || !databases)
        return;
    const QJsonObject kept{{QStringLiteral("answer"), QString::fromUtf8(answer)},
                           {QStringLiteral("url"), url},
                           {QStringLiteral("sign"), sign}};
    const DeviceRequest row{QString::fromLatin1(scopeOf(kind)), key, path, bodyHash, QDateTime::currentSecsSinceEpoch(),
                            200, QJsonDocument(kept).toJson(QJsonDocument::Compact)};
    bool stored = false;
    databases->with([&](const DatabaseSet &set) {
        if (set.sys)
            stored = DeviceRequestsTable(set.sys).record(row, QStringLiteral("EgaisSale::record"));
    });
    // A failed write is only logged: the UTM has already accepted the document, so the sale goes
    // on.
    if (!stored)
        qCritical().noquote() << "Не удалось записать ответ УТМ по ключу запроса: повтор продажи отправит документ в ЕГАИС снова";
}

// Handles one document: replays a stored answer if there is one, otherwise posts it and returns at
// once. The sale then continues in answered when the reply comes.
void EgaisSale::send(Kind kind)
{
    QByteArray answer;
    QString keptUrl;
    QString keptSign;
    bool conflict = false;
    if (recorded(kind, &answer, &keptUrl, &keptSign, &conflict)) {
        if (conflict) {
            // The key names another sale: its registration is not this one's.
            qWarning().noquote() << "Ключ запроса уже использован для другой продажи ЕГАИС";
            // A conflict on the beer key can come after the alcohol was accepted, so the answers
            // gathered so far go back with the error.
            done(jsonAnswer(409, {{QStringLiteral("error"), 409}, {QStringLiteral("egais_responses"), responses}}));
            return;
        }
        qInfo().noquote() << "Документ ЕГАИС по этому ключу запроса уже принят УТМ - отдаю записанный ответ без отправки";
        // A replay takes the same path as a fresh answer, so a printing sale prints its slip again
        // and then goes on to the beer and the receipt.
        accepted(kind, answer, keptUrl, keptSign);
        return;
    }
    const QByteArray &xml = kind == Kind::Alcohol ? documents.alcohol : documents.beer;
    qDebug().noquote() << "Отправляю запрос в ЕГАИС" << QString::fromUtf8(xml);
    if (!network)
        network = new QNetworkAccessManager(crm); // the register's thread; goes with the register at the latest
    // The callback owns a reference to the sale, which keeps it alive while the upload runs.
    // shared_from_this works only because laterJobFor creates the sale with make_shared.
    UtmUpload::post(network, url, xml, timeoutMs,
                    [self = shared_from_this(), kind](const UtmUpload::Result &result) { self->answered(kind, result); });
}

// Maps the upload's outcome to the sale's error code: 146 for no usable HTTP answer, 147 for a
// refusal, 148 for a 200 answer whose XML is broken or lacks the URL or signature.
void EgaisSale::answered(Kind kind, const UtmUpload::Result &result)
{
    switch (result.outcome) {
    case UtmUpload::Outcome::Answered: {
        qDebug().noquote() << QString::fromUtf8(result.body);
        relay->notify(true);
        const UtmReply reply = UtmReply::parse(result.body);
        qDebug().noquote() << "XML ЕГАИС url" << reply.url;
        qDebug().noquote() << "XML ЕГАИС sign" << reply.sign;
        qDebug().noquote() << "XML ЕГАИС ver" << reply.ver;
        // An answer we cannot use is still what the UTM said: it goes back.
        const auto unusable = [&] {
            responses.append(QString::fromUtf8(result.body));
            fail(kind, 148);
        };
        // Checked before the fields, because the parser may have read a URL and signature before
        // it met the broken part.
        if (!reply.xmlError.isEmpty()) {
            qWarning().noquote() << "Ошибка при чтении XML ЕГАИС" << reply.xmlError << "line" << reply.line << "column"
                                 << reply.column;
            unusable();
            return;
        }
        if (reply.url.isEmpty()) {
            qWarning().noquote() << "Не найден URL кода ЕГАИС";
            unusable();
            return;
        }
        if (reply.sign.isEmpty()) {
            qWarning().noquote() << "Не найдена цифровая подпись ЕГАИС";
            unusable();
            return;
        }
        // Accepted: the bottles are registered whatever happens next.
        record(kind, result.body, reply.url, reply.sign);
        accepted(kind, result.body, reply.url, reply.sign);
        return;
    }
    case UtmUpload::Outcome::Refused:
        qDebug().noquote() << QString::fromUtf8(result.body.left(8000));
        for (const QString &error : UtmReply::errors(result.body))
            qDebug().noquote() << "XML ЕГАИС error" << error;
        // A refusal still proves that the UTM can be reached, so it is signalled as a success of
        // the connection.
        relay->notify(true);
        qWarning().noquote() << "Ошибка отправки запроса в УТМ";
        responses.append(QString());
        fail(kind, 147);
        return;
    case UtmUpload::Outcome::Failed:
        qWarning().noquote() << "Ошибка отправки запроса в УТМ";
        relay->notify(false);
        responses.append(QString());
        fail(kind, 146);
        return;
    }
}

// Continues after a document is registered, whether just now or by an earlier request. Its answer
// is added first, so that a slip failure still reports it.
void EgaisSale::accepted(Kind kind, const QByteArray &answer, const QString &url, const QString &sign)
{
    responses.append(QString::fromUtf8(answer));
    // Only the alcohol document gets a slip, and only on the printing path; beer goes straight on
    // to next.
    if (kind == Kind::Alcohol && printing) {
        const QJsonObject check = request.value(QStringLiteral("check")).toObject();
        const QJsonObject legal = check.value(QStringLiteral("legal")).toObject();
        auto text = [](const QJsonObject &o, const char *member) {
            return EgaisCheque::scalarText(o.value(QLatin1String(member)));
        };
        const QStringList lines{
            QStringLiteral("ИНН:") + text(legal, "inn") + QStringLiteral(" КПП: ") + text(legal, "kpp"),
            QStringLiteral("КАССА: ") + text(request, "ccm_num") + QStringLiteral(" СМЕНА: ") + text(request, "shift"),
            QStringLiteral("ЧЕК: ") + text(check, "doc_num") + QStringLiteral(" ДАТА: ") + text(check, "doc_date")};
        int qrError = 0;
        const CrmResult slip = crm->egaisSlip(lines, url, sign, &qrError);
        if (!slip.ok()) {
            // With the setting on, only details 150 and 111 are forgiven. Any other slip failure
            // ends the sale here, before the beer is sent or the receipt printed.
            if (!(ignoreSlipError && (qrError == 150 || qrError == 111))) {
                fail(kind, qrError);
                return;
            }
            detail = qrError;
        }
    }
    next(kind);
}

// Chooses the step after the given kind. Beer is sent only when coming from the alcohol step,
// which keeps it from being sent twice.
void EgaisSale::next(Kind kind)
{
    if (kind == Kind::Alcohol && documents.beers > 0) {
        qDebug().noquote() << "Отправка запроса с пивом в ЕГАИС";
        send(Kind::Beer);
        return;
    }
    if (!printing) {
        done(jsonAnswer(200, {{QStringLiteral("error"), detail},
                              {QStringLiteral("is_offline"), offline},
                              {QStringLiteral("egais_responses"), responses}}));
        return;
    }
    // Runs last, once every document has been accepted, so a failed registration leaves no fiscal
    // receipt.
    DeviceAnswer answer = fiscal();
    QJsonDocument reply = QJsonDocument::fromJson(answer.body);
    // The register's status is kept, and a body that is not a JSON object is passed on unchanged.
    if (reply.isObject()) {
        QJsonObject object = reply.object();
        object.insert(QStringLiteral("egais_responses"), responses);
        answer.body = QJsonDocument(object).toJson(QJsonDocument::Indented);
    }
    done(answer);
}

// Ends the sale with HTTP 500 and the given code. Documents accepted earlier are not withdrawn;
// their stored answers let a repeat with the same key carry on.
void EgaisSale::fail(Kind kind, int code)
{
    qCritical().noquote() << (kind == Kind::Alcohol ? "Ошибка отправки запроса в ЕГАИС (алкоголь)"
                                                    : "Ошибка отправки запроса в ЕГАИС (пиво)");
    // A slip that failed without saying why is still a failed slip.
    done(jsonAnswer(500, {{QStringLiteral("error"), code == 0 ? 145 : code},
                          {QStringLiteral("egais_responses"), responses}}));
}
} // namespace

EgaisCrmHandler::EgaisCrmHandler(AbstractCRM *crm, DeviceWorker *worker, SharedDatabases databases, QObject *parent)
    : CRMHandler(crm, worker, std::move(databases),
                 Extension{QStringLiteral("HTTP-запрос должен быть передан обработчику ККМ (через ЕГАИС)"),
                           QStringLiteral("Обработка запроса ККМ через ЕГАИС"),
                           {Command{{HttpMethods::HTTP_POST}, EgaisSalePath, false, true, true, EgaisSaleId}},
                           {{EgaisSaleId, QStringLiteral("HTTP-запрос должен быть передан обработчику ККМ (для ЕГАИС)")}}},
                 parent)
    , m_relay(std::make_shared<Relay>())
{
    m_relay->handler = this;
    // The address and the slip flag are read here and can be changed by the setters; the owner's
    // id and timeout are read anew for each sale.
    setUtmAddress(Settings::global() ? Settings::global()->egais()->utmAddress() : QString());
    m_ignoreSlipError = Settings::global() && Settings::global()->egais()->ignoreSlipError();
}

EgaisCrmHandler::~EgaisCrmHandler()
{
    // Waits for a notify in progress. Later ones find a null handler and do nothing, while the
    // sale itself runs on.
    QMutexLocker lock(&m_relay->mutex);
    m_relay->handler = nullptr;
}

// Adds the slash only if it is missing, so "host" and "host/" both give "host/xml".
void EgaisCrmHandler::setUtmAddress(const QString &address)
{
    QString url = address;
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    m_chequeUrl = QUrl(url + QStringLiteral("xml"));
}

// Takes over the two sale commands and leaves the rest to CRMHandler. Everything the sale needs is
// gathered now, as the returned job may run after the handler is gone.
DeviceHandler::LaterJob EgaisCrmHandler::laterJobFor(const Command *command, const HttpRequest &request)
{
    const bool egaisSale = command && command->id == EgaisSaleId;
    const bool printerSale = command && command->path == PrinterSalePath && request.method() == HttpMethods::HTTP_POST;
    if (!egaisSale && !printerSale)
        return CRMHandler::laterJobFor(command, request);
    auto sale = std::make_shared<EgaisSale>();
    sale->crm = crm();
    sale->databases = databases();
    sale->relay = m_relay;
    sale->url = m_chequeUrl;
    if (Settings *settings = Settings::global()) {
        sale->fsrarId = settings->egais()->fsrarId();
        sale->timeoutMs = settings->egais()->utmTimeout();
    }
    sale->ignoreSlipError = m_ignoreSlipError;
    sale->printing = printerSale;
    // The state when the request arrived, not when its turn in the worker comes.
    sale->offline = !isOnline();
    sale->key = requestKey(request);
    sale->path = request.path();
    sale->body = request.body();
    sale->bodyHash = QCryptographicHash::hash(request.body(), QCryptographicHash::Sha256).toHex();
    // Without EGAIS positions the request is the register's own; for the
    // EGAIS-only path that means a command it does not know.
    sale->fiscal = CRMHandler::jobFor(egaisSale ? nullptr : command, request);
    // The job holds the sale and the sale holds finish until done lets go of it.
    return [sale](const Finish &finish) {
        sale->finish = finish;
        sale->start();
    };
}
