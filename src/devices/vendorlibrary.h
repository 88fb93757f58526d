#pragma once

#include <QDebug>
#include <QLibrary>
#include <QVariantMap>
#include <QStringList>
#include <memory>
#include <vector>

// A device vendor's library bound at run time: looked for in the
// folder the settings name, then on the system's search path; its functions
// resolved by name, every missing one named. The agent builds and runs
// without any of them.
class VendorLibrary
{
public:
    bool load(const QString &folder, const QString &name, QString *error);
    template<typename Function>
    void resolve(Function *target, const char *symbol)
    {
        *target = reinterpret_cast<Function>(m_library.resolve(symbol));
        if (!*target)
            m_missing << QString::fromLatin1(symbol);
    }
    // A function only some operations need: the library is taken without
    // it, and absent() names it.
    template<typename Function>
    void resolveOptional(Function *target, const char *symbol)
    {
        *target = reinterpret_cast<Function>(m_library.resolve(symbol));
        if (!*target)
            m_absent << QString::fromLatin1(symbol);
    }
    QStringList absent() const { return m_absent; }
    // After resolving: false, with the missing functions in `error`, when
    // the library lacks any.
    bool complete(QString *error) const;
    QString fileName() const { return m_library.fileName(); }
    void unload() { m_library.unload(); }

private:
    QLibrary m_library;
    QStringList m_missing;
    QStringList m_absent;
};

// A value a vendor's function copies into a buffer of ours: it answers the
// size it needs, so a longer one is read again into a buffer of that size.
// The elements written, never more than the buffer holds.
template<typename T, typename Read>
std::vector<T> readIntoBuffer(Read read, size_t initialSize = 256)
{
    std::vector<T> buffer(initialSize);
    int needed = read(buffer.data(), int(buffer.size()));
    if (needed > int(buffer.size())) {
        buffer.resize(size_t(needed));
        needed = read(buffer.data(), int(buffer.size()));
    }
    buffer.resize(size_t(qBound(0, needed, int(buffer.size()))));
    return buffer;
}

// A text read so: up to its terminating null.
template<typename T, typename Read>
std::vector<T> readTextIntoBuffer(Read read, size_t initialSize = 256)
{
    std::vector<T> text = readIntoBuffer<T>(read, initialSize);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 0) {
            text.resize(i);
            break;
        }
    }
    return text;
}

// The simulator's settings block: a JSON object in a settings text, the way
// the demo and the black-box tests ask for a device in trouble. Anything
// but an object is no block (and says so). `device` names the kind of
// device in the log ("ККТ").
QVariantMap simulatorSettings(const QString &family, const QString &device, const QString &text);

// The library interface a driver talks to: the simulator when the settings
// ask for it (the demo, the tests), set up by its settings block, else the
// vendor's library; null, with the reason logged, when the library is not
// there.
template<typename Api, typename Simulator, typename Library>
std::unique_ptr<Api> vendorApi(const QString &family, const QString &device, bool simulator, const QString &folder,
                               const QString &name, const QString &simulatorBlock = QString())
{
    if (simulator) {
        qWarning().noquote() << family + QStringLiteral(": вместо библиотеки используется симулятор ") + device;
        auto api = std::make_unique<Simulator>();
        api->applySimulatorSettings(simulatorSettings(family, device, simulatorBlock));
        return api;
    }
    QString error;
    std::unique_ptr<Library> library = Library::load(folder, name, &error);
    if (library)
        qDebug().noquote() << QStringLiteral("Библиотека ") + family + QStringLiteral(": ") + library->fileName();
    else
        qWarning().noquote() << QStringLiteral("Библиотека ") + family + QStringLiteral(" не загружена: ") + error;
    return library;
}
