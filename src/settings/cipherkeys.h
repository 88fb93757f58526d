#pragma once

#include <QString>
#include <optional>

// The installation's cipher keys: one for the page cache and one for each
// section that stores a password. They are generated once, from the system's
// cryptographic random source, into a key file next to the settings that only
// the user can read. An administrator may write that file beforehand (or
// point QUILLBOX_KEY_FILE at another one) to give several installations the
// same keys, for example to keep a cache across a reinstall.
//
// File format (INI): one line per key, the value as 16 hexadecimal digits.
//   cache_key=...
//   quillbox_password_key=...
//   paycard_password_key=...
//   lm_chz_password_key=...
//   crm_shtrihm_password_key=...
class CipherKeys
{
public:
    enum Key { CacheKey, QuillboxPasswordKey, PaycardPasswordKey, ChZPasswordKey, ShtrihmPasswordKey, KeyCount };

    // Reads the key file, adding a fresh key for every one that is missing.
    // A value that is present but unreadable is reported and left unset, so
    // an administrator's typo never replaces a key that containers depend on.
    static CipherKeys load(const QString &path = defaultPath());
    static QString defaultPath();
    static QString keyName(Key key);

    std::optional<quint64> key(Key k) const { return m_keys[k]; }
    QString path() const { return m_path; }

private:
    std::optional<quint64> m_keys[KeyCount];
    QString m_path;
};
