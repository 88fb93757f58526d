#pragma once

#include "fakebackend.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <optional>

// A generated goods catalogue served the way the backend serves it: pages by
// `page_size` and `page_num`, changes since `ch_from`, deleted goods as
// `fdel`. Goods are made on the fly from their number, so a catalogue of a
// hypermarket's size costs no memory. The plain flavour reads like a real
// shop's shelf; the tricky one adds what searches trip over: punctuation,
// mixed case and alphabets, letters that change length in lower case,
// characters outside the basic plane, equal names, quotes in tags.
class SampleCatalogue
{
public:
    enum class Flavour { Shelf, Tricky };
    static constexpr qint64 FirstServerTime = 1765000000;

    explicit SampleCatalogue(int size, Flavour flavour = Flavour::Shelf, quint32 seed = 1);

    int size() const { return m_size; }
    // Good number `id` (1..size) as the backend sends it.
    QJsonObject good(qint64 id) const;
    // Words of the shelf's names, for searches typed as a cashier would.
    static QStringList words();

    // Later changes, each at a server time of its own.
    void remove(qint64 id);
    void rename(qint64 id, const QString &name);

    // The answer to a goods page request; nullopt for any other path.
    std::optional<FakeBackend::Reply> reply(const FakeBackend::Request &request) const;
    qint64 serverTime() const { return m_serverTime; }

private:
    QList<qint64> changedSince(qint64 time) const;

    int m_size;
    Flavour m_flavour;
    quint32 m_seed;
    qint64 m_serverTime = FirstServerTime;
    QHash<qint64, qint64> m_changedAt;
    QHash<qint64, QString> m_names;
    QSet<qint64> m_removed;
};
