/*
 * Renders one route as a readable line for the route list: a negative method prints as "*", and
 * the offline-only mark is appended last.
 */
#include "route.h"

#include "httpmethod.h"

QString Route::describe(const QString &handler) const
{
    const QString name = method < 0 ? QStringLiteral("*") : QString::fromLatin1(HttpMethods::nameOf(method));
    QString line = QStringLiteral("HTTP маршрут: %1 %2 -> %3, %4")
                       .arg(name, pattern, handler,
                            guarded() ? QStringLiteral("защищён") : QStringLiteral("открыт"));
    if (when == Offline)
        line += QStringLiteral(", только офлайн");
    return line;
}
