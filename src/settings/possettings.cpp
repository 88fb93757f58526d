/*
 * Stores the session with its time stamp and the per-cashier values of one point of sale. Cashier
 * values lie at users/<escaped login>/<key>, a path built by userKey() for the getters and
 * setters, while userLogins() gets the logins back by unescaping the subgroup names. The two
 * escaping functions must therefore stay exact inverses.
 */
#include "possettings.h"

#include <QDateTime>
#include <QDebug>

namespace {
const QString UsersGroup = QStringLiteral("users");
const QString PasswdHashKey = QStringLiteral("passwd_hash");
const QString LastSeenKey = QStringLiteral("last_seen");

QString userKey(const QString &login, const QString &key)
{
    return UsersGroup + QLatin1Char('/') + PosSettings::userGroupName(login) + QLatin1Char('/') + key;
}
} // namespace

QString PosSettings::lastSession() const
{
    return readString(lastSessionKey.name());
}

void PosSettings::setLastSession(const QString &session)
{
    // Only the length is logged, which keeps the session value out of the log.
    qDebug().noquote() << QStringLiteral("Set last session: ") + QString::number(session.size());
    write(lastSessionKey.name(), session);
    setLastSessionUpdate(session.isEmpty() ? 0u : uint(QDateTime::currentSecsSinceEpoch()));
}

QString PosSettings::userGroupName(const QString &login)
{
    QString out;
    out.reserve(login.size());
    // Escaping character by character never touches its own output: "a/b%" becomes "a%2Fb%25".
    for (const QChar c : login) {
        if (c == QLatin1Char('%'))
            out += QStringLiteral("%25");
        else if (c == QLatin1Char('/'))
            out += QStringLiteral("%2F");
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("%5C");
        else
            out += c;
    }
    return out;
}

QString PosSettings::loginFromGroupName(const QString &group)
{
    QString out = group;
    out.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    out.replace(QStringLiteral("%5C"), QStringLiteral("\\"));
    // "%25" has to be decoded last. The login "%2F" is stored as "%252F" and comes back as "%2F";
    // decoding "%25" first would turn it into "/".
    out.replace(QStringLiteral("%25"), QStringLiteral("%"));
    return out;
}

QStringList PosSettings::userLogins() const
{
    QStringList logins;
    for (const QString &group : childGroups(UsersGroup))
        logins << loginFromGroupName(group);
    return logins;
}

QString PosSettings::userPasswdHash(const QString &login) const
{
    return readString(userKey(login, PasswdHashKey));
}

void PosSettings::setUserPasswdHash(const QString &login, const QString &hash)
{
    write(userKey(login, PasswdHashKey), hash);
}

QString PosSettings::userLastSeen(const QString &login) const
{
    return readString(userKey(login, LastSeenKey));
}

void PosSettings::setUserLastSeen(const QString &login, const QString &date)
{
    write(userKey(login, LastSeenKey), date);
}

void PosSettings::removeUser(const QString &login)
{
    // Removing the subgroup drops the hash and the last-seen date together.
    remove(UsersGroup + QLatin1Char('/') + userGroupName(login));
}
