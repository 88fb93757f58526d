/*
 * Keeps a searchable copy of the goods table in memory. refresh() has a worker thread read the
 * table into a new GoodsSnapshot, and finished() swaps it in on the index's own thread. A snapshot
 * is handed out as a shared pointer to const and is not altered after it is built, so a search can
 * keep using an old one while the next is made. The table's generation number ties each snapshot
 * to the state it was read from, and one build runs at a time.
 */
#include "goodsindex.h"

#include "store/goodsgeneration.h"
#include "store/goodstable.h"
#include "store/transaction.h"
#include "store/threaddb.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <limits>

namespace {
const QString LockName = QStringLiteral("GoodsIndex::load");
// Rows read under one take of the file's lock: a few milliseconds.
constexpr int StepRows = 4096;
// A build that found the table moving is tried again after this pause.
constexpr int ChangedRetryMs = 1000;

} // namespace

// Reads the table in steps, each in its own transaction, so that other users of the database get
// their turn in between. The result is set only for Done; with any other outcome the caller's
// pointer stays as it was.
GoodsSnapshot::Load GoodsSnapshot::load(ThreadDb *db, const GoodsSnapshot *current,
                                        std::shared_ptr<const GoodsSnapshot> *result)
{
    auto snapshot = std::make_shared<GoodsSnapshot>();
    // Read in id order into a staging buffer (names included, for sorting),
    // then laid out again in search order without the names.
    QByteArray staging;
    std::vector<Row> rows;
    std::vector<Field> names;
    QHash<QByteArray, quint16> shops;
    // Returns an offset and not a pointer, because the buffer may move whenever it grows.
    auto append = [&staging](const QByteArray &bytes) {
        const Field field{quint32(staging.size()), quint32(bytes.size())};
        staging.append(bytes);
        return field;
    };

    GoodsTable goods(db);
    qint64 lastId = std::numeric_limits<qint64>::min();
    qint64 generation = -1;
    for (;;) {
        // Checked once per step, so a stop request waits for at most the step in progress, or for
        // the final sort.
        if (QThread::currentThread()->isInterruptionRequested())
            return Load::Interrupted;
        Transaction transaction(db, LockName);
        if (!transaction.inTransaction())
            return Load::Failed;
        const qint64 now = GoodsGeneration::readUnlocked(db);
        // The lock is released between steps, so the generation is compared each time. One write
        // in between would mix rows of two states, and the build is given up as Changed.
        if (now < 0 || (generation >= 0 && now != generation))
            return now < 0 ? Load::Failed : Load::Changed;
        // Possible only in the first step, before any row is read: the current snapshot already
        // matches the table.
        if (generation < 0 && current && current->generation() == now)
            return Load::Unchanged;
        generation = now;

        int read = 0;
        const char *tooBig = nullptr;
        QString error;
        const bool ok = goods.searchRows(
            lastId, StepRows, LockName, transaction,
            [&](const GoodsTable::SearchRow &found) {
                ++read;
                lastId = found.goodId;
                auto known = shops.constFind(found.clientId);
                if (known == shops.constEnd()) {
                    // A shop's number is its position in m_shops and has to fit 16 bits, so 65536
                    // shops, numbered 0 to 65535, are the most that can be held.
                    if (shops.size() > std::numeric_limits<quint16>::max()) {
                        tooBig = "Слишком много магазинов в справочнике товаров для индекса поиска";
                        return false;
                    }
                    known = shops.insert(found.clientId, quint16(shops.size()));
                    snapshot->m_shops.append(found.clientId);
                }
                Row row{};
                row.id = found.goodId;
                names.push_back(append(found.goodName));
                row.name = append(found.goodNameLower);
                row.barcode = append(found.barcodeLower);
                row.article = append(found.articleLower);
                row.tags = append(found.tags);
                row.shop = known.value();
                row.flags = found.flags;
                rows.push_back(row);
                // Offsets and sizes are 32 bits wide. Stopping at half that range, checked after
                // every row, keeps them from wrapping round.
                if (staging.size() > std::numeric_limits<quint32>::max() / 2) {
                    tooBig = "Справочник товаров слишком велик для индекса поиска";
                    return false;
                }
                return true;
            },
            &error);
        if (tooBig) {
            qWarning().noquote() << tooBig;
            return Load::Failed;
        }
        if (!ok) {
            qWarning().noquote() << "Ошибка чтения справочника товаров для индекса поиска:" << error;
            return Load::Failed;
        }
        transaction.commit();
        // A short step is the last: 10000 rows are read as 4096, 4096 and 1808. With exactly 8192
        // rows, a third step finds none and ends the loop.
        if (read < StepRows)
            break;
    }

    // The search's order: name (bytes, as SQLite's BINARY), then id.
    std::vector<quint32> order(rows.size());
    // Positions are sorted instead of the rows, since rows and names are parallel lists and must
    // keep matching indexes.
    for (quint32 i = 0; i < order.size(); ++i)
        order[i] = i;
    const char *text = staging.constData();
    std::sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
        const Field &x = names[a];
        const Field &y = names[b];
        const int c = std::memcmp(text + x.offset, text + y.offset, std::min(x.size, y.size));
        if (c != 0)
            return c < 0;
        // Equal up to the shorter length, so the shorter name goes first: "ab" before "abc".
        if (x.size != y.size)
            return x.size < y.size;
        return rows[a].id < rows[b].id;
    });

    snapshot->m_rows.reserve(rows.size());
    qsizetype textSize = 0;
    for (const Row &row : rows)
        textSize += row.name.size + row.barcode.size + row.article.size + row.tags.size;
    snapshot->m_text.reserve(textSize);
    // Copying in sorted order places the text of neighbouring rows side by side, so a search walks
    // through memory from front to back.
    auto copy = [&](Field field) {
        const Field moved{quint32(snapshot->m_text.size()), field.size};
        snapshot->m_text.append(text + field.offset, field.size);
        return moved;
    };
    for (quint32 i : order) {
        Row row = rows[i];
        row.name = copy(row.name);
        row.barcode = copy(row.barcode);
        row.article = copy(row.article);
        row.tags = copy(row.tags);
        snapshot->m_rows.push_back(row);
    }
    snapshot->m_generation = generation;
    *result = std::move(snapshot);
    return Load::Done;
}

// All fields share one buffer without separators; limiting the search to the field's size keeps a
// match from running into the next field.
bool GoodsSnapshot::contains(Field field, const QByteArray &needle) const
{
    return memmem(m_text.constData() + field.offset, field.size, needle.constData(), size_t(needle.size())) != nullptr;
}

// Walks all rows in the stored order, so the hits need no sorting. An unknown shop gives no ids
// and a count of 0.
GoodsHits GoodsSnapshot::find(const GoodsQuery &query) const
{
    GoodsHits hits;
    const qsizetype shop = m_shops.indexOf(query.shop.toUtf8());
    if (shop < 0)
        return hits;
    // Every filter is one bit, and a row passes only if it has all the required ones, so the test
    // costs the same for one filter or three.
    quint8 required = 0;
    if (query.favouriteOnly)
        required |= GoodsTable::SearchRow::Favourite;
    if (query.notKegBeer)
        required |= GoodsTable::SearchRow::NotKegBeer;
    if (query.inStockOnly)
        required |= GoodsTable::SearchRow::InStock;
    QList<QByteArray> nameParts;
    for (const QString &part : query.nameParts)
        nameParts << part.toUtf8();
    QList<QByteArray> tags;
    for (const QString &tag : query.tagNeedles)
        tags << tag.toUtf8();
    const QByteArray barcode = query.barcodeNeedle.toUtf8();
    const QByteArray article = query.text.toUtf8();
    const qint64 first = query.offset;
    // The comparison avoids an overflow in first + limit. Offset 20 with limit 10 takes matches 20
    // to 29, counted from 0; a negative limit takes everything from the offset on.
    const qint64 end = query.limit < 0 || query.limit > std::numeric_limits<qint64>::max() - first
                           ? std::numeric_limits<qint64>::max()
                           : first + query.limit;

    for (const Row &row : m_rows) {
        if (row.shop != shop || (row.flags & required) != required)
            continue;
        if (query.hasText) {
            bool matched = std::all_of(nameParts.cbegin(), nameParts.cend(),
                                       [&](const QByteArray &part) { return contains(row.name, part); });
            // Barcode and article are alternatives to the name: one of the three is enough. The
            // article may match in part, the barcode only between its bars.
            matched = matched || ((row.flags & GoodsTable::SearchRow::HasBarcode) && contains(row.barcode, barcode))
                      || ((row.flags & GoodsTable::SearchRow::HasArticle) && contains(row.article, article));
            if (!matched)
                continue;
        }
        if (!tags.isEmpty()) {
            if (!(row.flags & GoodsTable::SearchRow::HasTags)
                || !std::all_of(tags.cbegin(), tags.cend(), [&](const QByteArray &tag) { return contains(row.tags, tag); }))
                continue;
        }
        // Counting goes on after the page is full, because the caller needs the total number of
        // matches as well.
        if (hits.count >= first && hits.count < end)
            hits.ids.append(row.id);
        ++hits.count;
    }
    return hits;
}

GoodsIndex::GoodsIndex(ThreadDb *goodsDb, QObject *parent)
    : QObject(parent)
    , m_goods(goodsDb)
    , m_thread(new QThread(this))
    , m_worker(new QObject)
{
    m_thread->setObjectName(QStringLiteral("goods index"));
    // The worker was created without a parent, as Qt does not move an object that has one to
    // another thread. It is therefore deleted through the thread's finished signal.
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, this, &GoodsIndex::stopped);
    m_thread->start();
}

GoodsIndex::~GoodsIndex()
{
    if (m_thread->isRunning()) {
        // Torn down without stop() (the tests): the thread ends before the
        // object whose snapshot it builds.
        m_thread->requestInterruption();
        m_thread->quit();
        m_thread->wait();
    }
}

void GoodsIndex::refresh()
{
    if (m_stopping)
        return;
    // Requests that arrive during a build are merged into a single further build, however many
    // there are.
    if (m_building) {
        m_again = true;
        return;
    }
    m_building = true;
    ThreadDb *db = m_goods;
    // The captured copy of the pointer keeps the current snapshot alive for the comparison in
    // load(), even if m_snapshot is replaced meanwhile.
    QMetaObject::invokeMethod(m_worker, [this, db, current = m_snapshot] {
        QElapsedTimer clock;
        clock.start();
        std::shared_ptr<const GoodsSnapshot> snapshot;
        const GoodsSnapshot::Load result = GoodsSnapshot::load(db, current.get(), &snapshot);
        const qint64 ms = clock.elapsed();
        // This object outlives the thread; a result posted after it is gone
        // is dropped with it.
        QMetaObject::invokeMethod(
            this, [this, result, snapshot, ms] { finished(result, snapshot, ms); }, Qt::QueuedConnection);
    });
}

void GoodsIndex::finished(GoodsSnapshot::Load result, std::shared_ptr<const GoodsSnapshot> snapshot, qint64 ms)
{
    m_building = false;
    switch (result) {
    case GoodsSnapshot::Load::Done:
        // Searches that still hold the previous snapshot keep it alive until they let go of it.
        m_snapshot = std::move(snapshot);
        qInfo().noquote() << "Индекс поиска товаров построен:" << m_snapshot->size() << "товаров за" << ms << "мс";
        emit rebuilt(m_snapshot->size());
        break;
    case GoodsSnapshot::Load::Unchanged:
        break;
    case GoodsSnapshot::Load::Changed:
        qDebug().noquote() << "Справочник товаров изменился во время построения индекса поиска";
        m_again = true;
        break;
    case GoodsSnapshot::Load::Failed:
        // The previous snapshot, if there is one, stays in use. No retry is set up here unless
        // another refresh was asked for during the build.
        qWarning().noquote() << "Не удалось построить индекс поиска товаров, поиск идёт по базе";
        break;
    case GoodsSnapshot::Load::Interrupted:
        return;
    }
    if (m_again && !m_stopping) {
        m_again = false;
        // The pause after Changed gives a running import time to go on, instead of starting builds
        // that would be given up again.
        QTimer::singleShot(result == GoodsSnapshot::Load::Changed ? ChangedRetryMs : 0, this, &GoodsIndex::refresh);
    }
}

// Returns at once; the end is reported by stopped(). The flag is set first, so that neither a
// search nor a pending timer can start another build.
void GoodsIndex::stop()
{
    m_stopping = true;
    if (!m_thread->isRunning()) {
        // Sent through the event loop, so the signal comes after stop() has returned, as it does
        // when the thread has to be ended.
        QTimer::singleShot(0, this, &GoodsIndex::stopped);
        return;
    }
    // The interruption ends a build between two steps; quit() alone would take effect only once
    // the build had finished.
    m_thread->requestInterruption();
    m_thread->quit();
}
