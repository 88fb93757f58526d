/*
 * Forwards property access and method calls to a driver library whose functions are looked up by
 * name at run time. load() fills a table of function pointers indexed by ShtrihmProp and
 * ShtrihmMethod, and create() must then make the driver object that goes first into each forwarded
 * call. Callers set properties, run call() and read the results back. A missing setter is
 * remembered until the next call(), which is refused instead of run. The result code and
 * description then name the missing function until another call() begins.
 */
#include "shtrihmlibrary.h"

#include <utility>

namespace {
using Object = void *;
// Each property's setter and getter, by kind; the unused member stays null.
struct PropFunctions
{
    // Kept untyped because the signature depends on the property's kind. The set function that
    // uses it casts it back, so a property must be written through the one that matches its kind.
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

// Both arrays are indexed by the integer value of the enums, so the enum values have to run from 0
// up to the two counts without gaps.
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
    // The driver object goes first, because the function that destroys it lives in the library
    // that is unloaded next.
    destroy();
    m_library.unload();
}

namespace {
// What a sale or a refund cannot go without: connecting, the register's
// mode, a position, the close, a cancel, the password and the payment, and
// the result of every call.
bool requiredMethod(ShtrihmMethod method)
{
    using M = ShtrihmMethod;
    for (const M required : {M::Connect, M::GetECRStatus, M::FNOperation, M::FNCloseCheckEx, M::CancelCheck}) {
        if (method == required)
            return true;
    }
    return false;
}

bool requiredSetter(ShtrihmProp prop)
{
    using P = ShtrihmProp;
    for (const P required : {P::Password, P::CheckType, P::Quantity, P::Price, P::StringForPrinting, P::Tax1, P::Summ1}) {
        if (prop == required)
            return true;
    }
    return false;
}

bool requiredGetter(ShtrihmProp prop)
{
    return prop == ShtrihmProp::ResultCode || prop == ShtrihmProp::ResultCodeDescription || prop == ShtrihmProp::ECRMode;
}

QString absentText(const QByteArray &symbol)
{
    return QStringLiteral("В библиотеке Штрих-М нет функции ") + QString::fromLatin1(symbol);
}
} // namespace

std::unique_ptr<ShtrihmLibrary> ShtrihmLibrary::load(const QString &folder, const QString &name, QString *error)
{
    // Held by a smart pointer from the start, so each early return below also releases the
    // library.
    std::unique_ptr<ShtrihmLibrary> lib(new ShtrihmLibrary);
    VendorLibrary &library = lib->m_library;
    if (!library.load(folder, name, error))
        return nullptr;
    Functions &f = *lib->m_fn;
    library.resolve(&f.create, "classic_interface_create");
    library.resolve(&f.destroy, "classic_interface_destroy");
    auto bind = [&library](auto *target, const QByteArray &symbol, bool required) {
        if (required)
            library.resolve(target, symbol.constData());
        else
            library.resolveOptional(target, symbol.constData());
    };
    for (int i = 0; i < ShtrihmPropCount; ++i) {
        const QByteArray name = ShtrihmProps::name(ShtrihmProp(i));
        bind(&f.props[i].set, "Set_" + name, requiredSetter(ShtrihmProp(i)));
        bind(&f.props[i].get, "Get_" + name, requiredGetter(ShtrihmProp(i)));
    }
    for (int i = 0; i < ShtrihmMethodCount; ++i)
        bind(&f.methods[i], ShtrihmProps::name(ShtrihmMethod(i)), requiredMethod(ShtrihmMethod(i)));
    // Checked once after all the binding, so the absence of a required function rejects the
    // library here, while optional ones stay null and are handled at their first use.
    if (!library.complete(error))
        return nullptr;
    if (!library.absent().isEmpty())
        qDebug().noquote() << "Библиотека Штрих-М без функций, которые нужны не каждой операции:"
                           << library.absent().join(QStringLiteral(", "));
    return lib;
}

bool ShtrihmLibrary::create()
{
    // Calling this again keeps the existing driver object and its properties.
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

void ShtrihmLibrary::noteAbsent(const QByteArray &symbol)
{
    qWarning().noquote() << absentText(symbol);
}

void *ShtrihmLibrary::setter(ShtrihmProp prop)
{
    // A setter the library lacks stops the operation it belongs to at its
    // method: the value is not silently dropped.
    void *set = m_fn->props[int(prop)].set;
    if (!set) {
        // A later absent setter replaces this name; one is enough to stop the next method.
        m_absentSetter = "Set_" + QByteArray(ShtrihmProps::name(prop));
        noteAbsent(m_absentSetter);
    }
    return set;
}

void ShtrihmLibrary::setInt(ShtrihmProp prop, qint64 value)
{
    if (void *set = setter(prop))
        reinterpret_cast<SetInt>(set)(m_driver, value);
}

void ShtrihmLibrary::setReal(ShtrihmProp prop, double value)
{
    if (void *set = setter(prop))
        reinterpret_cast<SetReal>(set)(m_driver, value);
}

void ShtrihmLibrary::setText(ShtrihmProp prop, const QString &value)
{
    // The UTF-8 copy is a temporary that lives until the driver's function returns.
    if (void *set = setter(prop))
        reinterpret_cast<SetText>(set)(m_driver, value.toUtf8().constData());
}

void ShtrihmLibrary::setBytes(ShtrihmProp prop, const QByteArray &value)
{
    if (void *set = setter(prop))
        reinterpret_cast<SetBytes>(set)(m_driver, reinterpret_cast<const unsigned char *>(value.constData()),
                                        int(value.size()));
}

void *ShtrihmLibrary::getter(ShtrihmProp prop)
{
    // A getter the library lacks reads as nothing, with a word in the log.
    void *get = m_fn->props[int(prop)].get;
    if (!get)
        noteAbsent("Get_" + QByteArray(ShtrihmProps::name(prop)));
    return get;
}

qint64 ShtrihmLibrary::getInt(ShtrihmProp prop)
{
    // After a refused call the driver's own code still belongs to an earlier method, so the
    // refusal is reported in its place. Other properties are still read from the driver.
    if (!m_lastAbsent.isEmpty() && (prop == ShtrihmProp::ResultCode || prop == ShtrihmProp::ErrorCode))
        return MissingFunction;
    void *get = getter(prop);
    if (!get)
        return 0;
    // A real property has a getter of another signature; its value is cut towards zero, so 2.9
    // reads as 2.
    if (ShtrihmProps::kind(prop) == ShtrihmProps::Kind::Real)
        return qint64(reinterpret_cast<GetReal>(get)(m_driver));
    return reinterpret_cast<GetInt>(get)(m_driver);
}

QString ShtrihmLibrary::getText(ShtrihmProp prop)
{
    if (!m_lastAbsent.isEmpty()
        && (prop == ShtrihmProp::ResultCodeDescription || prop == ShtrihmProp::ErrorDescription))
        return absentText(m_lastAbsent);
    const auto get = reinterpret_cast<GetText>(getter(prop));
    if (!get)
        return QString();
    const std::vector<char> text = readTextIntoBuffer<char>([&](char *buffer, int size) { return get(m_driver, buffer, size); });
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QByteArray ShtrihmLibrary::getBytes(ShtrihmProp prop)
{
    const auto get = reinterpret_cast<GetBytes>(getter(prop));
    if (!get)
        return QByteArray();
    const std::vector<unsigned char> bytes =
        readIntoBuffer<unsigned char>([&](unsigned char *buffer, int size) { return get(m_driver, buffer, size); });
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

int ShtrihmLibrary::call(ShtrihmMethod method)
{
    m_lastAbsent.clear();
    if (!m_absentSetter.isEmpty()) {
        // Taking the name clears it, so one absent setter refuses one call. For example, setInt()
        // on a property without a setter makes the next call() return -1000, and the ResultCode
        // read after it is -1000 too; the call after that runs normally.
        m_lastAbsent = std::exchange(m_absentSetter, QByteArray());
        return MissingFunction;
    }
    const Method run = m_fn->methods[int(method)];
    if (!run) {
        m_lastAbsent = ShtrihmProps::name(method);
        noteAbsent(m_lastAbsent);
        return MissingFunction;
    }
    return run(m_driver);
}
