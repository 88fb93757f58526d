#pragma once

#include <QDateTime>
#include <QVariantMap>

// The members of the block every simulated register takes: its format
// ("ffd"), paper out, documents the storage has not sent, a shift opened
// hours ago, unreachable. The family's own members it reads itself.
template<typename Simulator>
void applySharedSimulatorSettings(Simulator &simulator, const QVariantMap &s)
{
    if (s.contains(QStringLiteral("ffd")))
        simulator.setFfdCode(s.value(QStringLiteral("ffd")).toInt());
    if (s.contains(QStringLiteral("paper_out")))
        simulator.setPaperOut(s.value(QStringLiteral("paper_out")).toBool());
    if (s.contains(QStringLiteral("unsent"))) {
        const int unsent = s.value(QStringLiteral("unsent")).toInt();
        simulator.setUnsent(unsent, unsent > 0 ? QDateTime::currentDateTime().addDays(-1) : QDateTime());
    }
    if (s.contains(QStringLiteral("shift_hours_ago")))
        simulator.openShiftAt(
            QDateTime::currentDateTime().addSecs(-3600 * s.value(QStringLiteral("shift_hours_ago")).toLongLong()));
    if (s.value(QStringLiteral("unreachable")).toBool())
        simulator.setReachable(false);
}
