#pragma once

#include <QByteArray>
#include <QString>

// A request or reply body as the log may show it: JSON with every member
// whose name holds "password", "token" or "session" replaced by its length,
// cut to `limit` characters; a body that is not JSON only by its size (it
// could hold anything).
QString bodyForLog(const QByteArray &body, int limit = 4000);
