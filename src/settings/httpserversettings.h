#pragma once

#include "settingssection.h"

#include <QHostAddress>

// The local server's address and limits; changed only by hand in the store.
class HttpServerSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit HttpServerSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("http_server"), parent) {}

    QHostAddress address() const { return QHostAddress(addressText()); }
    // Loopback unless the installation says otherwise: the register, the
    // settings and the proxy (with the cashier's session) are for this
    // computer's front end, not for the whole shop network.
    QB_SETTING_STRING_RO(addressText, "address", QStringLiteral("127.0.0.1"))
    QB_SETTING_INT_RO(port, "port", 8051)
    QB_SETTING_INT_RO(maxTcpConnections, "max_tcp_connections", 100)
    QB_SETTING_INT_RO(tcpReadWriteTime, "tcp_read_write_time", 500)
    QB_SETTING_INT_RO(maxExecutionTime, "max_execution_time", 80000)
    // A browser loads a page's files over a few connections it keeps; a site
    // whose front end or network equipment needs one request per connection
    // turns this off.
    QB_SETTING_BOOL_RO(keepAlive, "keep_alive", true)
    // How long a kept connection may stay idle before it is closed, in ms.
    QB_SETTING_INT_RO(keepAliveTimeout, "keep_alive_timeout", 5000)
    // Requests one connection may carry before it is closed after its reply.
    QB_SETTING_INT_RO(keepAliveMaxRequests, "keep_alive_max_requests", 1000)
    // A request's whole head must arrive within this many ms of its first
    // byte (a client trickling it byte by byte holds a place no longer), and
    // its body then at least min_body_rate bytes a second on average.
    QB_SETTING_INT_RO(headTimeout, "head_timeout", 5000)
    QB_SETTING_INT_RO(minBodyRate, "min_body_rate", 1024)
    // Names besides "localhost" this agent may be reached by (an agent opened
    // to the shop's network under a name): any other name in a request's
    // Host is a page whose name was pointed at this computer. Address
    // literals need no entry.
    QB_SETTING_STRINGLIST(allowedHosts, setAllowedHosts, "allowed_hosts")

    // The host the agent's own pages are reached at: "localhost" when the
    // server listens on every interface.
    QString localHost() const { return localHostFor(addressText()); }
    static QString localHostFor(const QString &address)
    {
        return address == QLatin1String("0.0.0.0") ? QStringLiteral("localhost") : address;
    }
};
