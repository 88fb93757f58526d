#include "httprequest.h"

#include "httplines.h"
#include "httpmethod.h"

#include <QDebug>
#include <QHash>

HttpRequest::HttpRequest(const QByteArray &raw, QObject *parent)
    : AbstractHttp(parent)
{
    parse(raw);
}

namespace {
// What a request's URL is made of: a function of its target and its Host
// header alone.
struct UrlParts
{
    QUrl url;
    QString path; // decoded
    QString text; // as the log shows it
};

UrlParts buildUrl(const QString *target, const QString *hostHeader)
{
    UrlParts parts;
    QUrl &url = parts.url;
    url.setScheme(QStringLiteral("http"));
    if (target) {
        const qsizetype q = target->indexOf(QLatin1Char('?'));
        if (q > 0) {
            // Set in decoded mode on purpose: "%20" in the path stays three
            // characters, handlers match on what the client wrote.
            url.setPath(target->left(q), QUrl::DecodedMode);
            const QString query = target->mid(q + 1);
            if (!query.isEmpty())
                url.setQuery(query);
        } else {
            url.setPath(*target, QUrl::DecodedMode);
        }
    } else {
        url.setPath(QStringLiteral("/"));
    }
    parts.path = url.path(QUrl::FullyDecoded);
    if (hostHeader) {
        QString host = *hostHeader;
        // A bracketed IPv6 literal carries colons of its own; the port
        // separator is the first colon after the closing bracket.
        const qsizetype from = host.startsWith(QLatin1Char('[')) ? qMax<qsizetype>(host.indexOf(QLatin1Char(']')), 0) : 0;
        if (host.indexOf(QLatin1Char(':'), from) < 0)
            host += QStringLiteral(":80");
        const qsizetype colon = host.indexOf(QLatin1Char(':'), from);
        url.setHost(host.left(colon));
        bool ok = false;
        const int port = host.mid(colon + 1).toInt(&ok);
        if (ok && port >= 0 && port <= 65535)
            url.setPort(port);
    }
    parts.text = url.toString();
    return parts;
}

// A client asks for the same few URLs again and again (the front end polls
// the status, pages share their files), and working one out costs more than
// the rest of the request: each thread keeps the last few hundred.
const UrlParts &urlPartsFor(const QString *target, const QString *hostHeader)
{
    constexpr qsizetype MaxKept = 512;
    constexpr qsizetype MaxKeyLength = 2048;
    thread_local QHash<QString, UrlParts> kept;
    thread_local UrlParts once;
    const qsizetype length = (target ? target->size() : 0) + (hostHeader ? hostHeader->size() : 0);
    if (length > MaxKeyLength) {
        once = buildUrl(target, hostHeader);
        return once;
    }
    // A header's value never holds a line break: the key reads one way only.
    QString key;
    key.reserve(length + 3);
    if (hostHeader) {
        key += QLatin1Char('h');
        key += *hostHeader;
    }
    key += QLatin1Char('\n');
    if (target) {
        key += QLatin1Char('t');
        key += *target;
    }
    auto it = kept.constFind(key);
    if (it != kept.constEnd())
        return *it;
    if (kept.size() >= MaxKept)
        kept.clear();
    return *kept.insert(key, buildUrl(target, hostHeader));
}
} // namespace

void HttpRequest::parse(const QByteArray &raw)
{
    QByteArray methodName = QByteArrayLiteral("GET");
    QString target;
    bool lineValid = false;

    HttpLineCursor cursor(raw);
    QByteArrayView line;
    if (cursor.next(&line)) {
        // The words of the request line, however many spaces between them.
        QByteArrayView words[3];
        qsizetype count = 0;
        for (qsizetype i = 0; i < line.size();) {
            if (line.at(i) == ' ') {
                ++i;
                continue;
            }
            const qsizetype end = line.indexOf(' ', i);
            const qsizetype to = end < 0 ? line.size() : end;
            if (count < 3)
                words[count] = line.sliced(i, to - i);
            ++count;
            i = to;
        }
        if (count == 3) {
            methodName = words[0].toByteArray().toUpper();
            target = QString::fromUtf8(words[1]);
            lineValid = true;
            if (words[2].compare("HTTP/1.1", Qt::CaseInsensitive) == 0)
                m_version = QStringLiteral("1.1");
        } else {
            qCritical().noquote() << "Некорректный HTTP заголовок";
            QList<QByteArray> all;
            for (const QByteArray &p : line.toByteArray().split(' ')) {
                if (!p.isEmpty())
                    all.append(p);
            }
            qDebug() << all;
        }
    }
    m_method = HttpMethods::methodFromName(methodName);

    QByteArrayView name;
    QByteArrayView value;
    while (cursor.nextHeader(&name, &value))
        addHeader(QString::fromUtf8(name), QString::fromUtf8(value));
    setBody(raw.mid(cursor.position()));

    const int hostAt = findNewest(QStringLiteral("Host"));
    const UrlParts &parts = urlPartsFor(lineValid ? &target : nullptr, hostAt >= 0 ? &headerAt(hostAt) : nullptr);
    m_url = parts.url;
    m_path = parts.path;
    m_urlText = parts.text;

    const int cookieAt = findNewest(QStringLiteral("Cookie"));
    if (cookieAt >= 0) {
        const QStringList parts = headerAt(cookieAt).split(QLatin1Char(';'));
        for (const QString &part : parts) {
            const qsizetype eq = part.indexOf(QLatin1Char('='));
            const QString name = (eq < 0 ? part : part.left(eq)).trimmed();
            const QString value = eq < 0 ? QString() : part.mid(eq + 1).trimmed();
            setCookie(name, value);
        }
    }
}
