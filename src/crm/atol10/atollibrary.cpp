#include "atollibrary.h"


namespace {
using Handle = void *;
// The library's C functions as the agent calls them.
using CreateFn = int (*)(Handle *);
using DestroyFn = int (*)(Handle *);
using SetSettingsFn = int (*)(Handle, const wchar_t *);
using GetSettingsFn = int (*)(Handle, wchar_t *, int);
using ShowPropertiesFn = int (*)(Handle, int, void *);
using HandleFn = int (*)(Handle);
using SetIntFn = void (*)(Handle, int, unsigned int);
using SetDoubleFn = void (*)(Handle, int, double);
using SetStrFn = void (*)(Handle, int, const wchar_t *);
using SetBoolFn = void (*)(Handle, int, int);
using SetDateTimeFn = void (*)(Handle, int, int, int, int, int, int, int);
using SetBytesFn = void (*)(Handle, int, const unsigned char *, int);
using GetIntFn = unsigned int (*)(Handle, int);
using GetDoubleFn = double (*)(Handle, int);
using GetStrFn = int (*)(Handle, int, wchar_t *, int);
using GetBoolFn = int (*)(Handle, int);
using GetDateTimeFn = void (*)(Handle, int, int *, int *, int *, int *, int *, int *);
using GetBytesFn = int (*)(Handle, int, unsigned char *, int);
using ErrorTextFn = int (*)(Handle, wchar_t *, int);
using VersionFn = const char *(*)();

// The library's code for a Qt widget as the properties dialog's parent.
constexpr int QtParent = 1;
// A settings text is a small JSON object; a length beyond this is a
// library gone wrong, not a text to allocate for.
constexpr int MaxSettingsLength = 64 * 1024;

// The length comes from the vector, so no terminator is looked for and an empty vector gives an
// empty string.
QString wideText(const std::vector<wchar_t> &text)
{
    return QString::fromWCharArray(text.data(), qsizetype(text.size()));
}
} // namespace

struct AtolLibrary::Functions
{
    CreateFn create = nullptr;
    DestroyFn destroy = nullptr;
    SetSettingsFn setSettings = nullptr;
    GetSettingsFn getSettings = nullptr;
    ShowPropertiesFn showProperties = nullptr;
    HandleFn isOpened = nullptr;
    // Indexed by the numeric value of AtolCall; load() fills it and call() reads it by the same
    // rule.
    HandleFn calls[AtolCallCount] = {};
    SetIntFn setInt = nullptr;
    SetDoubleFn setDouble = nullptr;
    SetStrFn setStr = nullptr;
    SetBoolFn setBool = nullptr;
    SetDateTimeFn setDateTime = nullptr;
    SetBytesFn setBytes = nullptr;
    GetIntFn getInt = nullptr;
    GetDoubleFn getDouble = nullptr;
    GetStrFn getStr = nullptr;
    GetBoolFn getBool = nullptr;
    GetDateTimeFn getDateTime = nullptr;
    GetBytesFn getBytes = nullptr;
    HandleFn errorCode = nullptr;
    ErrorTextFn errorDescription = nullptr;
    VersionFn version = nullptr;
};

AtolLibrary::AtolLibrary()
    : m_fn(std::make_unique<Functions>())
{
}

AtolLibrary::~AtolLibrary()
{
    // The handle has to go back while the library is still loaded, because destroy() calls into
    // its code.
    destroy();
    m_library.unload();
}

std::unique_ptr<AtolLibrary> AtolLibrary::load(const QString &folder, const QString &name, QString *error)
{
    std::unique_ptr<AtolLibrary> lib(new AtolLibrary);
    if (!lib->m_library.load(folder, name, error))
        return nullptr;
    auto resolve = [&lib](auto *target, const char *function) {
        lib->m_library.resolve(target, (QByteArray("libfptr_") + function).constData());
    };
    Functions &f = *lib->m_fn;
    resolve(&f.create, "create");
    resolve(&f.destroy, "destroy");
    resolve(&f.setSettings, "set_settings");
    // Only the settings page uses these: a library without them still
    // drives the register.
    lib->m_library.resolveOptional(&f.getSettings, "libfptr_get_settings");
    lib->m_library.resolveOptional(&f.showProperties, "libfptr_show_properties");
    resolve(&f.isOpened, "is_opened");
    for (int i = 0; i < AtolCallCount; ++i)
        resolve(&f.calls[i], atolCallName(AtolCall(i)));
    resolve(&f.setInt, "set_param_int");
    resolve(&f.setDouble, "set_param_double");
    resolve(&f.setStr, "set_param_str");
    resolve(&f.setBool, "set_param_bool");
    resolve(&f.setDateTime, "set_param_datetime");
    resolve(&f.setBytes, "set_param_bytearray");
    resolve(&f.getInt, "get_param_int");
    resolve(&f.getDouble, "get_param_double");
    resolve(&f.getStr, "get_param_str");
    resolve(&f.getBool, "get_param_bool");
    resolve(&f.getDateTime, "get_param_datetime");
    resolve(&f.getBytes, "get_param_bytearray");
    resolve(&f.errorCode, "error_code");
    resolve(&f.errorDescription, "error_description");
    resolve(&f.version, "get_version_string");
    if (!lib->m_library.complete(error))
        return nullptr;
    return lib;
}

bool AtolLibrary::create()
{
    // A handle already held is kept and counts as success. Otherwise both a zero answer and a
    // non-null handle are required.
    return m_handle || (m_fn->create(&m_handle) == 0 && m_handle);
}

void AtolLibrary::destroy()
{
    // Without a handle this does nothing, so the destructor may follow an explicit destroy().
    if (m_handle)
        m_fn->destroy(&m_handle);
    m_handle = nullptr;
}

int AtolLibrary::setSettings(const std::wstring &settings)
{
    return m_fn->setSettings(m_handle, settings.c_str());
}

QString AtolLibrary::currentSettings()
{
    if (!m_fn->getSettings)
        return QString();
    return wideText(readTextIntoBuffer<wchar_t>(
        [this](wchar_t *buffer, int size) { return qMin(m_fn->getSettings(m_handle, buffer, size), MaxSettingsLength); },
        1024));
}

bool AtolLibrary::showProperties(void *qtParent)
{
    return m_fn->showProperties && m_fn->showProperties(m_handle, QtParent, qtParent) == 0;
}

bool AtolLibrary::isOpened()
{
    return m_fn->isOpened(m_handle) != 0;
}

int AtolLibrary::call(AtolCall what)
{
    return m_fn->calls[int(what)](m_handle);
}

void AtolLibrary::setInt(int param, uint value)
{
    m_fn->setInt(m_handle, param, value);
}

void AtolLibrary::setDouble(int param, double value)
{
    m_fn->setDouble(m_handle, param, value);
}

void AtolLibrary::setString(int param, const QString &value)
{
    // The temporary wide string lives until the end of this statement, so its pointer is valid
    // only while the call runs.
    m_fn->setStr(m_handle, param, value.toStdWString().c_str());
}

void AtolLibrary::setBool(int param, bool value)
{
    m_fn->setBool(m_handle, param, value ? 1 : 0);
}

void AtolLibrary::setDateTime(int param, const QDateTime &value)
{
    const QDate d = value.date();
    const QTime t = value.time();
    // Only whole seconds are passed on: milliseconds and the time zone are dropped.
    m_fn->setDateTime(m_handle, param, d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

void AtolLibrary::setBytes(int param, const QByteArray &value)
{
    // The length travels with the pointer, so the value may contain zero bytes.
    m_fn->setBytes(m_handle, param, reinterpret_cast<const unsigned char *>(value.constData()), int(value.size()));
}

uint AtolLibrary::getInt(int param)
{
    return m_fn->getInt(m_handle, param);
}

double AtolLibrary::getDouble(int param)
{
    return m_fn->getDouble(m_handle, param);
}

QString AtolLibrary::getString(int param)
{
    return wideText(readTextIntoBuffer<wchar_t>(
        [this, param](wchar_t *buffer, int size) { return m_fn->getStr(m_handle, param, buffer, size); }));
}

bool AtolLibrary::getBool(int param)
{
    return m_fn->getBool(m_handle, param) != 0;
}

QDateTime AtolLibrary::getDateTime(int param)
{
    // If the library writes nothing, the zeros remain; month 0 and day 0 make an invalid QDateTime
    // that a caller can test for.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    m_fn->getDateTime(m_handle, param, &y, &mo, &d, &h, &mi, &s);
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

QByteArray AtolLibrary::getBytes(int param)
{
    const std::vector<unsigned char> bytes = readIntoBuffer<unsigned char>(
        [this, param](unsigned char *buffer, int size) { return m_fn->getBytes(m_handle, param, buffer, size); });
    // Copies the bytes, since the vector ends with this method; the explicit length keeps zero
    // bytes inside the value.
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

int AtolLibrary::errorCode()
{
    return m_fn->errorCode(m_handle);
}

QString AtolLibrary::errorDescription()
{
    return wideText(readTextIntoBuffer<wchar_t>(
        [this](wchar_t *buffer, int size) { return m_fn->errorDescription(m_handle, buffer, size); }));
}

QString AtolLibrary::versionString()
{
    const char *version = m_fn->version();
    return version ? QString::fromUtf8(version) : QString();
}
