/*
 * Works out the backend's address from the stored scheme and host text, and builds the front
 * page's path for a point of sale. hostAndPort() does the parsing; port() falls back to the
 * scheme's port when it finds none, and backendUrl() joins the results into a URL. Nothing is
 * cached, so a changed setting shows at the next call.
 */
#include "appserversettings.h"

QPair<QString, int> AppServerSettings::hostAndPort() const
{
    // For "[::1]:8443" the last colon stands after the bracket, giving "[::1]" and 8443. "::1" has
    // two colons and no bracket, so it stays whole with port -1.
    const QString h = host().trimmed();
    // "[::1]:8443" or "backend.local:8443"; a bare IPv6 literal has no port.
    const qsizetype colon = h.lastIndexOf(QLatin1Char(':'));
    const qsizetype bracket = h.lastIndexOf(QLatin1Char(']'));
    if (colon > 0 && colon > bracket && (h.startsWith(QLatin1Char('[')) || h.count(QLatin1Char(':')) == 1)) {
        bool ok = false;
        const int p = h.mid(colon + 1).toInt(&ok);
        if (ok && p > 0 && p <= 65535)
            return {h.left(colon), p};
    }
    return {h, -1};
}

int AppServerSettings::port() const
{
    const int explicitPort = hostAndPort().second;
    if (explicitPort > 0)
        return explicitPort;
    return scheme() == QLatin1String("https") ? 443 : 80;
}

QUrl AppServerSettings::backendUrl() const
{
    QString h = hostAndPort().first;
    // QUrl adds the brackets of an IPv6 host itself, so "[::1]" is handed over as "::1".
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    QUrl url;
    url.setScheme(scheme());
    url.setHost(h);
    url.setPort(port());
    return url;
}

QString AppServerSettings::frontPageFor(const QString &indexUrl, const QString &posId)
{
    if (posId.isEmpty())
        return indexUrl;
    // The added "#" guarantees a second part even when the URL has no fragment. The query must
    // come before the fragment: "/login.php#tab" with "7" becomes "/login.php?pos_id=7#tab".
    const QStringList parts = (indexUrl + QLatin1Char('#')).split(QLatin1Char('#'));
    QString page = parts.at(0) + QStringLiteral("?pos_id=") + posId;
    if (!parts.at(1).isEmpty())
        page += QLatin1Char('#') + parts.at(1);
    return page;
}

QSslConfiguration AppServerSettings::sslConfiguration() const
{
    // This is a copy, so the process-wide default configuration stays unchanged.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}
