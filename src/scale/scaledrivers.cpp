#include "scaledrivers.h"

#include "casscale.h"
#include "devices/vendorlibrary.h"
#include "settings/settings.h"
#include "shtrihscale.h"

#include <QHash>

namespace {
struct Row
{
    std::function<AbstractScale *()> create;
    // Opens the scale made by `create` on the port at the speed.
    std::function<bool(QObject *scale, const QString &port, int baudRate)> open;
    // A simulator serves instead of the scale's driver.
    std::function<bool()> simulated;
    // The driver talks to a Windows component: elsewhere only its simulator.
    bool windowsOnly;
    QString name;   // in the start-up's words
    QString driver; // the driver's name in the opened log
};

bool simulatorSetting()
{
    return Settings::global()->scale()->simulator();
}

AbstractScale *makeShtrih()
{
    const ScaleSettings *settings = Settings::global()->scale();
    return new ShtrihScale(settings->simulator(), simulatorSettings(QStringLiteral("Штрих-М"), QStringLiteral("весов"),
                                                                    settings->simulatorSettings()));
}

const QHash<uint, Row> &rows()
{
    static const QHash<uint, Row> table = {
        {1,
         {[]() -> AbstractScale * { return new CASScale; },
          [](QObject *scale, const QString &port, int rate) { return static_cast<CASScale *>(scale)->open(port, rate); },
          [] { return false; }, false, QStringLiteral("CAS"), QStringLiteral("CAS COM")}},
        {2,
         {makeShtrih,
          [](QObject *scale, const QString &port, int rate) {
              return static_cast<ShtrihScale *>(scale)->open(port, rate);
          },
          simulatorSetting, true, QStringLiteral("Штрих-М"), QStringLiteral("Shtrih 1C Driver")}},
    };
    return table;
}
} // namespace

std::optional<DeviceDriver> scaleDriver(uint scaleType)
{
    const auto it = rows().constFind(scaleType);
    if (it == rows().constEnd())
        return std::nullopt;
    const Row &row = it.value();
    const ScaleSettings *settings = Settings::global()->scale();
    const QString port = settings->port();
    const int rate = settings->baudRate();
    DeviceDriver d;
    d.create = [create = row.create]() -> QObject * { return create(); };
    // The serial port and the COM control belong to the scale's thread.
    d.init = [open = row.open, port, rate](QObject *scale) { return open(scale, port, rate); };
    d.initInThread = true;
    d.simulated = row.simulated();
    d.threadName = QStringLiteral("Весы");
    d.openedLog = QStringLiteral("Подключён к торговым весам %1 через %2, порт: %3 скорость: %4")
                      .arg(row.name, row.driver, port)
                      .arg(rate);
    d.failedLog = QStringLiteral("Не удаётся подключиться к торговым весам %1").arg(row.name);
    d.failedTitle = QStringLiteral("Ошибка инициализации торговых весов");
    d.failedText = d.failedLog;
#ifndef Q_OS_WIN
    if (row.windowsOnly && !d.simulated)
        d.failedText += QStringLiteral("\nДрайвер весов Штрих-М работает только в Windows.");
#endif
    return d;
}
