/*
 * Keeps the headers and cookies of an HTTP message. Headers are a list in order of arrival that
 * may hold duplicates; each entry has a normalized key for lookup beside the name as written.
 * Lookups go through findNewest, so the latest duplicate wins.
 */
#include "abstracthttp.h"

#include <algorithm>

namespace {
// Makes "Accept " and "accept" the same header.
QString keyOf(const QString &name)
{
    return name.trimmed().toLower();
}
} // namespace

AbstractHttp::AbstractHttp(QObject *parent)
    : QObject(parent)
{
}

int AbstractHttp::findNewest(const QString &key) const
{
    for (int i = m_headers.size() - 1; i >= 0; --i) {
        if (m_headers.at(i).key == key)
            return i;
    }
    return -1;
}

void AbstractHttp::addHeader(const QString &name, const QString &value)
{
    m_headers.append({keyOf(name), name, value});
}

// Replaces only the newest duplicate, in its place and with the new spelling; older ones remain.
// With values 1 and 2 stored, setting 3 leaves 1 and 3.
void AbstractHttp::setHeader(const QString &name, const QString &value)
{
    const QString key = keyOf(name);
    const int i = findNewest(key);
    if (i < 0) {
        m_headers.append({key, name, value});
        return;
    }
    m_headers[i].name = name;
    m_headers[i].value = value;
}

bool AbstractHttp::hasHeader(const QString &name) const
{
    return findNewest(keyOf(name)) >= 0;
}

QString AbstractHttp::header(const QString &name) const
{
    const int i = findNewest(keyOf(name));
    return i < 0 ? QString() : m_headers.at(i).value;
}

// Sorted by the name as written, so case counts and "Z" comes before "a". The stable sort keeps
// equally spelled duplicates in order of arrival.
QList<AbstractHttp::Header> AbstractHttp::headers() const
{
    QList<Header> out;
    out.reserve(m_headers.size());
    for (const Entry &e : m_headers)
        out.append({e.name, e.value});
    std::stable_sort(out.begin(), out.end(),
                     [](const Header &a, const Header &b) { return a.first < b.first; });
    return out;
}

// Unlike the lookups, this compares the name exactly as written, and it rewrites every match.
void AbstractHttp::rewriteHeaders(const QString &exactName, const std::function<QString(const QString &)> &rewrite)
{
    for (Entry &e : m_headers) {
        if (e.name == exactName)
            e.value = rewrite(e.value);
    }
}

void AbstractHttp::removeHeaders(const QString &name)
{
    const QString key = keyOf(name);
    m_headers.removeIf([&key](const Entry &e) { return e.key == key; });
}

void AbstractHttp::removeAllHeaders()
{
    m_headers.clear();
}

bool AbstractHttp::hasCookie(const QString &name) const
{
    return m_cookies.contains(name.toLower());
}

// A missing cookie and an empty one both give an empty string; hasCookie tells them apart. Cookie
// names are lowercased but, unlike header names, not trimmed.
QString AbstractHttp::cookie(const QString &name) const
{
    return m_cookies.value(name.toLower()).second;
}

void AbstractHttp::setCookie(const QString &name, const QString &value)
{
    m_cookies.insert(name.toLower(), {name, value});
}
