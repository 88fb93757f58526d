/*
 * Answers goods searches from the local catalogue. canHandle() turns down alcohol requests, and
 * handle() turns the address into a GoodsQuery. Search text is first tried as a weight barcode,
 * then the page is looked for in the in-memory index, and the database statement is the fallback
 * when the index is missing, behind or fails. Both ways fill the same page and total, so the reply
 * does not show which one ran.
 */
#include "goodshandler.h"

#include "settings/settings.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/goodsgeneration.h"
#include "store/goodstable.h"
#include "store/threaddb.h"
#include "store/transaction.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>
#include <limits>

namespace {
const QString LockName = QStringLiteral("GoodsHandler::handle");
const QString IndexLockName = QStringLiteral("GoodsHandler::handle.indexed");
const QString TagSeparator = QStringLiteral("$%^|],");

// The query of the URL as a form: "+" is a space, then percent escapes.
QUrlQuery formQuery(const QUrl &url)
{
    // The replacement needs the still encoded text: there a bare + can only mean a space, while a
    // real plus sign is %2B and survives. QUrlQuery by itself leaves + as it is.
    QString raw = url.query(QUrl::FullyEncoded);
    raw.replace(QLatin1Char('+'), QStringLiteral("%20"));
    return QUrlQuery(raw);
}

QString item(const QUrlQuery &query, const QString &name)
{
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

void replyError(HttpResponse *response, const QByteArray &body = QByteArrayLiteral("error"))
{
    response->setStatus(500);
    response->setBody(body);
}

} // namespace

GoodsHandler::GoodsHandler(ThreadDb *goodsDb, GoodsIndex *index, QObject *parent)
    : AbstractHttpHandler({{HttpMethods::HTTP_GET, QStringLiteral("/id(?<shop>[0-9]+)/data/store_goods.php"),
                            QStringLiteral("HTTP запрос передан обработчику остатков товаров на складе")}},
                          parent)
    , m_goods(goodsDb)
    , m_index(index)
{
}

bool GoodsHandler::canHandle(HttpRequest *request)
{
    const RouteMatch route = match(*request);
    if (!route.isValid())
        return false;
    // The query is no part of a route, and alcohol goods are other
    // handlers' business.
    if (item(formQuery(request->url()), QStringLiteral("is_alcohol")) == QLatin1String("true"))
        return false;
    // The request is claimed only after both checks, so one that is turned down stays free for
    // another handler.
    return claim(request, route);
}

// Punctuation is removed, not replaced by a space, so "Milk 3,2%" becomes "milk 32". The Unicode
// option makes Cyrillic letters count as word characters; without it they would be stripped.
QString GoodsHandler::searchText(const QString &search)
{
    static const QRegularExpression notWordOrSpace(QStringLiteral("[^ \\w]"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
    QString text = search.toLower().trimmed();
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    text.remove(notWordOrSpace);
    return text;
}

// The code is 13 characters: 21, five digits of article, five of weight and a last one that is not
// checked here. For 2100123015004 the article is 00123 and the weight 01500. A true result means
// the response is already filled, be it with the item or with an error.
bool GoodsHandler::answerWeightBarcode(const QString &text, const QString &shop, HttpResponse *response)
{
    if (text.size() != 13 || !text.startsWith(QLatin1String("21")))
        return false;
    bool articleOk = false;
    bool weightOk = false;
    const int articleNumber = text.mid(2, 5).toInt(&articleOk);
    const int weight = text.mid(7, 5).toInt(&weightOk);
    // Text that only looks like such a code, or has a zero article or weight, goes on as an
    // ordinary search.
    if (!articleOk || !weightOk || articleNumber == 0 || weight == 0)
        return false;
    // The lookup uses the text and not the parsed number, because the leading zeros belong to the
    // article: 00123, not 123.
    const QString article = text.mid(2, 5);
    qDebug().noquote() << "Проверяем артикул из весового штрихкода:" << article;
    Good found;
    QString error;
    switch (GoodsTable(m_goods).byArticle(article, shop, QStringLiteral("weight_barcode_query"), &found, &error)) {
    case ThreadDb::Found::Error:
        qWarning().noquote() << "Ошибка поиска товара по весовому штрихкоду:" << error;
        replyError(response, QByteArrayLiteral("Ошибка поиска товара по весовому штрихкоду:error"));
        return true;
    case ThreadDb::Found::None:
        return false;
    case ThreadDb::Found::Row:
        break;
    }
    qDebug().noquote() << "Найден весовой товар:" << found.goodId;
    QJsonObject good = found.object();
    // The quantity comes from the barcode in thousandths: 01500 becomes 1.5. It is set on the copy
    // being sent, and nothing is written back to the catalogue.
    good.insert(QStringLiteral("cnt"), double(weight) / 1000.0);
    response->setJson(200, QJsonDocument(QJsonObject{{QStringLiteral("is_offline"), !isOnline()},
                                                     {QStringLiteral("goods"), QJsonArray{good}},
                                                     {QStringLiteral("length"), 1}}));
    return true;
}

GoodsQuery GoodsHandler::queryOf(const QUrlQuery &query, const QString &shop)
{
    GoodsQuery goods;
    goods.shop = shop;
    goods.favouriteOnly = item(query, QStringLiteral("favourite_goods")) == QLatin1String("1");
    // Three cases differ: "false" leaves out keg beer, an absent parameter or another value sets
    // no filter, and "true" was already turned away by canHandle().
    if (query.hasQueryItem(QStringLiteral("is_alcohol"))) {
        const QString alcohol = item(query, QStringLiteral("is_alcohol"));
        qDebug().noquote() << "is_alcohol = " << alcohol;
        goods.notKegBeer = alcohol == QLatin1String("false");
    }
    if (query.hasQueryItem(QStringLiteral("search"))) {
        const QString text = searchText(item(query, QStringLiteral("search")));
        goods.hasText = true;
        // Each word must occur somewhere in the name, in any order, so "milk fresh" also finds
        // "fresh milk".
        goods.nameParts = text.split(QLatin1Char(' '));
        goods.text = text;
        // The bars make the barcode match as a whole value: |123| is not found inside |91234|. The
        // name and article are compared without them.
        goods.barcodeNeedle = QLatin1Char('|') + text + QLatin1Char('|');
    }
    const QString tags = item(query, QStringLiteral("tags"));
    if (!tags.isEmpty()) {
        qDebug().noquote() << "Search by tags: " << tags;
        const QStringList parts = tags.split(TagSeparator);
        for (int i = 0; i < parts.size(); ++i) {
            qDebug().noquote() << "Tag " << i << ": " << parts.at(i);
            // Framed like the barcode, so tag 12 does not match tag 112. An item must carry every
            // requested tag.
            goods.tagNeedles << QLatin1Char('|') + parts.at(i) + QLatin1Char('|');
        }
    }
    goods.inStockOnly = Settings::global()->pos()->noStoreSales() == 0;
    // Counted in 64 bits: a page number from the address cannot overflow.
    const qint64 pageSize =
        query.hasQueryItem(QStringLiteral("page_size")) ? item(query, QStringLiteral("page_size")).toLongLong() : 10;
    // A missing or unreadable page number reads as 0, which gives a negative offset and so ends up
    // as the first page. Page 3 of size 10 gives offset 20.
    const qint64 pageNum = item(query, QStringLiteral("page_num")).toLongLong();
    goods.limit = pageSize;
    qint64 previous = 0;
    qint64 offset = 0;
    // On overflow the offset takes the end of the range that the true product points to: a huge
    // page lands past the last match and comes back empty, a hugely negative one becomes the first
    // page.
    if (qSubOverflow(pageNum, qint64(1), &previous) || qMulOverflow(previous, pageSize, &offset))
        offset = (pageNum > 0) == (pageSize > 0) ? std::numeric_limits<qint64>::max() : 0;
    goods.offset = qMax(qint64(0), offset);
    return goods;
}

void GoodsHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString shopId = request->shop();
    if (shopId.isEmpty()) {
        qWarning().noquote() << "Ошибка в адресе запроса остатков товаров на складе: отсутствует ID клиента";
        replyError(response);
        return;
    }
    const QUrlQuery url = formQuery(request->url());
    const GoodsQuery query = queryOf(url, shopId);
    if (query.hasText) {
        qDebug().noquote() << "Выполняю поиск товара по названию" << query.text;
        // Tried before the ordinary search, since a scale's code holds a weight that differs from
        // one package to the next and is looked up by its article part.
        if (answerWeightBarcode(query.text, shopId, response))
            return;
        qDebug().noquote() << "Весовой товар не найден, продолжаем обычный поиск";
    }

    QJsonArray goods;
    qint64 count = 0;
    // The plain search runs only if the indexed one returned false, and that one writes its
    // outputs only on success, so the fallback starts from an empty page.
    if (!findIndexed(query, &goods, &count) && !findPlain(query, &goods, &count)) {
        replyError(response);
        return;
    }
    QJsonObject reply{{QStringLiteral("is_offline"), !isOnline()},
                      {QStringLiteral("goods"), goods},
                      {QStringLiteral("length"), count}};
    response->setJson(200, QJsonDocument(reply));
    response->setHeader(QStringLiteral("X-Type"), QStringLiteral("Application"));
}

bool GoodsHandler::findIndexed(const GoodsQuery &query, QJsonArray *goods, qint64 *count)
{
    if (!m_index)
        return false;
    const std::shared_ptr<const GoodsSnapshot> snapshot = m_index->snapshot();
    // No snapshot has been built yet. The build is only requested here; this search goes to the
    // database instead of waiting for it.
    if (!snapshot) {
        m_index->refresh();
        return false;
    }
    // The generation and the goods of the page are read in one transaction:
    // what the snapshot found is what the table holds.
    Transaction transaction(m_goods, IndexLockName);
    if (!transaction.isHeld())
        return false;
    // Any difference means the goods changed after the snapshot was taken. A failed read gives a
    // negative generation, which no snapshot has, so it ends here as well.
    if (GoodsGeneration::readUnlocked(m_goods) != snapshot->generation()) {
        transaction.rollback();
        qDebug().noquote() << "Индекс поиска товаров отстал от справочника, ищу по базе";
        m_index->refresh();
        return false;
    }
    const GoodsHits hits = snapshot->find(query);
    QList<QJsonObject> found;
    QString error;
    // The index yields only ids, in page order; the items themselves are read from the table.
    if (!GoodsTable(m_goods).objectsOf(hits.ids, IndexLockName, transaction, &found, &error)) {
        qWarning().noquote() << "Ошибка чтения товара найденного по индексу" << error;
        return false;
    }
    transaction.commit();
    QJsonArray page;
    for (const QJsonObject &good : std::as_const(found))
        page.append(good);
    *goods = page;
    *count = hits.count;
    return true;
}

bool GoodsHandler::findPlain(const GoodsQuery &query, QJsonArray *goods, qint64 *count)
{
    GoodsTable table(m_goods);
    QList<QJsonObject> found;
    QString error;
    if (!table.page(query, LockName, &found, &error)) {
        qWarning().noquote() << "Ошибка запроса к БД в обработчике остатков товара на складе " << error;
        return false;
    }
    QJsonArray page;
    for (const QJsonObject &good : std::as_const(found))
        page.append(good);
    *goods = page;

    // A page that holds the rest of the matches tells their number; only a
    // full page (or an empty one past the end) needs the count.
    const qint64 rows = goods->size();
    // With limit 10 and offset 20, four rows mean 24 matches in all. Ten rows may have more behind
    // them, and no rows at offset 20 only say that the total is 20 or less, so both cases need the
    // count. A negative limit means no limit, so its rows always reach the end.
    if ((query.limit < 0 || rows < query.limit) && (rows > 0 || query.offset == 0)) {
        *count = query.offset + rows;
        return true;
    }
    if (!table.count(query, LockName, count, &error)) {
        qWarning().noquote() << "Ошибка запроса к БД в обработчике остатков товара на складе (запрос количества товаров)"
                             << error;
        return false;
    }
    return true;
}
