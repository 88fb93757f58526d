/*
 * Turns the raw bytes of one request into URL, method, version, headers, cookies and body, all
 * within the constructor. One cursor runs through the head, first the request line and then the
 * header lines, and the body begins where it stops. Host and cookies are read back from the stored
 * headers, so they have to come after the header loop.
 */
#include "httprequest.h"

#include "httplines.h"
#include "httpmethod.h"

#include <QDebug>

HttpRequest::HttpRequest(const QByteArray &raw, QObject *parent)
    : AbstractHttp(parent)
{
    parse(raw);
}

void HttpRequest::parse(const QByteArray &raw)
{
    QByteArray methodName = QByteArrayLiteral("GET");
    m_url.setScheme(QStringLiteral("http"));
    m_url.setPath(QStringLiteral("/"));

    HttpLineCursor cursor(raw);
    QByteArrayView line;
    if (cursor.next(&line)) {
        const QList<QByteArray> parts = line.toByteArray().split(' ');
        QList<QByteArray> words;
        // Runs of blanks split into empty parts; dropping them lets "GET  /a HTTP/1.1" still count
        // as three words.
        for (const QByteArray &p : parts) {
            if (!p.isEmpty())
                words.append(p);
        }
        if (words.size() == 3) {
            methodName = words.at(0).toUpper();
            const QString target = QString::fromUtf8(words.at(1));
            const qsizetype q = target.indexOf(QLatin1Char('?'));
            if (q > 0) {
                // Set in decoded mode on purpose: "%20" in the path stays
                // three characters, handlers match on what the client wrote.
                m_url.setPath(target.left(q), QUrl::DecodedMode);
                const QString query = target.mid(q + 1);
                if (!query.isEmpty())
                    m_url.setQuery(query);
            } else {
                m_url.setPath(target, QUrl::DecodedMode);
            }
            if (words.at(2).toUpper() == "HTTP/1.1")
                m_version = QStringLiteral("1.1");
        } else {
            qCritical().noquote() << "Некорректный HTTP заголовок";
            qDebug() << words;
        }
    }
    // Reached after a malformed line too, with methodName still "GET"; an unknown word in a
    // three-word line gives -1.
    m_method = HttpMethods::methodFromName(methodName);
    // Full decoding undoes just the escaping DecodedMode added, so "/a%20b" comes back as
    // "/a%20b".
    m_path = m_url.path(QUrl::FullyDecoded);

    QByteArrayView name;
    QByteArrayView value;
    while (cursor.nextHeader(&name, &value))
        addHeader(QString::fromUtf8(name), QString::fromUtf8(value));
    // Without a blank line the cursor has reached the end of the data, and the body is empty.
    setBody(raw.mid(cursor.position()));

    if (hasHeader(QStringLiteral("Host"))) {
        QString host = header(QStringLiteral("Host"));
        // A bracketed IPv6 literal carries colons of its own; the port
        // separator is the first colon after the closing bracket.
        const qsizetype from = host.startsWith(QLatin1Char('[')) ? qMax<qsizetype>(host.indexOf(QLatin1Char(']')), 0) : 0;
        // Guarantees a colon for the split below. "[::1]:8080" has its "]" at 4 and the separator
        // at 5, giving host "[::1]" and port 8080.
        if (host.indexOf(QLatin1Char(':'), from) < 0)
            host += QStringLiteral(":80");
        const qsizetype colon = host.indexOf(QLatin1Char(':'), from);
        m_url.setHost(host.left(colon));
        bool ok = false;
        const int port = host.mid(colon + 1).toInt(&ok);
        if (ok && port >= 0 && port <= 65535)
            m_url.setPort(port);
    }

    if (hasHeader(QStringLiteral("Cookie"))) {
        const QStringList parts = header(QStringLiteral("Cookie")).split(QLatin1Char(';'));
        for (const QString &part : parts) {
            // Only the first "=" separates, so "a=b=c" is cookie "a" with value "b=c".
            const qsizetype eq = part.indexOf(QLatin1Char('='));
            const QString name = (eq < 0 ? part : part.left(eq)).trimmed();
            const QString value = eq < 0 ? QString() : part.mid(eq + 1).trimmed();
            setCookie(name, value);
        }
    }
}
