#include "goodshandler.h"

#include "app/settings/settings.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/threaddb.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrlQuery>

namespace {
const QString LockName = QStringLiteral("GoodsHandler::handle");
const QString TagSeparator = QStringLiteral("$%^|],");

// The query of the URL as a form: "+" is a space, then percent escapes.
QUrlQuery formQuery(const QUrl &url)
{
    QString raw = url.query(QUrl::FullyEncoded);
    raw.replace(QLatin1Char('+'), QStringLiteral("%20"));
    return QUrlQuery(raw);
}

QString item(const QUrlQuery &query, const QString &name)
{
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// Containment without LIKE: a "_" or "%" in the text is a character, not a
// wildcard.
QString contains(const QString &column)
{
    return QStringLiteral("instr(%1, ?) > 0").arg(column);
}

void replyError(HttpResponse *response, const QByteArray &body = QByteArrayLiteral("error"))
{
    response->setStatus(500);
    response->setBody(body);
}

QJsonArray goodsOf(QSqlQuery &query, ThreadDb *db)
{
    QJsonArray goods;
    while (db->next(query, LockName, true))
        goods.append(QJsonDocument::fromJson(query.value(QStringLiteral("good")).toString().toUtf8()).object());
    return goods;
}

void bindAll(QSqlQuery &query, const QVariantList &values)
{
    for (const QVariant &v : values)
        query.addBindValue(v);
}
} // namespace

GoodsHandler::GoodsHandler(ThreadDb *goodsDb, QObject *parent)
    : AbstractHttpHandler(parent)
    , m_goods(goodsDb)
    , m_matcher(HttpMethods::HTTP_GET, QStringLiteral("/id([0-9]+)/data/store_goods.php"))
{
}

bool GoodsHandler::canHandle(HttpRequest *request)
{
    if (!m_matcher.matches(*request))
        return false;
    if (item(formQuery(request->url()), QStringLiteral("is_alcohol")) == QLatin1String("true"))
        return false; // alcohol goods are other handlers' business
    qDebug().noquote() << "HTTP запрос передан обработчику остатков товаров на складе";
    return true;
}

QString GoodsHandler::searchText(const QString &search)
{
    static const QRegularExpression notWordOrSpace(QStringLiteral("[^ \\w]"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
    QString text = search.toLower().trimmed();
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    text.remove(notWordOrSpace);
    return text;
}

bool GoodsHandler::answerWeightBarcode(const QString &text, const QString &shop, HttpResponse *response)
{
    if (text.size() != 13 || !text.startsWith(QLatin1String("21")))
        return false;
    bool articleOk = false;
    bool weightOk = false;
    const int articleNumber = text.mid(2, 5).toInt(&articleOk);
    const int weight = text.mid(7, 5).toInt(&weightOk);
    if (!articleOk || !weightOk || articleNumber == 0 || weight == 0)
        return false;
    const QString article = text.mid(2, 5);
    qDebug().noquote() << "Проверяем артикул из весового штрихкода:" << article;
    const QString lockName = QStringLiteral("weight_barcode_query");
    QSqlQuery query = m_goods->query();
    query.prepare(QStringLiteral("SELECT * FROM goods WHERE article = :article AND client_id = :client_id;"));
    query.bindValue(QStringLiteral(":article"), article);
    query.bindValue(QStringLiteral(":client_id"), shop);
    if (!m_goods->exec(query, lockName)) {
        qWarning().noquote() << "Ошибка поиска товара по весовому штрихкоду:" << query.lastError().text();
        replyError(response, QByteArrayLiteral("Ошибка поиска товара по весовому штрихкоду:error"));
        return true;
    }
    if (!m_goods->first(query, lockName, true))
        return false;
    qDebug().noquote() << "Найден весовой товар:" << query.value(QStringLiteral("good_id")).toInt();
    QJsonObject good = QJsonDocument::fromJson(query.value(QStringLiteral("good")).toString().toUtf8()).object();
    good.insert(QStringLiteral("cnt"), double(weight) / 1000.0);
    response->setJson(200, QJsonDocument(QJsonObject{{QStringLiteral("is_offline"), !isOnline()},
                                                     {QStringLiteral("goods"), QJsonArray{good}},
                                                     {QStringLiteral("length"), 1}}));
    return true;
}

void GoodsHandler::handle(HttpRequest *request, HttpResponse *response)
{
    static const QRegularExpression shopNumber(QStringLiteral("/id([0-9]+)/*"));
    const QRegularExpressionMatch shop = shopNumber.match(request->path());
    if (!shop.hasMatch()) {
        qWarning().noquote() << "Ошибка в адресе запроса остатков товаров на складе: отсутствует ID клиента";
        replyError(response);
        return;
    }
    const QString shopId = shop.captured(1);
    const QUrlQuery query = formQuery(request->url());

    QStringList conditions{QStringLiteral("client_id = ?")};
    QVariantList values{shopId};
    if (item(query, QStringLiteral("favourite_goods")) == QLatin1String("1"))
        conditions << QStringLiteral("is_favourite = 1");
    if (query.hasQueryItem(QStringLiteral("is_alcohol"))) {
        const QString alcohol = item(query, QStringLiteral("is_alcohol"));
        qDebug().noquote() << "is_alcohol = " << alcohol;
        if (alcohol == QLatin1String("false")) {
            conditions << QStringLiteral("(marking_group IS NULL OR marking_group != ?)");
            values << QStringLiteral("keg_beer");
        }
    }
    if (query.hasQueryItem(QStringLiteral("search"))) {
        const QString text = searchText(item(query, QStringLiteral("search")));
        qDebug().noquote() << "Выполняю поиск товара по названию" << text;
        if (answerWeightBarcode(text, shopId, response))
            return;
        qDebug().noquote() << "Весовой товар не найден, продолжаем обычный поиск";
        QStringList nameParts;
        QVariantList nameValues;
        for (const QString &part : text.split(QLatin1Char(' '))) {
            nameParts << contains(QStringLiteral("good_name_lower"));
            nameValues << part;
        }
        conditions << QStringLiteral("((%1) OR %2 OR %3)")
                          .arg(nameParts.join(QStringLiteral(" AND ")), contains(QStringLiteral("barcode_lower")),
                               contains(QStringLiteral("article_lower")));
        values << nameValues << QLatin1Char('|') + text + QLatin1Char('|') << text;
    }
    const QString tags = item(query, QStringLiteral("tags"));
    if (!tags.isEmpty()) {
        qDebug().noquote() << "Search by tags: " << tags;
        QStringList tagConditions;
        const QStringList parts = tags.split(TagSeparator);
        for (int i = 0; i < parts.size(); ++i) {
            qDebug().noquote() << "Tag " << i << ": " << parts.at(i);
            tagConditions << contains(QStringLiteral("tags"));
            values << QLatin1Char('|') + parts.at(i) + QLatin1Char('|');
        }
        conditions << QLatin1Char('(') + tagConditions.join(QStringLiteral(" AND ")) + QLatin1Char(')');
    }
    if (Settings::global()->pos()->noStoreSales() == 0)
        conditions << QStringLiteral("(avial > 0 OR ignore_good_count > 0)");

    const int pageSize = query.hasQueryItem(QStringLiteral("page_size")) ? item(query, QStringLiteral("page_size")).toInt() : 10;
    const int pageNum = item(query, QStringLiteral("page_num")).toInt();
    const int offset = qMax(0, (pageNum - 1) * pageSize);
    const QString where = conditions.join(QStringLiteral(" AND "));

    QSqlQuery page = m_goods->query();
    const QString statement =
        QStringLiteral("SELECT * FROM goods WHERE %1 ORDER BY good_name ASC LIMIT ? OFFSET ?;").arg(where);
    page.prepare(statement);
    bindAll(page, values);
    page.addBindValue(pageSize);
    page.addBindValue(offset);
    qDebug().noquote() << "Executed query: " << statement;
    if (!m_goods->exec(page, LockName)) {
        qWarning().noquote() << "Ошибка запроса к БД в обработчике остатков товара на складе " << page.lastError().text()
                             << statement;
        replyError(response);
        return;
    }
    const QJsonArray goods = goodsOf(page, m_goods);
    page.finish();

    QSqlQuery count = m_goods->query();
    count.prepare(QStringLiteral("SELECT COUNT(*) FROM goods WHERE %1;").arg(where));
    bindAll(count, values);
    if (!m_goods->exec(count, LockName) || !m_goods->first(count, LockName, true)) {
        qWarning().noquote() << "Ошибка запроса к БД в обработчике остатков товара на складе (запрос количества товаров)"
                             << count.lastError().text();
        replyError(response);
        return;
    }
    QJsonObject reply{{QStringLiteral("is_offline"), !isOnline()},
                      {QStringLiteral("goods"), goods},
                      {QStringLiteral("length"), count.value(0).toInt()}};
    response->setJson(200, QJsonDocument(reply));
    response->setHeader(QStringLiteral("X-Type"), QStringLiteral("Application"));
}
