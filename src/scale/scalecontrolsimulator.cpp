/*
 * Plays the driver from its settings: weight() and nonStable() give what the last readWeight()
 * stored.
 */
#include "scalecontrolsimulator.h"

ScaleControlSimulator::ScaleControlSimulator(const QVariantMap &settings)
    : m_weight(settings.value(QStringLiteral("weight")).toDouble())
    , m_settling(settings.value(QStringLiteral("unstable")).toBool())
    , m_fails(settings.value(QStringLiteral("fails")).toBool())
{
}

void ScaleControlSimulator::setDeviceEnabled(bool enabled)
{
    if (enabled && m_fails) {
        m_enabled = false;
        m_description = QStringLiteral("Нет связи с весами");
        return;
    }
    m_enabled = enabled;
    m_description = QStringLiteral("Ошибок нет");
}

void ScaleControlSimulator::readWeight()
{
    m_readWeight = m_weight;
    // Copied before the flag drops: with "unstable" set, the first reading is unsettled, the
    // second and later ones settled.
    m_nonStable = m_settling;
    // The load settles once it has been weighed.
    m_settling = false;
}
