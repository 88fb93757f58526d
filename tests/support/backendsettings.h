#pragma once

#include "app/settings/settings.h"
#include "fakebackend.h"

// Points the agent's backend settings at a fake backend on loopback.
inline void useBackend(Settings *settings, const FakeBackend &backend)
{
    settings->appServer()->setScheme(QStringLiteral("http"));
    settings->appServer()->setHost(backend.hostAndPort());
}
