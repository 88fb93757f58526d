/*
 * Runs a chain of answers: update() takes the settings into m_run and asks for page 1, and
 * pageArrived() parses each answer, requests the following page and writes the current one. Every
 * run that update() starts ends in finishRun(), with or without success; runs that got as far as a
 * page pass through endRun() first, which decides whether the stored mark moves. A total of -1 in
 * m_run means failure. The text helpers build the columns that searches compare, so a search text
 * has to be normalised in the same way to match.
 */
#include "goodsupdater.h"

#include "settings/settings.h"
#include "backend/backendrequest.h"
#include "store/goodstable.h"
#include "store/threaddb.h"
#include "store/transaction.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {
// storePage() gives this one name to the transaction and to the table calls made inside it.
const QString LockName = QStringLiteral("GoodsUpdater::updateGood.insert");
}

GoodsUpdater::GoodsUpdater(ThreadDb *goodsDb, QObject *parent)
    : QObject(parent)
    , m_goods(goodsDb)
{
}

// Example: "Milk 3,2%" becomes "milk32". Text with nothing but punctuation or spaces becomes an
// empty string, which barcodeList() relies on to drop such codes.
QString GoodsUpdater::normalised(const QString &text)
{
    // Lower case, and only what a Unicode "\w" is: letters, digits (of any
    // script) and "_". Three columns of every good of every page go through
    // here: a loop over the characters, not a regular expression.
    const QString lower = text.toLower();
    QString kept;
    kept.reserve(lower.size());
    const QChar *at = lower.constData();
    const QChar *end = at + lower.size();
    while (at < end) {
        char32_t code = at->unicode();
        qsizetype width = 1;
        // A character outside the 16-bit range takes two QChars. They are joined to be classified,
        // then kept or dropped together, so a pair is never split. The check of at + 1 against end
        // keeps at[1] inside the string.
        if (at->isHighSurrogate() && at + 1 < end && at[1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(at[0], at[1]);
            width = 2;
        } else if (at->isSurrogate()) {
            // Not text at all: left to the expression, which has always
            // decided what such a name keeps.
            static const QRegularExpression notWord(QStringLiteral("[^\\w]"),
                                                    QRegularExpression::UseUnicodePropertiesOption);
            // The expression works on the whole lowered text, so what the loop has gathered in
            // kept so far is thrown away.
            return QString(lower).remove(notWord);
        }
        if (code == U'_' || QChar::isLetterOrNumber(code))
            kept.append(at, width);
        at += width;
    }
    return kept;
}

// Example: a barcode "460-1" with barcodes ["4602", ""] gives "|4601|4602|". With no usable code
// the result is a single "|". A value that is not a string reads as empty and is left out, since
// "||" would be an entry with no code; a code present in both arguments is listed twice.
QString GoodsUpdater::barcodeList(const QJsonValue &barcode, const QJsonValue &barcodes)
{
    QString list = QStringLiteral("|");
    const QString main = normalised(barcode.toString());
    if (!main.isEmpty())
        list += main + QLatin1Char('|');
    for (const QJsonValue &code : barcodes.toArray()) {
        const QString one = normalised(code.toString());
        if (one.isEmpty()) {
            qDebug().noquote() << "Empty barcode in barcodes list:" << QJsonDocument(barcodes.toArray()).toJson(QJsonDocument::Compact);
            continue;
        }
        list += one + QLatin1Char('|');
    }
    return list;
}

void GoodsUpdater::update()
{
    qDebug().noquote() << "Запускаю обновление справочников товаров";
    // The run lives on between answers, after this method has returned, so the flag stays set
    // until finishRun(). A call made meanwhile emits neither signal.
    if (m_running) {
        qDebug().noquote() << "Обновление справочников товаров уже выполняется";
        return;
    }
    m_running = true;
    emit startUpdate();
    const Settings *settings = Settings::global();
    // The first two characters are dropped here; requestPage() puts "id" before the rest in its
    // path.
    const QString shop = settings->quillbox()->clientId().mid(2);
    const QString session = settings->pos()->lastSession();
    if (session.isEmpty()) {
        qWarning().noquote() << "Невозможно обновить справочник товаров, пустая сессия!";
        // No page was asked for, so endRun() is skipped and the stored mark stays untouched.
        finishRun();
        return;
    }
    // Only the length of the session goes to the log, not the session itself.
    qDebug().noquote() << QStringLiteral("Обновляю справочник товаров для ") + shop + QStringLiteral("; session: ")
                              + QString::number(session.size());
    m_run = Run();
    m_run.shop = shop;
    m_run.session = session;
    // At least 1, because pageArrived() divides by it.
    m_run.pageSize = qMax(1, settings->references()->goodsUpdatePageSize());
    m_run.changedFrom = settings->pos()->lastUpdateGoods();
    qDebug().noquote() << QStringLiteral("Дата последнего обновления справочников клиента ") + shop + QStringLiteral(": ")
                              + (m_run.changedFrom.isEmpty() ? QStringLiteral("Справочники не загружались")
                                                             : m_run.changedFrom);
    requestPage(1);
}

void GoodsUpdater::finishRun()
{
    qDebug().noquote() << "Закончил обновление справочников товаров";
    // Cleared before the signal, so a directly connected slot can call update() again at once.
    m_running = false;
    emit finishUpdate();
}

// Shop, session, page size and mark come from m_run, not from the settings: page numbers only fit
// together while the size and the mark stay the same for the whole run.
void GoodsUpdater::requestPage(int page)
{
    const QString posId = Settings::global()->quillbox()->posId();
    BackendRequest request = BackendRequest::get(QStringLiteral("/id%1/dedovo/off/cache/goods").arg(m_run.shop), m_timeout);
    request.session = m_run.session;
    // An empty mark means no run has completed yet, so ch_from is left out and the whole catalogue
    // is asked for.
    if (m_run.changedFrom.isEmpty()) {
        request.query = QStringLiteral("page_size=%1&page_num=%2&pos_id=%3&return_suggestions=true")
                            .arg(m_run.pageSize)
                            .arg(page)
                            .arg(posId);
        qDebug().noquote() << QStringLiteral("Загружаю список всех товаров для клиента ") + m_run.shop
                                  + QStringLiteral(" со страницы ") + QString::number(page);
    } else {
        request.query = QStringLiteral("page_size=%1&ch_from=%2&page_num=%3&pos_id=%4&return_suggestions=true")
                            .arg(m_run.pageSize)
                            .arg(m_run.changedFrom)
                            .arg(page)
                            .arg(posId);
        qDebug().noquote() << QStringLiteral("Обновляю список товаров для клиента ") + m_run.shop
                                  + QStringLiteral(" со страницы ") + QString::number(page) + QStringLiteral(" с даты ")
                                  + m_run.changedFrom;
    }
    // Answered later in this thread's loop; the call goes with this object
    // when the thread ends.
    m_call = BackendClient().start(request, this, [this, page](const BackendReply &reply) { pageArrived(page, reply); });
}

void GoodsUpdater::pageArrived(int page, const BackendReply &reply)
{
    m_run.page = page;
    QJsonArray goods;
    m_run.total = receivePage(reply, page, &goods);
    // Both 0 and -1 stop here, but endRun() tells them apart: 0 is a complete run with nothing to
    // write and moves the mark, -1 keeps it.
    if (m_run.total < 1) {
        endRun();
        return;
    }
    // Rounded up: 250 goods at 100 a page give (250 + 99) / 100 = 3 pages, 200 give 2. Worked out
    // again from each answer, so the last page follows a total that changes during the run.
    m_run.pages = (m_run.total + m_run.pageSize - 1) / m_run.pageSize;
    const bool more = page < m_run.pages;
    // The next page is on its way while this one is written: the backend's
    // time and the database's overlap instead of adding up. Its answer waits
    // in this thread's queue until the writing is done.
    if (more)
        requestPage(page + 1);
    if (!storePage(m_run.shop, goods)) {
        m_run.total = -1;
        // m_call is the following page only if one was requested above. It must not arrive after
        // the run has ended. Pages committed earlier stay, and the next run fetches them again
        // from the old mark.
        if (more && m_call)
            m_call->cancel();
        endRun();
        return;
    }
    if (!more)
        endRun();
}

void GoodsUpdater::endRun()
{
    qDebug().noquote() << QStringLiteral("Закончил обновление справочников товаров для клиента ") + m_run.shop
                              + QStringLiteral(", последняя страница:") << m_run.page << ", всего страниц:" << m_run.pages
                       << ", всего товаров: " << m_run.total;
    // A failed run keeps the mark: the next one starts from the same point.
    if (m_run.total != -1) {
        Settings *settings = Settings::global();
        qDebug().noquote() << "Set LastUpdateGoods:" << m_serverTime;
        // The mark is the backend's own server_time, so a wrong local clock does not shift it.
        settings->pos()->setLastUpdateGoods(m_serverTime);
        settings->pos()->sync();
    }
    finishRun();
}

// All checks come before the first assignment: a rejected answer changes neither goods,
// m_serverTime nor the stored clock difference.
int GoodsUpdater::receivePage(const BackendReply &reply, int page, QJsonArray *goods)
{
    if (reply.timedOut) {
        qWarning().noquote() << "Ошибка получения справочника товаров: timeout";
        return -1;
    }
    if (!reply.ok()) {
        qWarning().noquote() << "Ошибка загрузки справочника товаров. Error:"
                             << reply.errorName()
                             << ", status code:" << reply.status;
        return -1;
    }
    qDebug().noquote() << "Справочник товаров получен со страницы" << page;
    qDebug().noquote() << "Парсим српавочник товаров";
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
    if (!doc.isObject()) {
        qWarning().noquote() << "Ошибка загрузки справочника товаров: похоже, что в ответе не JSON";
        qWarning().noquote() << "Error:" << error.errorString() << "; offset: " << error.offset;
        return -1;
    }
    const QJsonObject object = doc.object();
    if (!object.value(QStringLiteral("goods")).isArray()) {
        qWarning().noquote() << "Ошибка загрузки справочника товаров: аттрибут goods должен быть массивом";
        return -1;
    }
    if (!object.value(QStringLiteral("length")).isDouble()) {
        qWarning().noquote() << "Ошибка загрузки справочника товаров: аттрибут length должен быть числом";
        return -1;
    }
    const qint64 serverTime = object.value(QStringLiteral("server_time")).toVariant().toLongLong();
    // Positive when the local clock is ahead: local 1000 and server 940 give 60.
    const qint64 delta = QDateTime::currentSecsSinceEpoch() - serverTime;
    Settings::global()->pos()->setServerTimeDelta(int(delta));
    qDebug().noquote() << "Обновляю расхождение времени с сервером:" << delta << "сек";
    m_serverTime = QString::number(serverTime);
    *goods = object.value(QStringLiteral("goods")).toArray();
    const int length = object.value(QStringLiteral("length")).toInt();
    qDebug().noquote() << "Парсинг завершён. Кол-во товаров:" << goods->size() << ", общее количество товаров:" << length;
    return length;
}

bool GoodsUpdater::storePage(const QString &shop, const QJsonArray &goods)
{
    Transaction transaction(m_goods, LockName);
    if (!transaction.isHeld())
        return false;
    GoodsTable table(m_goods);
    for (const QJsonValue &value : goods) {
        // An element that is not an object is passed over without failing the page.
        if (!value.isObject())
            continue;
        const QJsonObject object = value.toObject();
        const qint64 id = object.value(QStringLiteral("id")).toVariant().toLongLong();
        bool ok = false;
        QString error;
        if (object.value(QStringLiteral("fdel")).toBool()) {
            ok = table.remove(shop, id, LockName, transaction, &error);
        } else {
            Good good;
            good.clientId = shop;
            good.goodId = id;
            good.good = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
            good.goodName = object.value(QStringLiteral("name")).toString();
            good.article = object.value(QStringLiteral("article")).toString();
            const QJsonValue barcode = object.value(QStringLiteral("barcode"));
            // Only a JSON null gives an empty QVariant. A missing member is Undefined, not null,
            // and takes the string branch.
            good.barcode = barcode.isNull() ? QVariant() : QVariant(barcode.toString());
            good.isFavourite = object.value(QStringLiteral("is_favourite")).toBool() ? 1 : 0;
            good.goodNameLower = normalised(good.goodName);
            good.articleLower = normalised(good.article);
            good.barcodeLower = barcodeList(barcode, object.value(QStringLiteral("barcodes")));
            // Framed like the barcodes, so a whole tag can be found as "|tag|", but the tags are
            // not normalised: ["a", "B"] gives "|a|B|".
            good.tags = QStringLiteral("|");
            for (const QJsonValue &tag : object.value(QStringLiteral("tags")).toArray())
                good.tags += tag.toString() + QLatin1Char('|');
            // Kept as whole thousandths: 1.25 becomes 1250. Rounded, not cut, because a product
            // such as 1.005 * 1000 can land just below 1005.
            good.avial = qRound64(object.value(QStringLiteral("avial")).toDouble() * 1000);
            good.isAlcohol = object.value(QStringLiteral("is_alcohol")).toInt();
            good.isBeer = object.value(QStringLiteral("is_beer")).toInt();
            good.markingGroup = object.value(QStringLiteral("marked_group_id")).toString();
            good.ignoreGoodCount = object.value(QStringLiteral("ignore_good_count")).toInt();
            ok = table.replace(good, LockName, transaction, &error);
        }
        if (!ok) {
            qWarning().noquote() << "Good" << id << "DB insert error" << error;
            // One failed row gives up the whole page, including the rows before it, and
            // pageArrived() then ends the run as failed.
            return false; // rolled back
        }
    }
    // A failed commit counts as a failed page too, so the mark cannot move past goods that were
    // not stored.
    return transaction.commit();
}
