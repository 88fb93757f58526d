#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

// Our own view of the Sberbank terminal's server (SBRFSRV.Server): a bag of
// named parameters set before a function and read after it, and the
// function itself, called by number. The COM binding (Windows only) and the
// in-repo simulator both stand behind it; IngenicoSberPaycard talks to
// nothing else. An object belongs to the thread that made it.
class SberServer
{
public:
    // What nFun answers when the call itself did not go through (the
    // server not registered, the call raised an error): never a code the
    // terminal gives, and never success.
    static constexpr int ComFailure = -1;

    // The server's functions the agent calls.
    enum Function {
        CheckConnection = 13,
        Pay = 4000,
        Refund = 4002,
        Reconciliation = 6000,
        LastOperation = 6003,
        CancelLast = 6004,
    };

    virtual ~SberServer() = default;

    virtual void clear() = 0;
    virtual void sParam(const QString &name, const QVariant &value) = 0;
    // 0 when the terminal did it, its error code otherwise.
    virtual int nFun(int func) = 0;
    virtual QVariant gParam(const QString &name) = 0;
    virtual QString gParamString(const QString &name) = 0;

    // The simulator when asked for (set up by its settings block), the COM
    // server on Windows; null elsewhere, with the reason in `error`. Made in
    // the thread that will call it: a COM object stays in its apartment.
    static std::unique_ptr<SberServer> create(bool simulator, const QVariantMap &simulatorSettings, QString *error);
};
