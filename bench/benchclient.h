#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

// Whether `reply` holds a whole reply: its head and the body its
// Content-Length announces (a reply without one ends with the close).
inline bool benchReplyComplete(const QByteArray &reply)
{
    const qsizetype headEnd = reply.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QByteArray head = reply.left(headEnd).toLower();
    const qsizetype at = head.indexOf("\r\ncontent-length:");
    if (at < 0)
        return false;
    const qsizetype end = head.indexOf("\r\n", at + 2);
    const qint64 length = head.mid(at + 17, end < 0 ? -1 : end - at - 17).trimmed().toLongLong();
    return reply.size() >= headEnd + 4 + length;
}

// The benchmarks' HTTP client: one request on a connection of its own, the
// whole reply read (blocking, for a thread of its own).
inline QByteArray benchExchange(quint16 port, const QByteArray &request, int waitMs = 10000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected(5000);
    socket.write(request);
    QByteArray reply;
    while (!benchReplyComplete(reply) && socket.waitForReadyRead(waitMs))
        reply += socket.readAll();
    return reply + socket.readAll();
}

// A new sale as the front end posts it to the agent of shop 5.
inline QByteArray benchSalePost()
{
    const QByteArray body =
        QJsonDocument(QJsonObject{{"outcome", QJsonObject{{"summ", "99.90"}}}, {"price", 1}}).toJson(QJsonDocument::Compact);
    return "POST /id5/store/outcomeeditnull.php HTTP/1.1\r\nHost: localhost\r\nCookie: session=bench\r\n"
           "Content-Type: application/json\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}
