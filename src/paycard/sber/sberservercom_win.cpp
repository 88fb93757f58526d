/*
 * Reaches the terminal's server through late-bound COM calls, the function given by its text
 * signature. An error raised by COM arrives by a signal rather than as a return value, so the
 * signal's handler leaves a flag that nFun() turns into ComFailure; for the other calls it is only
 * logged. An object is handed out only after its control has been made.
 */
#include "sberservercom_win.h"

#include <QAxObject>
#include <QDebug>

namespace {
const QString ClassId = QStringLiteral("{2db7f353-0a33-4263-aace-1cea09d8c0ef}");
}

SberServerCom::SberServerCom() = default;

SberServerCom::~SberServerCom()
{
    // Released while the thread is still in the apartment.
    m_server.reset();
}

std::unique_ptr<SberServerCom> SberServerCom::create(QString *error)
{
    std::unique_ptr<SberServerCom> server(new SberServerCom);
    server->m_server = std::make_unique<QAxObject>();
    if (!server->m_server->setControl(ClassId) || server->m_server->isNull()) {
        *error = QStringLiteral("Сервер терминала Сбербанка (SBRFSRV.Server, %1) не зарегистрирован").arg(ClassId);
        return nullptr;
    }
    // The raw pointer stays good: handing on the unique_ptr does not move the object, and the
    // connection goes away with m_server, which the object owns.
    SberServerCom *self = server.get();
    QObject::connect(server->m_server.get(), &QAxObject::exception, server->m_server.get(),
                     [self](int code, const QString &source, const QString &description, const QString &) {
                         self->m_raised = true;
                         qWarning().noquote() << QStringLiteral("Сервер терминала Сбербанка: ошибка COM")
                                              << code << source << description;
                     });
    return server;
}

void SberServerCom::clear()
{
    m_server->dynamicCall("Clear()");
}

void SberServerCom::sParam(const QString &name, const QVariant &value)
{
    m_server->dynamicCall("SParam(QString,QVariant)", name, value);
}

int SberServerCom::nFun(int func)
{
    // Clear, SParam or GParam may have raised since the last function; their error must not fail
    // this one.
    m_raised = false;
    const QVariant result = m_server->dynamicCall("NFun(int)", func);
    // A call that raised or did not reach the server answers no value,
    // which reads as 0: that must not pass for the terminal's success.
    if (m_raised || !result.isValid())
        return ComFailure;
    bool ok = false;
    const int code = result.toInt(&ok);
    return ok ? code : ComFailure;
}

QVariant SberServerCom::gParam(const QString &name)
{
    return m_server->dynamicCall("GParam(QString)", name);
}

QString SberServerCom::gParamString(const QString &name)
{
    return m_server->dynamicCall("GParamString(QString)", name).toString();
}
