#include "goodsupdater.h"

#include "app/settings/settings.h"
#include "backend/backendrequest.h"
#include "store/threaddb.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace {
const QString LockName = QStringLiteral("GoodsUpdater::updateGood.insert");
}

GoodsUpdater::GoodsUpdater(ThreadDb *goodsDb, QObject *parent)
    : QObject(parent)
    , m_goods(goodsDb)
{
}

QString GoodsUpdater::normalised(const QString &text)
{
    static const QRegularExpression notWord(QStringLiteral("[^\\w]"), QRegularExpression::UseUnicodePropertiesOption);
    return text.toLower().remove(notWord);
}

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
    if (m_running) {
        qDebug().noquote() << "Обновление справочников товаров уже выполняется";
        return;
    }
    m_running = true;
    emit startUpdate();
    const Settings *settings = Settings::global();
    const QString shop = settings->quillbox()->clientId().mid(2);
    const QString session = settings->pos()->lastSession();
    if (session.isEmpty()) {
        qWarning().noquote() << "Невозможно обновить справочник товаров, пустая сессия!";
    } else {
        qDebug().noquote() << QStringLiteral("Обновляю справочник товаров для ") + shop + QStringLiteral("; session: ")
                                  + QString::number(session.size());
        download(shop, session);
    }
    qDebug().noquote() << "Закончил обновление справочников товаров";
    m_running = false;
    emit finishUpdate();
}

void GoodsUpdater::download(const QString &shop, const QString &session)
{
    Settings *settings = Settings::global();
    const int pageSize = qMax(1, settings->references()->goodsUpdatePageSize());
    const QString changedFrom = settings->pos()->lastUpdateGoods();
    qDebug().noquote() << QStringLiteral("Дата последнего обновления справочников клиента ") + shop + QStringLiteral(": ")
                              + (changedFrom.isEmpty() ? QStringLiteral("Справочники не загружались") : changedFrom);
    int page = 1;
    int total = 0;
    int pages = 0;
    for (;; ++page) {
        total = loadPage(shop, session, pageSize, changedFrom, page);
        if (total < 1)
            break;
        pages = (total + pageSize - 1) / pageSize;
        if (page >= pages)
            break;
    }
    qDebug().noquote() << QStringLiteral("Закончил обновление справочников товаров для клиента ") + shop
                              + QStringLiteral(", последняя страница:") << page << ", всего страниц:" << pages
                       << ", всего товаров: " << total;
    if (total == -1)
        return; // the mark stays: the next run starts from the same point
    qDebug().noquote() << "Set LastUpdateGoods:" << m_serverTime;
    settings->pos()->setLastUpdateGoods(m_serverTime);
    settings->pos()->sync();
}

int GoodsUpdater::loadPage(const QString &shop, const QString &session, int pageSize, const QString &changedFrom,
                           int page)
{
    const QString posId = Settings::global()->quillbox()->posId();
    BackendRequest request = BackendRequest::get(QStringLiteral("/id%1/dedovo/off/cache/goods").arg(shop), m_timeout);
    request.session = session;
    if (changedFrom.isEmpty()) {
        request.query = QStringLiteral("page_size=%1&page_num=%2&pos_id=%3&return_suggestions=true")
                            .arg(pageSize)
                            .arg(page)
                            .arg(posId);
        qDebug().noquote() << QStringLiteral("Загружаю список всех товаров для клиента ") + shop
                                  + QStringLiteral(" со страницы ") + QString::number(page);
    } else {
        request.query = QStringLiteral("page_size=%1&ch_from=%2&page_num=%3&pos_id=%4&return_suggestions=true")
                            .arg(pageSize)
                            .arg(changedFrom)
                            .arg(page)
                            .arg(posId);
        qDebug().noquote() << QStringLiteral("Обновляю список товаров для клиента ") + shop
                                  + QStringLiteral(" со страницы ") + QString::number(page) + QStringLiteral(" с даты ")
                                  + changedFrom;
    }
    // This thread is the updater's own: waiting for the page here holds up
    // nothing else.
    const BackendReply reply = BackendClient().send(request);
    if (reply.timedOut) {
        qWarning().noquote() << "Ошибка получения справочника товаров: timeout";
        return -1;
    }
    if (!reply.ok()) {
        qWarning().noquote() << "Ошибка загрузки справочника товаров. Error:"
                             << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply.error)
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
    const qint64 delta = QDateTime::currentSecsSinceEpoch() - serverTime;
    Settings::global()->pos()->setServerTimeDelta(int(delta));
    qDebug().noquote() << "Обновляю расхождение времени с сервером:" << delta << "сек";
    m_serverTime = QString::number(serverTime);
    const QJsonArray goods = object.value(QStringLiteral("goods")).toArray();
    const int length = object.value(QStringLiteral("length")).toInt();
    qDebug().noquote() << "Парсинг завершён. Кол-во товаров:" << goods.size() << ", общее количество товаров:" << length;
    if (!storePage(shop, goods))
        return -1;
    return length;
}

bool GoodsUpdater::storePage(const QString &shop, const QJsonArray &goods)
{
    if (!m_goods->beginTransaction(LockName))
        return false;
    for (const QJsonValue &value : goods) {
        if (!value.isObject())
            continue;
        const QJsonObject good = value.toObject();
        const qint64 id = good.value(QStringLiteral("id")).toVariant().toLongLong();
        QSqlQuery query = m_goods->query();
        if (good.value(QStringLiteral("fdel")).toBool()) {
            query.prepare(QStringLiteral("DELETE FROM goods WHERE client_id = :client_id AND good_id = :good_id;"));
            query.bindValue(QStringLiteral(":client_id"), shop);
            query.bindValue(QStringLiteral(":good_id"), id);
        } else {
            query.prepare(QStringLiteral(
                "INSERT OR REPLACE INTO 'goods' ('session', 'client_id', 'good_id', 'good', 'good_name', 'article', "
                "'barcode', 'is_favourite', 'good_name_lower', 'article_lower', 'barcode_lower', 'tags', 'avial', "
                "'is_alcohol', 'is_beer', 'marking_group', 'ignore_good_count') VALUES ('', :client_id, :good_id, :good, "
                ":good_name, :article, :barcode, :is_favourite, :good_name_lower, :article_lower, :barcode_lower, :tags, "
                ":avial, :is_alcohol, :is_beer, :marking_group, :ignore_good_count);"));
            const QString name = good.value(QStringLiteral("name")).toString();
            const QString article = good.value(QStringLiteral("article")).toString();
            const QJsonValue barcode = good.value(QStringLiteral("barcode"));
            QString tags = QStringLiteral("|");
            for (const QJsonValue &tag : good.value(QStringLiteral("tags")).toArray())
                tags += tag.toString() + QLatin1Char('|');
            query.bindValue(QStringLiteral(":client_id"), shop);
            query.bindValue(QStringLiteral(":good_id"), id);
            query.bindValue(QStringLiteral(":good"), QString::fromUtf8(QJsonDocument(good).toJson(QJsonDocument::Indented)));
            query.bindValue(QStringLiteral(":good_name"), name);
            query.bindValue(QStringLiteral(":article"), article);
            query.bindValue(QStringLiteral(":barcode"), barcode.isNull() ? QVariant() : QVariant(barcode.toString()));
            query.bindValue(QStringLiteral(":is_favourite"), good.value(QStringLiteral("is_favourite")).toBool() ? 1 : 0);
            query.bindValue(QStringLiteral(":good_name_lower"), normalised(name));
            query.bindValue(QStringLiteral(":article_lower"), normalised(article));
            query.bindValue(QStringLiteral(":barcode_lower"),
                            barcodeList(barcode, good.value(QStringLiteral("barcodes"))));
            query.bindValue(QStringLiteral(":tags"), tags);
            query.bindValue(QStringLiteral(":avial"),
                            qint64(qRound64(good.value(QStringLiteral("avial")).toDouble() * 1000)));
            query.bindValue(QStringLiteral(":is_alcohol"), good.value(QStringLiteral("is_alcohol")).toInt());
            query.bindValue(QStringLiteral(":is_beer"), good.value(QStringLiteral("is_beer")).toInt());
            query.bindValue(QStringLiteral(":marking_group"), good.value(QStringLiteral("marked_group_id")).toString());
            query.bindValue(QStringLiteral(":ignore_good_count"), good.value(QStringLiteral("ignore_good_count")).toInt());
        }
        if (!m_goods->execUnlocked(query)) {
            qWarning().noquote() << "Good" << id << "DB insert error" << query.lastError().text();
            m_goods->rollback(LockName);
            return false;
        }
    }
    return m_goods->commit(LockName, true);
}
