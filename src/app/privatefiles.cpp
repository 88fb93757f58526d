/*
 * Keeps the data on disk private on Unix in two complementary ways: a process-wide umask covers
 * what is created later, and a walk over an existing tree strips group and other access from what
 * is already there. Elsewhere both calls change nothing.
 */
#include "privatefiles.h"

#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {
constexpr QFileDevice::Permissions OthersAndGroup =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::WriteOther | QFileDevice::ExeOther;

bool tightenOne(const QFileInfo &info)
{
    QFile::Permissions permissions = info.permissions();
    if (!(permissions & OthersAndGroup))
        return false;
    // The mode is replaced, not masked: a 0644 file becomes 0600 and a 0755 folder 0700. Folders
    // keep the execute bit because without it their owner could not enter them.
    const QFile::Permissions owner = info.isDir()
                                         ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                               | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser
                                         : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                               | QFileDevice::WriteUser;
    if (!QFile::setPermissions(info.absoluteFilePath(), owner)) {
        qWarning().noquote() << "Не удаётся ограничить права доступа:" << info.absoluteFilePath();
        // A failure counts as unchanged, so the caller's walk goes on to the next entry.
        return false;
    }
    qWarning().noquote() << "Файл был доступен другим пользователям, права исправлены:" << info.absoluteFilePath();
    return true;
}
} // namespace

namespace PrivateFiles {

void restrictNewFiles()
{
#ifdef Q_OS_UNIX
    ::umask(077);
#endif
}

int tighten(const QString &path)
{
#ifdef Q_OS_UNIX
    const QFileInfo root(path);
    if (!root.exists() || root.isSymLink())
        return 0;
    int changed = tightenOne(root) ? 1 : 0;
    if (!root.isDir())
        return changed;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Permission calls follow links, so without this test a link could change a target outside
        // the tree.
        if (!info.isSymLink() && tightenOne(info))
            ++changed;
    }
    return changed;
#else
    Q_UNUSED(path)
    return 0; // the user's profile folders are private already
#endif
}

} // namespace PrivateFiles
