#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

// For a benchmark that runs the agent's own code in this process: settings,
// databases and logs in a temporary home of their own, and the agent's log
// lines dropped (they would only slow the figures down). Call before the
// application object is made; nameLikeTheAgent() once it exists.
inline void usePrivateHome(const QTemporaryDir &home)
{
    for (const char *dir : {"/.config", "/.local/share", "/.cache"})
        QDir().mkpath(home.path() + QLatin1String(dir));
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

// The settings and data folders the agent itself uses.
inline void nameLikeTheAgent()
{
    QCoreApplication::setOrganizationName(QStringLiteral("QUILLBOX"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
}
