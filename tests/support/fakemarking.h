#pragma once

#include "fakebackend.h"

#include <QStringList>

// The marking operator on loopback: the CDN directory (the list of hosts)
// and CDN hosts (health check, code check with a scripted reply and delay).
// Every request's X-API-KEY is recorded by the fake backends themselves.
class FakeMarkingOperator
{
public:
    FakeMarkingOperator();
    bool start();

    FakeBackend directory;
    FakeBackend host;
    // Another host, for the choice by health check time.
    FakeBackend slowHost;

    QString directoryUrl() const { return "http://" + directory.hostAndPort(); }
    QString hostUrl() const { return "http://" + host.hostAndPort(); }
    QString slowHostUrl() const { return "http://" + slowHost.hostAndPort(); }

    void listHosts(const QStringList &hosts, int code = 0);
    void setHealthDelays(int hostMs, int slowHostMs);
    void setCheckReply(const QByteArray &body, int delayMs = 0, int status = 200);
};

// The shop's local marking module on loopback: status (a scripted sequence,
// the last repeated), initialisation, code check; every request must carry
// the Basic credentials it was given, else it answers 401.
class FakeLocalModule
{
public:
    FakeLocalModule(const QString &user, const QString &password);
    bool start() { return backend.start(); }
    quint16 port() const { return backend.port(); }

    void setStatuses(const QStringList &statuses) { m_statuses = statuses; }
    void setCheckReply(const QByteArray &body, int delayMs = 0) { m_check = body; m_checkDelay = delayMs; }
    int unauthorized() const { return m_unauthorized; }

    FakeBackend backend;

private:
    QByteArray m_expected;
    QStringList m_statuses{QStringLiteral("ready")};
    QByteArray m_check = "{}";
    int m_checkDelay = 0;
    int m_unauthorized = 0;
};
