/*
 * Points the process and its children at a temporary home, so that tests neither read nor change
 * the user's own settings and data. The constructor sets the variables for this process, and
 * processEnvironment() builds the same set for child processes. It has to run before anything
 * looks up these paths, since a path already resolved may be kept.
 */
#include "testenv.h"

#include <QDir>
#include <QSettings>

TestEnv::TestEnv()
{
    const QString base = m_dir.path();
    const QStringList dirs = {QStringLiteral("/.config"), QStringLiteral("/.local/share"),
                              QStringLiteral("/.cache"), QStringLiteral("/runtime")};
    for (const QString &d : dirs)
        QDir().mkpath(base + d);
    // A runtime directory is expected to be open to its owner only, and Qt checks its permissions.
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", base.toUtf8());
    qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (base + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (base + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (base + QStringLiteral("/runtime")).toUtf8());
}

QString TestEnv::settingsFile() const
{
    return configHome() + QStringLiteral("/QUILLBOX/Quillbox.conf");
}

void TestEnv::clearSettings() const
{
    QFile::remove(settingsFile());
    // Makes the default settings reread their file, so that values cached before the removal do
    // not linger.
    QSettings().sync();
}

// Names the file and format explicitly, so the result does not depend on the application's name.
// The sync writes at once, and a process started afterwards finds the value.
void TestEnv::setSetting(const QString &key, const QVariant &value) const
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

QProcessEnvironment TestEnv::processEnvironment() const
{
    // The inherited environment is the base, and the entries below override it; the offscreen
    // platform lets the agent run without a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The agent's log lines also on its standard error, where tests read them.
    env.insert(QStringLiteral("QUILLBOX_LOG_STDERR"), QStringLiteral("1"));
    return env;
}

bool TestEnv::toolsRequired()
{
    // Only the presence of a variable counts: CI=false, or even an empty CI, still makes the tools
    // required.
    return qEnvironmentVariableIsSet("CI") || qEnvironmentVariableIsSet("QUILLBOX_REQUIRE_TOOLS");
}
