/*
 * Chooses the server behind SberServer: the simulator at run time when asked for, on any platform
 * and without touching `error`, otherwise what the build allows, COM on Windows or null elsewhere.
 */
#include "sberserver.h"

#include "sberserversimulator.h"

#ifdef Q_OS_WIN
#include "sberservercom_win.h"
#endif

#include <QDebug>

std::unique_ptr<SberServer> SberServer::create(bool simulator, const QVariantMap &simulatorSettings, QString *error)
{
    if (simulator) {
        qWarning().noquote() << QStringLiteral("Сбербанк: вместо сервера терминала используется симулятор");
        return std::make_unique<SberServerSimulator>(simulatorSettings);
    }
#ifdef Q_OS_WIN
    return SberServerCom::create(error);
#else
    *error = QStringLiteral("Драйвер терминала Сбербанка работает только в Windows");
    return nullptr;
#endif
}
