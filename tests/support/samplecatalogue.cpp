/*
 * Answers goods page requests by computing goods instead of storing them: reply() works out which
 * ids fall on the page, and good() builds each from a random generator seeded with the catalogue's
 * seed and the id. The same id therefore gives the same good on each request until it is renamed
 * or removed. remove() and rename() only note the id and advance the shared server time, and
 * changedSince() selects from those notes for a `ch_from` request.
 */
#include "samplecatalogue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <algorithm>

namespace {
// The order matters at the front: the first three names are the ones good() reuses for tricky
// goods with equal names.
const QStringList Products = {
    "Молоко", "Кефир", "Сметана", "Творог", "Сыр", "Масло сливочное", "Хлеб", "Батон", "Печенье", "Вафли",
    "Конфеты", "Шоколад", "Чай", "Кофе", "Сахар", "Соль", "Мука", "Рис", "Гречка", "Макароны", "Колбаса",
    "Сосиски", "Ветчина", "Курица", "Говядина", "Свинина", "Сельдь", "Пиво", "Вино", "Сок", "Вода", "Лимонад",
    "Яблоки", "Груши", "Бананы", "Апельсины", "Картофель", "Морковь", "Лук", "Капуста", "Огурцы", "Томаты",
    "Шампунь", "Мыло", "Зубная паста", "Стиральный порошок", "Салфетки", "Milk", "Cheese", "Coffee", "Cola",
    "Chips", "Orange juice"};
const QStringList Brands = {"Простоквашино", "Домик в деревне", "Весёлый молочник", "Савушкин", "Bonduelle",
                            "Nestle", "Danone", "Heinz", "Макфа", "Увелка", "Мираторг", "Черкизово", "Lipton",
                            "Jacobs", "Alpen Gold", "Красная цена"};
const QStringList Sizes = {"1 л", "0,5 л", "930 мл", "2,5%", "3,2%", "200 г", "500 г", "1 кг", "10 шт", "1.5L"};
// What the tricky flavour mixes in.
const QStringList Oddities = {"a_b", "x%y", "50%", "(акция)", "«Ёлка»", "ёж", "ЁЖ", "İstanbul", "STRAßE",
                              "😀 смайл", "𝔘nicode", "tab\there", "C++", "100%", "O'Reilly", "\"кавычки\"",
                              "Ω-3", "№5", "под_чёрк", "ÆØÅ", "ﬁx", "Ａ-широкая"};
// Shelf goods draw one tag from the first three only; tricky goods draw from the whole list.
const QStringList Tags = {"молочное", "хлеб", "акция", "без \"глютена\"", "it's", "новинка", "x') OR 1=1 --",
                          "a|b", "весовой", "детское"};

// Gives 0 to bound - 1, so `choose(random, 10) == 0` is a one in ten chance. Each call advances
// the generator and so shifts the draws after it.
qint64 choose(QRandomGenerator &random, qint64 bound)
{
    return qint64(random.bounded(quint32(bound)));
}
} // namespace

SampleCatalogue::SampleCatalogue(int size, Flavour flavour, quint32 seed)
    : m_size(size)
    , m_flavour(flavour)
    , m_seed(seed)
{
}

QStringList SampleCatalogue::words()
{
    return Products + Brands;
}

QJsonObject SampleCatalogue::good(qint64 id) const
{
    // The product wraps at 32 bits before the id is mixed in: seed 1 and id 1 give 2654435760.
    // Adding, dropping or reordering a draw below changes the values generated after it, for the
    // same seed.
    QRandomGenerator random(m_seed * 2654435761u ^ quint32(id));
    QString name = Brands.at(choose(random, Brands.size())) + QLatin1Char(' ')
                   + Products.at(choose(random, Products.size())) + QLatin1Char(' ')
                   + Sizes.at(choose(random, Sizes.size()));
    QJsonArray tags{Tags.at(choose(random, 3))};
    if (m_flavour == Flavour::Tricky) {
        // Draws 4 and 5 keep the name as it is, so about a third of the tricky goods still read
        // like the shelf.
        switch (choose(random, 6)) {
        case 0:
            name = name.toUpper();
            break;
        case 1:
            name += QLatin1Char(' ') + Oddities.at(choose(random, Oddities.size()));
            break;
        case 2:
            name = Oddities.at(choose(random, Oddities.size())) + QLatin1Char(' ') + name;
            break;
        case 3:
            // A handful of names shared by many goods: their order is by id.
            name = Products.at(choose(random, 3));
            break;
        default:
            break;
        }
        tags = QJsonArray{};
        // Makes zero, one or two tags; the same tag can come up twice.
        for (int i = int(choose(random, 3)); i > 0; --i)
            tags.append(Tags.at(choose(random, Tags.size())));
    }
    // Applied after the draws for the name, so a rename leaves the barcode, price and other fields
    // unchanged.
    if (m_names.contains(id))
        name = m_names.value(id);
    // Thirteen digits: id 1 gives 7919, padded to eleven digits, hence 4600000007919. As 7919
    // shares no factor with the modulus, ids below 100000000000 get different codes.
    const QString barcode = QStringLiteral("46%1").arg(id * 7919 % 100000000000LL, 11, 10, QLatin1Char('0'));
    QJsonArray barcodes{barcode};
    // About one good in ten has a second code made of 2 and the padded id, such as 2000000000042
    // for id 42.
    if (choose(random, 10) == 0)
        barcodes.append(QStringLiteral("2%1").arg(id, 12, 10, QLatin1Char('0')));
    const bool weighed = choose(random, 20) == 0;
    // The entries draw in the order written. A price draw of 12345 becomes 123.45, and the range
    // is 0.00 to 999.99. Stock is zero for about one good in eight, otherwise at most 49.999; its
    // second draw happens only in the latter case.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("article"), QStringLiteral("%1-%2").arg(m_flavour == Flavour::Tricky ? "Ар_т" : "A").arg(id)},
        {QStringLiteral("barcode"), barcode},
        {QStringLiteral("barcodes"), barcodes},
        {QStringLiteral("tags"), tags},
        {QStringLiteral("price"), double(choose(random, 100000)) / 100.0},
        {QStringLiteral("avial"), choose(random, 8) == 0 ? 0.0 : double(choose(random, 50000)) / 1000.0},
        {QStringLiteral("is_favourite"), choose(random, 50) == 0},
        {QStringLiteral("is_alcohol"), 0},
        {QStringLiteral("is_beer"), 0},
        {QStringLiteral("marked_group_id"), choose(random, 40) == 0 ? QStringLiteral("keg_beer") : QString()},
        {QStringLiteral("ignore_good_count"), choose(random, 30) == 0 ? 1 : 0},
        {QStringLiteral("unit"), weighed ? QStringLiteral("кг") : QStringLiteral("шт")},
        {QStringLiteral("vat"), 20},
    };
}

// The time advances before it is stored, so the first change is stamped 1765000001 and a client
// holding the initial time sees it. A later rename does not bring the good back, since reply()
// checks m_removed first.
void SampleCatalogue::remove(qint64 id)
{
    m_removed.insert(id);
    m_changedAt.insert(id, ++m_serverTime);
}

void SampleCatalogue::rename(qint64 id, const QString &name)
{
    m_names.insert(id, name);
    m_changedAt.insert(id, ++m_serverTime);
}

// The comparison is strict: a client that passes back the last server_time gets nothing twice. An
// id changed repeatedly appears once, with its latest time. Sorting gives the pages a fixed order,
// which a QHash does not have.
QList<qint64> SampleCatalogue::changedSince(qint64 time) const
{
    QList<qint64> ids;
    for (auto it = m_changedAt.cbegin(); it != m_changedAt.cend(); ++it)
        if (it.value() > time)
            ids.append(it.key());
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<FakeBackend::Reply> SampleCatalogue::reply(const FakeBackend::Request &request) const
{
    if (request.method != "GET" || !request.path.endsWith(QLatin1String("/dedovo/off/cache/goods")))
        return std::nullopt;
    const QUrlQuery query(request.query);
    // A missing, unreadable or non-positive value becomes 1, which keeps the page arithmetic below
    // in range.
    const qint64 pageSize = qMax(1LL, query.queryItemValue(QStringLiteral("page_size")).toLongLong());
    const qint64 page = qMax(1LL, query.queryItemValue(QStringLiteral("page_num")).toLongLong());
    const bool changes = query.hasQueryItem(QStringLiteral("ch_from"));
    QJsonArray goods;
    qint64 total = 0;
    auto one = [this](qint64 id) {
        return m_removed.contains(id) ? QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("fdel"), true}}
                                      : good(id);
    };
    if (changes) {
        const QList<qint64> ids = changedSince(query.queryItemValue(QStringLiteral("ch_from")).toLongLong());
        total = ids.size();
        // Positions in the list count from 0: page 2 of size 100 covers 100 to 199, cut off at the
        // number of changes.
        for (qint64 i = (page - 1) * pageSize; i < qMin(total, page * pageSize); ++i)
            goods.append(one(ids.at(i)));
    } else {
        total = m_size;
        // Ids count from 1: with 250 goods and pages of 100, page 3 covers 201 to 250. A page past
        // the end is empty. Removed goods keep their place here as `fdel` entries.
        for (qint64 id = (page - 1) * pageSize + 1; id <= qMin(total, page * pageSize); ++id)
            goods.append(one(id));
    }
    // The length is the total over all pages, not the number of goods on this one.
    const QJsonObject body{{QStringLiteral("goods"), goods},
                           {QStringLiteral("length"), total},
                           {QStringLiteral("server_time"), m_serverTime}};
    return FakeBackend::Reply{200, {{"Content-Type", "application/json"}}, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}
