#pragma once

#include <QByteArray>
#include <QString>

// How a cashier's password is remembered for offline logins: a salted,
// deliberately slow PBKDF2-HMAC-SHA-256 in a text that names itself,
//   "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>",
// so a stolen settings file does not give the passwords up to a dictionary
// in seconds. Hashes remembered by earlier versions (128 hexadecimal digits
// of Keccak-512) are still accepted, and replaced at the next online login.
// Both make() and verify() take tens of milliseconds on purpose: never on
// the thread that serves requests.
class PasswordHash
{
public:
    // Work factor: about 50-100 ms on a till of today.
    static constexpr int Iterations = 40000;

    static QString make(const QString &password, int iterations = Iterations);
    static QString makeWithSalt(const QString &password, const QByteArray &salt, int iterations);
    // Whether the password is the one remembered. `outdated` (if given)
    // says the remembered form is an old one, to be replaced.
    static bool verify(const QString &password, const QString &stored, bool *outdated = nullptr);
    // The earlier form: Keccak-512 of the UTF-8 bytes, lower-case hex.
    static QString legacy(const QString &password);
    // Equal or not, in a time that depends on the length only.
    static bool equalInConstantTime(const QByteArray &a, const QByteArray &b);
};
