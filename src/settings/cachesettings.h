/*
 * Declares the stored options of the "cache" group: the cache switch, the timing and retries of
 * the connection check, the file lists and the static version, each with the default used when the
 * store has no value. The path is declared with a setter name alone.
 */
#pragma once

#include "settingssection.h"

class CacheSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit CacheSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("cache"), parent) {}

    QB_SETTING_BOOL(cacheEnabled, setCacheEnabled, "cache_enabled", true)
    QB_SETTING_INT(inetCheckTimeout, setInetCheckTimeout, "inet_check_timeout", 5000)
    QB_SETTING_INT(inetCheckTime, setInetCheckTime, "inet_check_time", 30000)
    QB_SETTING_INT(inetCheckRetryCount, setInetCheckRetryCount, "inet_check_retry_count", 1)
    QB_SETTING_STRINGLIST(preloadFiles, setPreloadFiles, "preload_files")
    QB_SETTING_STRINGLIST(staticFiles, setStaticFiles, "static_files")
    QB_SETTING_STRING(staticVersion, setStaticVersion, "static_version", QStringLiteral("no version"))
    QB_SETTING_STRING_WO(setPath, "path")
};
