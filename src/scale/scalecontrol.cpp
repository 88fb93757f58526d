/*
 * The simulator flag is tested at run time, the platform at compile time; `error` is written
 * without a null check, so a caller must pass a real string.
 */
#include "scalecontrol.h"

#include "scalecontrolsimulator.h"

#ifdef Q_OS_WIN
#include "scalecontrolcom_win.h"
#endif

#include <QDebug>

std::unique_ptr<ScaleControl> ScaleControl::create(bool simulator, const QVariantMap &simulatorSettings, QString *error)
{
    if (simulator) {
        qWarning().noquote() << QStringLiteral("Штрих-М: вместо драйвера весов используется симулятор");
        return std::make_unique<ScaleControlSimulator>(simulatorSettings);
    }
#ifdef Q_OS_WIN
    return ScaleControlCom::create(error);
#else
    *error = QStringLiteral("Драйвер весов Штрих-М работает только в Windows");
    return nullptr;
#endif
}
