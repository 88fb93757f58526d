#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

// The benchmarks' HTTP client: one request on a connection of its own, the
// whole reply read until the agent closes (blocking, for a thread of its own).
inline QByteArray benchExchange(quint16 port, const QByteArray &request, int waitMs = 10000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected(5000);
    socket.write(request);
    QByteArray reply;
    while (socket.waitForReadyRead(waitMs))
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
