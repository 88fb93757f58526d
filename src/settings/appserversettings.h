#pragma once

#include "settingssection.h"

#include <QSslConfiguration>
#include <QUrl>

// Where the cloud backend is. The host may carry ":port" so a staging or test
// backend can listen anywhere; without it the port follows the scheme.
class AppServerSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit AppServerSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("app_server"), parent) {}

    QB_SETTING_STRING(scheme, setScheme, "scheme", QStringLiteral("https"))
    QB_SETTING_STRING(host, setHost, "host", QStringLiteral(QUILLBOX_DEFAULT_BACKEND_HOST),
                      "backend/host")
    QB_SETTING_STRING(indexUrl, setIndexUrl, "index_url", QStringLiteral("/addons/rorero_varori/login.php"))
    QB_SETTING_URL(helpUrl, setHelpUrl, "help_url", QStringLiteral(QUILLBOX_DEFAULT_HELP_URL))

    // The port given with the host, or 443 for https and 80 otherwise.
    int port() const;
    // Scheme, host and port, no path: every backend request starts here.
    QUrl backendUrl() const;
    // The front-end start page for a point of sale.
    QString frontPage(const QString &posId) const { return frontPageFor(indexUrl(), posId); }
    static QString frontPageFor(const QString &indexUrl, const QString &posId);
    // Peer verification on, the system's trusted certificates.
    QSslConfiguration sslConfiguration() const;

private:
    // Host and explicit port split apart; port -1 when none is given.
    QPair<QString, int> hostAndPort() const;
};
