#pragma once

#include "atolapi.h"

#include "devices/vendorlibrary.h"

#include <memory>

// The vendor's ATOL driver library (fptr10.dll, libfptr10.so) bound at run
// time: nothing of it is needed to build the agent, and a machine without it
// runs every other driver. Each call goes to the library's C function of the
// same name with the handle first.
class AtolLibrary : public AtolApi
{
public:
    ~AtolLibrary() override;

    // Loads the library from `folder` (empty: the system's search path,
    // which is also tried when the folder has none) and resolves every
    // function the driver uses. Null, with the reason in `error`, when the
    // library or one of its functions is missing.
    static std::unique_ptr<AtolLibrary> load(const QString &folder, const QString &name, QString *error);

    bool create() override;
    void destroy() override;
    int setSettings(const std::wstring &settings) override;
    QString currentSettings() override;
    bool showProperties(void *qtParent) override;
    bool isOpened() override;
    int call(AtolCall what) override;
    void setInt(int param, uint value) override;
    void setDouble(int param, double value) override;
    void setString(int param, const QString &value) override;
    void setBool(int param, bool value) override;
    void setDateTime(int param, const QDateTime &value) override;
    void setBytes(int param, const QByteArray &value) override;
    uint getInt(int param) override;
    double getDouble(int param) override;
    QString getString(int param) override;
    bool getBool(int param) override;
    QDateTime getDateTime(int param) override;
    QByteArray getBytes(int param) override;
    int errorCode() override;
    QString errorDescription() override;
    QString versionString() override;

    QString fileName() const { return m_library.fileName(); }

private:
    struct Functions;
    AtolLibrary();

    VendorLibrary m_library;
    std::unique_ptr<Functions> m_fn;
    void *m_handle = nullptr;
};
