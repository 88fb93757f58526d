/*
 * Builds a key's description and registers it with its section, so that code can walk all declared
 * keys.
 */
#include "settingkey.h"

#include "settingssection.h"

SettingKey::SettingKey(SettingsSection *section, const char *name, SettingType type, Read read, Write write,
                       SettingApi api)
    : m_section(section)
    , m_name(QString::fromLatin1(name))
    , m_type(type)
    , m_api(std::move(api))
    , m_read(std::move(read))
    , m_write(std::move(write))
{
    // A password never leaves the agent through the settings API.
    Q_ASSERT_X(!(type == SettingType::Secret && inApi()), "SettingKey", name);
    // The section receives this object's address, so the key must not move; copying is deleted.
    section->addKey(this);
}

QString SettingKey::path() const
{
    return m_section->group() + QLatin1Char('/') + m_name;
}
