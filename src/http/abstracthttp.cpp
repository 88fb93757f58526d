/*
 * Keeps headers as a list in arrival order and cookies in a hash keyed by lower-cased name.
 * Reading, testing and replacing a header share findNewest(), so they agree on which of several
 * entries with one name counts. Removal drops them all, while rewriting goes by exact spelling.
 */
#include "abstracthttp.h"

#include <algorithm>

namespace {
// Header names are compared in any case and without blanks around them,
// without a lower-cased copy made of either side.
bool sameName(const QString &stored, QStringView wanted)
{
    const QStringView name = QStringView(stored).trimmed();
    return name.size() == wanted.size() && name.compare(wanted, Qt::CaseInsensitive) == 0;
}
} // namespace

AbstractHttp::AbstractHttp(QObject *parent)
    : QObject(parent)
{
}

int AbstractHttp::findNewest(const QString &name) const
{
    // Compared as it is, in any case: a lookup costs no lower-cased copy of
    // the name (most names are given without blanks around them).
    const QStringView wanted = QStringView(name).trimmed();
    // Scanned from the end so the newest wins: after adding "A" as 1 and "a" as 2, looking up "A"
    // gives 2. An empty list starts at -1 and skips the loop.
    for (int i = int(m_headers.size()) - 1; i >= 0; --i) {
        if (sameName(m_headers.at(i).name, wanted))
            return i;
    }
    return -1;
}

void AbstractHttp::addHeader(const QString &name, const QString &value)
{
    m_headers.append({name, value});
}

void AbstractHttp::setHeader(const QString &name, const QString &value)
{
    // Older duplicates stay: with X: 1 and x: 2 stored, setting X to 3 leaves X: 1 and X: 3.
    const int i = findNewest(name);
    if (i < 0) {
        m_headers.append({name, value});
        return;
    }
    m_headers[i].name = name;
    m_headers[i].value = value;
}

bool AbstractHttp::hasHeader(const QString &name) const
{
    return findNewest(name) >= 0;
}

QString AbstractHttp::header(const QString &name) const
{
    const int i = findNewest(name);
    // A missing header reads as a null string; hasHeader() tells it from one stored empty.
    return i < 0 ? QString() : m_headers.at(i).value;
}

QList<AbstractHttp::Header> AbstractHttp::headers() const
{
    QList<Header> out;
    out.reserve(m_headers.size());
    for (const Entry &e : m_headers)
        out.append({e.name, e.value});
    // The comparison sees names only, so an unstable sort could swap two Set-Cookie entries.
    std::stable_sort(out.begin(), out.end(),
                     [](const Header &a, const Header &b) { return a.first < b.first; });
    return out;
}

void AbstractHttp::rewriteHeaders(const QString &exactName, const std::function<QString(const QString &)> &rewrite)
{
    for (Entry &e : m_headers) {
        if (e.name == exactName)
            e.value = rewrite(e.value);
    }
}

void AbstractHttp::removeHeaders(const QString &name)
{
    const QStringView wanted = QStringView(name).trimmed();
    m_headers.removeIf([wanted](const Entry &e) { return sameName(e.name, wanted); });
}

void AbstractHttp::removeAllHeaders()
{
    m_headers.clear();
}

bool AbstractHttp::hasCookie(const QString &name) const
{
    return m_cookies.contains(name.toLower());
}

QString AbstractHttp::cookie(const QString &name) const
{
    return m_cookies.value(name.toLower()).second;
}

void AbstractHttp::setCookie(const QString &name, const QString &value)
{
    // Unlike addHeader(), a second cookie named in another case replaces the first. Cookie names
    // are not trimmed.
    m_cookies.insert(name.toLower(), {name, value});
}
