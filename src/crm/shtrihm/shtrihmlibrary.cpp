#include "shtrihmlibrary.h"

namespace {
using Object = void *;
// Each property's setter and getter, by kind; the unused member stays null.
struct PropFunctions
{
    void *set = nullptr;
    void *get = nullptr;
};
using SetInt = void (*)(Object, long long);
using GetInt = long long (*)(Object);
using SetReal = void (*)(Object, double);
using GetReal = double (*)(Object);
using SetText = void (*)(Object, const char *);
using GetText = int (*)(Object, char *, int);
using SetBytes = void (*)(Object, const unsigned char *, int);
using GetBytes = int (*)(Object, unsigned char *, int);
using Method = int (*)(Object);
} // namespace

struct ShtrihmLibrary::Functions
{
    Object (*create)() = nullptr;
    void (*destroy)(Object) = nullptr;
    PropFunctions props[ShtrihmPropCount];
    Method methods[ShtrihmMethodCount] = {};
};

ShtrihmLibrary::ShtrihmLibrary()
    : m_fn(std::make_unique<Functions>())
{
}

ShtrihmLibrary::~ShtrihmLibrary()
{
    destroy();
    m_library.unload();
}

std::unique_ptr<ShtrihmLibrary> ShtrihmLibrary::load(const QString &folder, const QString &name, QString *error)
{
    std::unique_ptr<ShtrihmLibrary> lib(new ShtrihmLibrary);
    if (!lib->m_library.load(folder, name, error))
        return nullptr;
    Functions &f = *lib->m_fn;
    lib->m_library.resolve(&f.create, "classic_interface_create");
    lib->m_library.resolve(&f.destroy, "classic_interface_destroy");
    for (int i = 0; i < ShtrihmPropCount; ++i) {
        const QByteArray name = Shtrihm::name(ShtrihmProp(i));
        lib->m_library.resolve(&f.props[i].set, ("Set_" + name).constData());
        lib->m_library.resolve(&f.props[i].get, ("Get_" + name).constData());
    }
    for (int i = 0; i < ShtrihmMethodCount; ++i)
        lib->m_library.resolve(&f.methods[i], Shtrihm::name(ShtrihmMethod(i)));
    if (!lib->m_library.complete(error))
        return nullptr;
    return lib;
}

bool ShtrihmLibrary::create()
{
    if (!m_driver)
        m_driver = m_fn->create();
    return m_driver != nullptr;
}

void ShtrihmLibrary::destroy()
{
    if (m_driver)
        m_fn->destroy(m_driver);
    m_driver = nullptr;
}

void ShtrihmLibrary::setInt(ShtrihmProp prop, qint64 value)
{
    reinterpret_cast<SetInt>(m_fn->props[int(prop)].set)(m_driver, value);
}

void ShtrihmLibrary::setReal(ShtrihmProp prop, double value)
{
    reinterpret_cast<SetReal>(m_fn->props[int(prop)].set)(m_driver, value);
}

void ShtrihmLibrary::setText(ShtrihmProp prop, const QString &value)
{
    reinterpret_cast<SetText>(m_fn->props[int(prop)].set)(m_driver, value.toUtf8().constData());
}

void ShtrihmLibrary::setBytes(ShtrihmProp prop, const QByteArray &value)
{
    reinterpret_cast<SetBytes>(m_fn->props[int(prop)].set)(
        m_driver, reinterpret_cast<const unsigned char *>(value.constData()), int(value.size()));
}

qint64 ShtrihmLibrary::getInt(ShtrihmProp prop)
{
    if (Shtrihm::kind(prop) == Shtrihm::Kind::Real)
        return qint64(reinterpret_cast<GetReal>(m_fn->props[int(prop)].get)(m_driver));
    return reinterpret_cast<GetInt>(m_fn->props[int(prop)].get)(m_driver);
}

QString ShtrihmLibrary::getText(ShtrihmProp prop)
{
    const auto get = reinterpret_cast<GetText>(m_fn->props[int(prop)].get);
    const std::vector<char> text = readTextIntoBuffer<char>([&](char *buffer, int size) { return get(m_driver, buffer, size); });
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QByteArray ShtrihmLibrary::getBytes(ShtrihmProp prop)
{
    const auto get = reinterpret_cast<GetBytes>(m_fn->props[int(prop)].get);
    const std::vector<unsigned char> bytes =
        readIntoBuffer<unsigned char>([&](unsigned char *buffer, int size) { return get(m_driver, buffer, size); });
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

int ShtrihmLibrary::call(ShtrihmMethod method)
{
    return m_fn->methods[int(method)](m_driver);
}
