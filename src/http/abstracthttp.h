#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>

// Common part of a request and a response: the body, the headers and the
// cookies. Headers are looked up by their name in any case but keep the
// spelling they were set with, because that spelling is what goes on the wire.
class AbstractHttp : public QObject
{
    Q_OBJECT
public:
    using Header = QPair<QString, QString>; // name as stored, value

    explicit AbstractHttp(QObject *parent = nullptr);

    const QByteArray &body() const { return m_body; }
    void setBody(const QByteArray &body) { m_body = body; }

    // Adds an entry and keeps the ones already there under the same name; the
    // newest entry is the one header() finds.
    void addHeader(const QString &name, const QString &value);
    // Replaces the entry header() would find (name spelling and value), or adds one.
    void setHeader(const QString &name, const QString &value);
    bool hasHeader(const QString &name) const;
    QString header(const QString &name) const;
    // Every entry, sorted by the stored name (case-sensitive); entries with an
    // equal name keep the order they were added in.
    QList<Header> headers() const;
    void removeAllHeaders();
    // Drops every entry under this name (any spelling).
    void removeHeaders(const QString &name);
    // Rewrites the value of every entry stored under exactly this spelling
    // (a header set as "set-cookie" is not one of "Set-Cookie").
    void rewriteHeaders(const QString &exactName, const std::function<QString(const QString &)> &rewrite);

    bool hasCookie(const QString &name) const;
    QString cookie(const QString &name) const;

protected:
    void setCookie(const QString &name, const QString &value);
    void removeAllCookies() { m_cookies.clear(); }
    // The newest header of that name (in any case), or -1; its value.
    int findNewest(const QString &name) const;
    const QString &headerAt(int index) const { return m_headers.at(index).value; }

private:
    struct Entry
    {
        QString name; // as set: what goes on the wire
        QString value;
    };

    QByteArray m_body;
    QList<Entry> m_headers; // in the order they were added
    QHash<QString, Header> m_cookies;
};
