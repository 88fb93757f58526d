// A stand-in for the vendor's Shtrih-M classic driver library, built as a
// shared library of the same name with the same entry points (the factory,
// Set_/Get_ of every property, every method), so the loader is tested the
// way it meets the real one. Behind them is the simulated register.
#include "crm/shtrihm/shtrihmsimulator.h"

#include <cstring>

// C linkage keeps each exported name unmangled, so a loader can look it up by its plain string,
// and default visibility keeps it exported even in a build that hides symbols.
#define QB_SHTRIHM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The handle given to callers is the simulator pointer itself. The cast checks nothing, so every
// entry point needs a handle from classic_interface_create() that has not been destroyed yet.
ShtrihmSimulator *sim(void *driver)
{
    return static_cast<ShtrihmSimulator *>(driver);
}

// Returns the size the whole value needs, not the number of bytes copied, so a caller can ask with
// a null buffer first and then allocate. With 5 bytes of text, a terminator and room for 4, it
// copies 3 bytes, puts the zero at index 3 and returns 6; a result above `size` means the value
// was cut.
int copyOut(const QByteArray &bytes, char *buffer, int size, bool terminate)
{
    const int needed = int(bytes.size()) + (terminate ? 1 : 0);
    if (buffer && size > 0) {
        // One place is held back for the terminator, so the zero written at buffer[n] stays inside
        // the buffer even when the text is cut.
        const int n = qMin(int(bytes.size()), terminate ? size - 1 : size);
        std::memcpy(buffer, bytes.constData(), size_t(n));
        if (terminate)
            buffer[n] = 0;
    }
    return needed;
}
} // namespace

QB_SHTRIHM_EXPORT void *classic_interface_create()
{
    auto *s = new ShtrihmSimulator;
    s->create();
    return s;
}

QB_SHTRIHM_EXPORT void classic_interface_destroy(void *driver)
{
    delete sim(driver);
}

// Each property's pair of functions, shaped by its kind.
#define QB_FAKE_Integer(name)                                                                      \
    QB_SHTRIHM_EXPORT void Set_##name(void *d, long long v) { sim(d)->setInt(ShtrihmProp::name, v); } \
    QB_SHTRIHM_EXPORT long long Get_##name(void *d) { return sim(d)->getInt(ShtrihmProp::name); }
#define QB_FAKE_Real(name)                                                                         \
    QB_SHTRIHM_EXPORT void Set_##name(void *d, double v) { sim(d)->setReal(ShtrihmProp::name, v); } \
    QB_SHTRIHM_EXPORT double Get_##name(void *d) { return double(sim(d)->getInt(ShtrihmProp::name)); }
// Text crosses the boundary as zero-terminated UTF-8, so the sizes here count bytes including the
// terminator, not characters.
#define QB_FAKE_Text(name)                                                                         \
    QB_SHTRIHM_EXPORT void Set_##name(void *d, const char *v)                                      \
    {                                                                                              \
        sim(d)->setText(ShtrihmProp::name, QString::fromUtf8(v));                                  \
    }                                                                                              \
    QB_SHTRIHM_EXPORT int Get_##name(void *d, char *buffer, int size)                              \
    {                                                                                              \
        return copyOut(sim(d)->getText(ShtrihmProp::name).toUtf8(), buffer, size, true);           \
    }
// Binary values may contain zero bytes, so the length travels beside the pointer and no terminator
// is written or counted.
#define QB_FAKE_Bytes(name)                                                                        \
    QB_SHTRIHM_EXPORT void Set_##name(void *d, const unsigned char *v, int size)                   \
    {                                                                                              \
        sim(d)->setBytes(ShtrihmProp::name, QByteArray(reinterpret_cast<const char *>(v), size));  \
    }                                                                                              \
    QB_SHTRIHM_EXPORT int Get_##name(void *d, unsigned char *buffer, int size)                     \
    {                                                                                              \
        return copyOut(sim(d)->getBytes(ShtrihmProp::name), reinterpret_cast<char *>(buffer), size, false); \
    }
// The kind from the property list is pasted into a macro name, so it has to be Integer, Real, Text
// or Bytes; another kind does not compile until it gets a macro of its own.
#define QB_FAKE_PROP(name, kind) QB_FAKE_##kind(name)
QB_SHTRIHM_PROPS(QB_FAKE_PROP)

#define QB_FAKE_METHOD(name) \
    QB_SHTRIHM_EXPORT int name(void *d) { return sim(d)->call(ShtrihmMethod::name); }
QB_SHTRIHM_METHODS(QB_FAKE_METHOD)
