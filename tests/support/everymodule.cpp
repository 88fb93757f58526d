#include "everymodule.h"

#include <QDir>
#include <QFile>

EveryModule::EveryModule(const QString &arcusLibrary, const QString &piritLibraryDir)
    : m_arcusLibrary(arcusLibrary)
    , m_piritLibraryDir(piritLibraryDir)
    , m_scaleCable(m_dir.path(), QStringLiteral("ttyScale"))
    , m_displayCable(m_dir.path(), QStringLiteral("ttyDisplay"))
    , m_arcus(m_dir.filePath(QStringLiteral("arcus")))
    , m_cashier(m_dir.filePath(QStringLiteral("cashier")))
{
}

QString EveryModule::plug()
{
    if (!m_scaleCable.plug())
        return m_scaleCable.error();
    if (!m_displayCable.plug())
        return m_displayCable.error();
    if (!m_scale.attach(m_scaleCable.simulatorPath()) || !m_display.attach(m_displayCable.simulatorPath()))
        return QStringLiteral("the simulators cannot open their ends of the cables");
    m_scale.setStable(Weight, 5.4, 3.95);
    QDir().mkpath(m_arcus + QStringLiteral("/dll"));
    if (!QFile::copy(m_arcusLibrary, m_arcus + QStringLiteral("/dll/libarccom.so")))
        return QStringLiteral("the Arcus2 stand-in cannot be copied from ") + m_arcusLibrary;
    QDir().mkpath(m_cashier);
    return QString();
}

QList<std::pair<QString, QVariant>> EveryModule::settings(quint16 closedPort) const
{
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
    QList<std::pair<QString, QVariant>> on = {
        {"cash_register_machine/crm_enabled", true},
        {"cash_register_machine/driver", 5}, // Pirit
        {"crm_pirit/portname", "/dev/ttyS0"},
        {"lm_chz/lm_enabled", true},
        {"lm_chz/lm_port", closedPort},
        {"lm_chz/x_api_key", "marking-token"},
        {"lm_chz/cdn_directory", closed},
        {"egais/enabled", true},
        {"egais/utm_address", closed},
        {"scale/scale_enabled", true},
        {"scale/scale_type", 1}, // CAS
        {"scale/port", scalePort()},
        {"paycard/paycard_enabled", true},
        {"paycard/acquiring", "Ingenico (Arcus2)"},
        {"paycard/ingenico_arcuslib_path", m_arcus},
        {"paycard/ingenico_library_name", "dll/libarccom.so"},
        {"customer_display/customer_display_enabled", true},
        {"customer_display/port_name", displayPort()},
        {"shtrihm/shtrihm_enabled", true},
        {"shtrihm/path", m_cashier},
        {"shtrihm/pull_auto", true},
    };
    if (m_piritLibraryDir.isEmpty())
        on.append({"crm_pirit/simulator", true});
    else
        on.append({"crm_pirit/library_path", m_piritLibraryDir});
    return on;
}
