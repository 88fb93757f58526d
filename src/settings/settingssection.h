#pragma once

#include "settings/cipher.h"
#include "settings/settingkey.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QVariant>

// One group of the settings store. Every getter reads the store at each call
// and falls back to its default when the key is absent or holds something
// that is not of the key's type; every setter writes at once. Sections are
// read from the main thread and from workers alike, so each access to the
// section's QSettings is serialised here.
class SettingsSection : public QObject
{
    Q_OBJECT
public:
    QString group() const { return m_group; }
    void sync();
    // The section's declared keys, in the order of their declarations.
    const QList<const SettingKey *> &keys() const { return m_keys; }

protected:
    SettingsSection(const QString &group, QObject *parent);

    QString readString(const QString &key, const QString &fallback = QString()) const;
    int readInt(const QString &key, int fallback = 0) const;
    uint readUInt(const QString &key, uint fallback = 0) const;
    bool readBool(const QString &key, bool fallback = false) const;
    QStringList readStringList(const QString &key, const QStringList &fallback = {}) const;
    QByteArray readBytes(const QString &key) const;
    void write(const QString &key, const QVariant &value);

    // A subgroup read as a map of its direct keys to their values; writing
    // replaces the whole subgroup.
    QMap<QString, QString> readMap(const QString &subgroup) const;
    void writeMap(const QString &subgroup, const QMap<QString, QString> &values);
    QStringList childGroups(const QString &subgroup) const;
    void remove(const QString &key);

    // Passwords are stored as cipher containers of their UTF-8 text.
    QString readPassword(const QString &key, Cipher &cipher) const;
    void writePassword(const QString &key, const QString &password, Cipher &cipher);

private:
    friend class SettingKey;
    void addKey(const SettingKey *key) { m_keys.append(key); }
    QVariant rawValue(const QString &key) const;

    QString m_group;
    mutable QMutex m_mutex;
    mutable QSettings m_settings;
    QList<const SettingKey *> m_keys;
};

// Declares a typed getter and setter for one key, and the key itself as the
// member <getter>Key. The key text lives only in these declarations, so every
// key of the store is found in one folder. Anything after the default is the
// key's place in the settings API: its name there, and for a number with a
// fixed set of meanings the word for it and the numbers it takes, e.g.
//   QB_SETTING_BOOL(enabled, setEnabled, "enabled", false, "egais/enabled")
#define QB_SETTING_STRING(getter, setter, key, fallback, ...)                                      \
    QString getter() const { return readString(QStringLiteral(key), fallback); }                   \
    void setter(const QString &value) { write(QStringLiteral(key), value); }                       \
    QB_SETTING_ENTRY(getter##Key, String, key, QB_SETTING_READ(getter), QB_SETTING_WRITE(setter, QString), __VA_ARGS__)
#define QB_SETTING_INT(getter, setter, key, fallback, ...)                                         \
    int getter() const { return readInt(QStringLiteral(key), fallback); }                          \
    void setter(int value) { write(QStringLiteral(key), value); }                                  \
    QB_SETTING_ENTRY(getter##Key, Int, key, QB_SETTING_READ(getter), QB_SETTING_WRITE(setter, int), __VA_ARGS__)
#define QB_SETTING_UINT(getter, setter, key, fallback, ...)                                        \
    uint getter() const { return readUInt(QStringLiteral(key), fallback); }                        \
    void setter(uint value) { write(QStringLiteral(key), value); }                                 \
    QB_SETTING_ENTRY(getter##Key, UInt, key, QB_SETTING_READ(getter), QB_SETTING_WRITE(setter, uint), __VA_ARGS__)
#define QB_SETTING_BOOL(getter, setter, key, fallback, ...)                                        \
    bool getter() const { return readBool(QStringLiteral(key), fallback); }                        \
    void setter(bool value) { write(QStringLiteral(key), value); }                                 \
    QB_SETTING_ENTRY(getter##Key, Bool, key, QB_SETTING_READ(getter), QB_SETTING_WRITE(setter, bool), __VA_ARGS__)
#define QB_SETTING_STRINGLIST(getter, setter, key)                                                 \
    QStringList getter() const { return readStringList(QStringLiteral(key)); }                     \
    void setter(const QStringList &value) { write(QStringLiteral(key), value); }                   \
    QB_SETTING_ENTRY(getter##Key, StringList, key, QB_SETTING_READ(getter),                        \
                     QB_SETTING_WRITE(setter, QStringList), )
#define QB_SETTING_URL(getter, setter, key, fallback)                                              \
    QUrl getter() const { return QUrl(readString(QStringLiteral(key), fallback)); }                \
    void setter(const QUrl &value) { write(QStringLiteral(key), value.toString()); }               \
    QB_SETTING_ENTRY(getter##Key, Url, key, QB_SETTING_READ(getter), QB_SETTING_WRITE(setter, QUrl), )
// Read-only keys (no setter) and write-only keys (nothing reads them).
#define QB_SETTING_INT_RO(getter, key, fallback)                                                   \
    int getter() const { return readInt(QStringLiteral(key), fallback); }                          \
    QB_SETTING_ENTRY(getter##Key, Int, key, QB_SETTING_READ(getter), SettingKey::Write(), )
#define QB_SETTING_STRING_RO(getter, key, fallback)                                                \
    QString getter() const { return readString(QStringLiteral(key), fallback); }                   \
    QB_SETTING_ENTRY(getter##Key, String, key, QB_SETTING_READ(getter), SettingKey::Write(), )
#define QB_SETTING_BOOL_RO(getter, key, fallback)                                                  \
    bool getter() const { return readBool(QStringLiteral(key), fallback); }                        \
    QB_SETTING_ENTRY(getter##Key, Bool, key, QB_SETTING_READ(getter), SettingKey::Write(), )
#define QB_SETTING_INT_WO(setter, key)                                                             \
    void setter(int value) { write(QStringLiteral(key), value); }                                  \
    QB_SETTING_ENTRY(setter##Key, Int, key, SettingKey::Read(), QB_SETTING_WRITE(setter, int), )
#define QB_SETTING_STRING_WO(setter, key)                                                          \
    void setter(const QString &value) { write(QStringLiteral(key), value); }                       \
    QB_SETTING_ENTRY(setter##Key, String, key, SettingKey::Read(), QB_SETTING_WRITE(setter, QString), )
// The key of a getter and setter written by hand (a password, a value kept
// in memory, a setter with more to do); the accessors use <getter>Key.name()
// for the key text.
#define QB_SETTING_KEY(type, getter, setter, key, ...)                                             \
    QB_SETTING_ENTRY(getter##Key, type, key, QB_SETTING_READ(getter),                              \
                     QB_SETTING_WRITE(setter, std::decay_t<decltype(getter())>), __VA_ARGS__)

#define QB_SETTING_READ(getter) [this] { return QVariant::fromValue(getter()); }
#define QB_SETTING_WRITE(setter, T) [this](const QVariant &value) { setter(qvariant_cast<T>(value)); }
#define QB_SETTING_ENTRY(member, type, key, read, write, ...)                                      \
    const SettingKey member{this, key, SettingType::type, read, write, SettingApi{__VA_ARGS__}};
