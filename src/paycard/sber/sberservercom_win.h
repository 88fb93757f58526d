#pragma once

#include "devices/comapartment_win.h"
#include "sberserver.h"

#include <memory>

class QAxObject;

// The Sberbank server (SBRFSRV.Server) through COM. Made and called in the
// terminal's thread only.
class SberServerCom : public SberServer
{
public:
    ~SberServerCom() override;

    // Null, with the reason in `error`, when the server is not registered.
    static std::unique_ptr<SberServerCom> create(QString *error);

    void clear() override;
    void sParam(const QString &name, const QVariant &value) override;
    int nFun(int func) override;
    QVariant gParam(const QString &name) override;
    QString gParamString(const QString &name) override;

private:
    SberServerCom();

    ComApartment m_apartment;
    std::unique_ptr<QAxObject> m_server;
    // Set by the object's exception signal during a call.
    bool m_raised = false;
};
