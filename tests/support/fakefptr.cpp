// A stand-in for the vendor's ATOL driver library, built as a shared library
// of the same name with the same C functions, so the loader is tested the
// way it meets the real one: found on disk, bound by symbol name, strings
// passed as wide-character buffers. Behind the functions is the simulated
// register; its make-up comes from the "simulator" object of the settings
// text, as in the demo.
#include "crm/atol10/atolsimulator.h"

#include <cstring>
#include <cwchar>

#define QB_FPTR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
AtolSimulator *sim(void *handle)
{
    return static_cast<AtolSimulator *>(handle);
}

// Copies as much as fits, always terminated; answers the size it needs.
int copyWide(const QString &text, wchar_t *buffer, int size)
{
    const std::wstring w = text.toStdWString();
    const int needed = int(w.size()) + 1;
    if (buffer && size > 0) {
        const int n = qMin(int(w.size()), size - 1);
        std::wmemcpy(buffer, w.data(), size_t(n));
        buffer[n] = 0;
    }
    return needed;
}
} // namespace

QB_FPTR_EXPORT int libfptr_create(void **handle)
{
    auto *s = new AtolSimulator;
    s->create();
    *handle = s;
    return 0;
}

QB_FPTR_EXPORT int libfptr_destroy(void **handle)
{
    delete sim(*handle);
    *handle = nullptr;
    return 0;
}

QB_FPTR_EXPORT int libfptr_set_settings(void *handle, const wchar_t *settings)
{
    return sim(handle)->setSettings(std::wstring(settings));
}

QB_FPTR_EXPORT int libfptr_is_opened(void *handle)
{
    return sim(handle)->isOpened() ? 1 : 0;
}

#define QB_FPTR_CALL(which, function)                                                              \
    QB_FPTR_EXPORT int libfptr_##function(void *handle) { return sim(handle)->call(AtolCall::which); }
QB_ATOL_CALLS(QB_FPTR_CALL)

QB_FPTR_EXPORT void libfptr_set_param_int(void *handle, int param, unsigned int value)
{
    sim(handle)->setInt(param, value);
}

QB_FPTR_EXPORT void libfptr_set_param_double(void *handle, int param, double value)
{
    sim(handle)->setDouble(param, value);
}

QB_FPTR_EXPORT void libfptr_set_param_str(void *handle, int param, const wchar_t *value)
{
    sim(handle)->setString(param, QString::fromWCharArray(value));
}

QB_FPTR_EXPORT void libfptr_set_param_bool(void *handle, int param, int value)
{
    sim(handle)->setBool(param, value != 0);
}

QB_FPTR_EXPORT void libfptr_set_param_datetime(void *handle, int param, int y, int mo, int d, int h, int mi, int s)
{
    sim(handle)->setDateTime(param, QDateTime(QDate(y, mo, d), QTime(h, mi, s)));
}

QB_FPTR_EXPORT void libfptr_set_param_bytearray(void *handle, int param, const unsigned char *value, int size)
{
    sim(handle)->setBytes(param, QByteArray(reinterpret_cast<const char *>(value), size));
}

QB_FPTR_EXPORT unsigned int libfptr_get_param_int(void *handle, int param)
{
    return sim(handle)->getInt(param);
}

QB_FPTR_EXPORT double libfptr_get_param_double(void *handle, int param)
{
    return sim(handle)->getDouble(param);
}

QB_FPTR_EXPORT int libfptr_get_param_str(void *handle, int param, wchar_t *value, int size)
{
    return copyWide(sim(handle)->getString(param), value, size);
}

QB_FPTR_EXPORT int libfptr_get_param_bool(void *handle, int param)
{
    return sim(handle)->getBool(param) ? 1 : 0;
}

QB_FPTR_EXPORT void libfptr_get_param_datetime(void *handle, int param, int *y, int *mo, int *d, int *h, int *mi, int *s)
{
    const QDateTime at = sim(handle)->getDateTime(param);
    *y = at.date().year();
    *mo = at.date().month();
    *d = at.date().day();
    *h = at.time().hour();
    *mi = at.time().minute();
    *s = at.time().second();
}

QB_FPTR_EXPORT int libfptr_get_param_bytearray(void *handle, int param, unsigned char *value, int size)
{
    const QByteArray bytes = sim(handle)->getBytes(param);
    if (value && size > 0)
        std::memcpy(value, bytes.constData(), size_t(qMin(int(bytes.size()), size)));
    return int(bytes.size());
}

QB_FPTR_EXPORT int libfptr_error_code(void *handle)
{
    return sim(handle)->errorCode();
}

QB_FPTR_EXPORT int libfptr_error_description(void *handle, wchar_t *value, int size)
{
    return copyWide(sim(handle)->errorDescription(), value, size);
}

QB_FPTR_EXPORT const char *libfptr_get_version_string()
{
    return "10.10.5.0 (stand-in library)";
}
