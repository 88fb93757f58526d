#pragma once

#include "settingssection.h"

class CrmAtol10Settings : public SettingsSection
{
    Q_OBJECT
public:
    explicit CrmAtol10Settings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("crm_atol_10"), parent) {}

    // Connection settings handed to the ATOL driver as they are.
    QB_SETTING_STRING(deviceSettings, setDeviceSettings, "device_settings", QString())
    // Where the vendor's driver library is looked for first; the system's
    // library search path comes after it.
    QB_SETTING_STRING(libraryPath, setLibraryPath, "library_path", defaultLibraryPath())
    // The library's name without prefix and suffix ("fptr10" is fptr10.dll
    // on Windows and libfptr10.so on Linux).
    QB_SETTING_STRING(libraryName, setLibraryName, "library_name", QStringLiteral("fptr10"))
    // A simulated register instead of the library: for the demo and the
    // tests, never for a shop.
    QB_SETTING_BOOL(simulator, setSimulator, "simulator", false)

    static QString defaultLibraryPath()
    {
#ifdef Q_OS_WIN
        return QStringLiteral("C:/Program Files/ATOL/Drivers10/KKT/bin");
#else
        return QStringLiteral("/opt/atol/drivers10/kkt/lib");
#endif
    }
};
