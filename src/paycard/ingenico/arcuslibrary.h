#pragma once

#include "arcusblock.h"
#include "devices/vendorlibrary.h"

#include <memory>

// The Arcus2 library bound at run time: its one entry point takes the
// exchange block and returns 0 when the operation succeeded. The call
// blocks until the terminal is done (the buyer, the bank).
class ArcusLibrary
{
public:
    // `file` is the library's full path.
    static std::unique_ptr<ArcusLibrary> load(const QString &file, QString *error);
    ~ArcusLibrary();

    int process(ArcusBlock &block) { return m_process(block.bytes.data()); }
    QString fileName() const { return m_library.fileName(); }

private:
    ArcusLibrary() = default;

    VendorLibrary m_library;
    int (*m_process)(void *block) = nullptr;
};
