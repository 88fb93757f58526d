#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The settings and requests the process tests give the real agent: bound to
// shop id5, point of sale 3, on a loopback port, with a backend address, a
// fresh cashier session and quick connectivity checks.
void bindAgent(quint16 port, const QString &backendHost, bool withRegister = false);
// Where that agent keeps its databases.
QString agentDataDirectory();
// A new-sale request as the front end posts it.
QByteArray salePost(const QString &uid, const QByteArray &session = "road-session");
// A printer command request.
QByteArray printerPost(const QByteArray &command, const QByteArray &body = "{}");
// The JSON body of a raw reply.
QJsonObject jsonOf(const QByteArray &raw);
// The agent's status reply.
QJsonObject agentStatus(quint16 port);
