#pragma once

#include "crm/vendorlibrary.h"
#include "shtrihmapi.h"

#include <memory>

// The vendor's Shtrih-M classic driver library bound at run time: a driver
// object made by its factory function, its properties reached through
// Set_<name>/Get_<name> and its methods by their names, each with the
// object first. Nothing of it is needed to build the agent.
class ShtrihmLibrary : public ShtrihmApi
{
public:
    ~ShtrihmLibrary() override;

    static std::unique_ptr<ShtrihmLibrary> load(const QString &folder, const QString &name, QString *error);
    QString fileName() const { return m_library.fileName(); }

    bool create() override;
    void destroy() override;
    void setInt(ShtrihmProp prop, qint64 value) override;
    void setReal(ShtrihmProp prop, double value) override;
    void setText(ShtrihmProp prop, const QString &value) override;
    void setBytes(ShtrihmProp prop, const QByteArray &value) override;
    qint64 getInt(ShtrihmProp prop) override;
    QString getText(ShtrihmProp prop) override;
    QByteArray getBytes(ShtrihmProp prop) override;
    int call(ShtrihmMethod method) override;

private:
    struct Functions;
    ShtrihmLibrary();

    VendorLibrary m_library;
    std::unique_ptr<Functions> m_fn;
    void *m_driver = nullptr;
};
