#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A private HOME with its own XDG configuration, data, cache and runtime
// directories, so a test never reads or writes the settings, logs or
// databases of the machine it runs on. Create it before the application
// object: Qt reads these variables when it first needs a path.
class TestEnv
{
public:
    TestEnv();

    QString home() const { return m_dir.path(); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/.config"); }
    // The agent's settings file inside that home.
    QString settingsFile() const;
    // Starts the next test from an empty settings file (and drops what this
    // process had cached of the old one).
    void clearSettings() const;
    // Writes one key of the agent's settings file ("group/key").
    void setSetting(const QString &key, const QVariant &value) const;
    // Environment for a child process that must see the same directories.
    QProcessEnvironment processEnvironment() const;

    // Where a test needs a tool: in the test command and in CI (CI or
    // QUILLBOX_REQUIRE_TOOLS set) a missing tool is a failure, elsewhere the
    // test may skip.
    static bool toolsRequired();

private:
    QTemporaryDir m_dir;
};
