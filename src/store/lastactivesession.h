#pragma once

#include <QString>

class PosSettings;

// The backend session of the last login, when it was refreshed within the
// last 24 hours; empty otherwise. Only its length is ever logged.
QString lastActiveSession(const PosSettings *pos, qint64 nowUtcSeconds = -1);
