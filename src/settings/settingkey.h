#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

class SettingsSection;

// How a key's value is kept in the store. Secret: a password, kept as a
// cipher container of its text and read only through its section.
enum class SettingType { String, Int, UInt, Bool, StringList, Url, Secret };

// A key's place in the settings API ("/api/settings"). No name: the key is
// not offered there. A number with a fixed set of meanings lists the numbers
// the API takes and what its refusal calls the value.
struct SettingApi
{
    const char *name = nullptr;
    const char *label = nullptr;
    QList<int> accepted = {};
};

// One key of a section as it is declared: its stored name, its type, its
// place in the settings API and its getter and setter. Every key registers
// with its section when the section is made, so whatever needs all keys (the
// settings API, the tests) walks the declarations instead of keeping a list
// of its own.
class SettingKey
{
public:
    using Read = std::function<QVariant()>;
    using Write = std::function<void(const QVariant &)>;

    // An empty read: the key is only written; an empty write: only read.
    SettingKey(SettingsSection *section, const char *name, SettingType type, Read read, Write write,
               SettingApi api = {});
    SettingKey(const SettingKey &) = delete;
    SettingKey &operator=(const SettingKey &) = delete;

    const SettingsSection *section() const { return m_section; }
    // The name within the section's group, and with the group ("group/name").
    QString name() const { return m_name; }
    QString path() const;
    SettingType type() const { return m_type; }
    const SettingApi &api() const { return m_api; }
    bool inApi() const { return m_api.name != nullptr; }

    bool readable() const { return bool(m_read); }
    bool writable() const { return bool(m_write); }
    // Through the key's own getter and setter, with whatever they do besides.
    QVariant read() const { return m_read(); }
    void write(const QVariant &value) const { m_write(value); }

private:
    const SettingsSection *m_section;
    QString m_name;
    SettingType m_type;
    SettingApi m_api;
    Read m_read;
    Write m_write;
};
