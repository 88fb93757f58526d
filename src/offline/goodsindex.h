#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <vector>

#include "store/goodsquery.h"

class QThread;
class ThreadDb;

// What a search found: the page's good ids in order, and how many match.
struct GoodsHits
{
    QList<qint64> ids;
    qint64 count = 0;
};

// The searchable columns of the whole catalogue in memory, ordered as the
// search orders (name, then id), taken from the goods table at one
// generation of it. Immutable once loaded: a search reads it from any thread.
class GoodsSnapshot
{
public:
    enum class Load { Done, Unchanged, Changed, Failed, Interrupted };
    // Reads the table in short steps (the file's lock is held a few
    // milliseconds at a time). `Unchanged` when the table is still at
    // `current`'s generation, `Changed` when it changed during the reading.
    static Load load(ThreadDb *db, const GoodsSnapshot *current, std::shared_ptr<const GoodsSnapshot> *result);

    qint64 generation() const { return m_generation; }
    int size() const { return int(m_rows.size()); }
    GoodsHits find(const GoodsQuery &query) const;

private:
    struct Field
    {
        quint32 offset = 0;
        quint32 size = 0;
    };
    struct Row
    {
        qint64 id;
        Field name;
        Field barcode;
        Field article;
        Field tags;
        quint16 shop;
        quint8 flags;
    };
    bool contains(Field field, const QByteArray &needle) const;

    qint64 m_generation = -1;
    QList<QByteArray> m_shops;
    std::vector<Row> m_rows;
    QByteArray m_text;
};

// Keeps a snapshot of the catalogue for the goods search and builds a new
// one in a thread of its own when asked (after an update, or when a search
// finds the snapshot behind the table). Until one is ready, and whenever the
// table has moved on, the search takes the plain statement.
class GoodsIndex : public QObject
{
    Q_OBJECT
public:
    explicit GoodsIndex(ThreadDb *goodsDb, QObject *parent = nullptr);
    ~GoodsIndex() override;

    std::shared_ptr<const GoodsSnapshot> snapshot() const { return m_snapshot; }
    // A new snapshot is wanted; requests made while one is built are merged.
    void refresh();
    // Ends the thread (a build under way stops at its next step); emits
    // stopped() once it has ended.
    void stop();

signals:
    void rebuilt(int goods);
    void stopped();

private:
    void finished(GoodsSnapshot::Load result, std::shared_ptr<const GoodsSnapshot> snapshot, qint64 ms);

    ThreadDb *m_goods;
    QThread *m_thread;
    QObject *m_worker;
    std::shared_ptr<const GoodsSnapshot> m_snapshot;
    bool m_building = false;
    bool m_again = false;
    bool m_stopping = false;
};
