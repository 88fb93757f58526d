/*
 * Chooses what stands behind the PaymeSdk interface: the simulator on any platform when asked for,
 * otherwise the COM binding on Windows, and null with a reason elsewhere.
 */
#include "paymesdk.h"

#include "paymesimulator.h"

#ifdef Q_OS_WIN
#include "paymesdkcom_win.h"
#endif

#include <QDebug>

std::unique_ptr<PaymeSdk> PaymeSdk::create(bool simulator, const QVariantMap &simulatorSettings, QString *error)
{
    if (simulator) {
        qWarning().noquote() << QStringLiteral("PayMe: вместо SDK используется симулятор терминала");
        return std::make_unique<PaymeSimulator>(simulatorSettings);
    }
#ifdef Q_OS_WIN
    return PaymeSdkCom::create(error);
#else
    *error = QStringLiteral("Драйвер PayMe работает только в Windows");
    return nullptr;
#endif
}
