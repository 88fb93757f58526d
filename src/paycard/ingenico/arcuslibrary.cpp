#include "arcuslibrary.h"

#include <QFileInfo>

std::unique_ptr<ArcusLibrary> ArcusLibrary::load(const QString &file, QString *error)
{
    std::unique_ptr<ArcusLibrary> library(new ArcusLibrary);
    const QFileInfo info(file);
    // Only the file the settings name: another arccom found on the search
    // path would be another terminal's software.
    if (!info.exists()) {
        *error = QStringLiteral("нет файла %1").arg(file);
        return nullptr;
    }
    if (!library->m_library.load(info.absolutePath(), info.fileName(), error))
        return nullptr;
    library->m_library.resolve(&library->m_process, "ProcessOw");
    if (!library->m_library.complete(error))
        return nullptr;
    return library;
}

ArcusLibrary::~ArcusLibrary()
{
    m_library.unload();
}
