#pragma once

#include "devices/vendorlibrary.h"
#include "shtrihmapi.h"

#include <memory>

// The vendor's Shtrih-M classic driver library bound at run time: a driver
// object made by its factory function, its properties reached through
// Set_<name>/Get_<name> and its methods by their names, each with the
// object first. Nothing of it is needed to build the agent.
//
// Versions of the library differ in what they export (a setter of a
// read-only property, a method added later), so only what every receipt
// needs is required to take the library. An operation that reaches for a
// function the library lacks fails: the method answers MissingFunction and
// ResultCode/ResultCodeDescription (and ErrorCode/ErrorDescription) say
// which function it was, until the next method call.
class ShtrihmLibrary : public ShtrihmApi
{
public:
    static constexpr int MissingFunction = -1000;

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
    void noteAbsent(const QByteArray &symbol);
    void *setter(ShtrihmProp prop);
    void *getter(ShtrihmProp prop);

    // A setter the library lacks, set for the operation under way: its
    // method does not run.
    QByteArray m_absentSetter;
    // The function the last method call lacked (empty when it ran).
    QByteArray m_lastAbsent;

    VendorLibrary m_library;
    std::unique_ptr<Functions> m_fn;
    void *m_driver = nullptr;
};
