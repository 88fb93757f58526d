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
    bool pathSet = false;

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
            const QString target = QString::fromUtf8(words[1]);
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
            pathSet = true;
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
    if (!pathSet)
        m_url.setPath(QStringLiteral("/"));
    m_method = HttpMethods::methodFromName(methodName);
    m_path = m_url.path(QUrl::FullyDecoded);

    QByteArrayView name;
    QByteArrayView value;
    while (cursor.nextHeader(&name, &value))
        addHeader(QString::fromUtf8(name), QString::fromUtf8(value));
    setBody(raw.mid(cursor.position()));

    const int hostAt = findNewest(QStringLiteral("Host"));
    if (hostAt >= 0) {
        QString host = headerAt(hostAt);
        // A bracketed IPv6 literal carries colons of its own; the port
        // separator is the first colon after the closing bracket.
        const qsizetype from = host.startsWith(QLatin1Char('[')) ? qMax<qsizetype>(host.indexOf(QLatin1Char(']')), 0) : 0;
        if (host.indexOf(QLatin1Char(':'), from) < 0)
            host += QStringLiteral(":80");
        const qsizetype colon = host.indexOf(QLatin1Char(':'), from);
        m_url.setHost(host.left(colon));
        bool ok = false;
        const int port = host.mid(colon + 1).toInt(&ok);
        if (ok && port >= 0 && port <= 65535)
            m_url.setPort(port);
    }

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
