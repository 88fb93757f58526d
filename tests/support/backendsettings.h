#pragma once

#include "settings/settings.h"
#include "fakebackend.h"

// Points the agent's backend settings at a fake backend on loopback.
inline void useBackend(Settings *settings, const FakeBackend &backend)
{
    settings->appServer()->setScheme(QStringLiteral("http"));
    settings->appServer()->setHost(backend.hostAndPort());
}

// The agent of shop id5, point of sale 3, talking to a fake backend under a
// cashier's session.
inline void bindShop(Settings *settings, const FakeBackend &backend, const QString &session)
{
    useBackend(settings, backend);
    settings->quillbox()->setClientId(QStringLiteral("id5"));
    settings->quillbox()->setPosId(QStringLiteral("3"));
    settings->pos()->setLastSession(session);
}
