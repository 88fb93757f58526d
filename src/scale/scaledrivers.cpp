/*
 * Turns the number of a scale type into what is needed to create, open and report on that scale.
 * One static table holds a row for each supported type, and the driver lookup, the list of choices
 * and the settings dialog all read it. scaleDriver() copies the row's functions and the current
 * port and speed into a DeviceDriver; the scale object itself is made only when the driver's
 * create is called.
 */
#include "scaledrivers.h"

#include "casscale.h"
#include "devices/vendorlibrary.h"
#include "settings/settings.h"
#include "shtrihscale.h"

#include <QList>

namespace {
struct Row
{
    uint scaleType; // the "scale_type" setting's value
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

// Stored in the table as a function, not a value: the table is built once, while the setting is
// read anew at each scaleDriver() call.
bool simulatorSetting()
{
    return Settings::global()->scale()->simulator();
}

QVariantMap shtrihSimulatorBlock(const ScaleSettings *settings)
{
    return simulatorSettings(QStringLiteral("Штрих-М"), QStringLiteral("весов"), settings->simulatorSettings());
}

AbstractScale *makeShtrih()
{
    const ScaleSettings *settings = Settings::global()->scale();
    return new ShtrihScale(settings->simulator(), shtrihSimulatorBlock(settings));
}

// In the order a settings page offers them.
const QList<Row> &rows()
{
    // Each open casts without a check to the class its own row's create makes, so the two must be
    // changed together.
    static const QList<Row> table = {
        {1, []() -> AbstractScale * { return new CASScale; },
         [](QObject *scale, const QString &port, int rate) { return static_cast<CASScale *>(scale)->open(port, rate); },
         [] { return false; }, false, QStringLiteral("CAS"), QStringLiteral("CAS COM")},
        {2, makeShtrih,
         [](QObject *scale, const QString &port, int rate) {
             return static_cast<ShtrihScale *>(scale)->open(port, rate);
         },
         simulatorSetting, true, QStringLiteral("Штрих-М"), QStringLiteral("Shtrih 1C Driver")},
    };
    return table;
}

// The pointer leads into the static table, so it stays valid after the return. Null for a type
// with no row, such as 3.
const Row *rowFor(uint scaleType)
{
    for (const Row &row : rows()) {
        if (row.scaleType == scaleType)
            return &row;
    }
    return nullptr;
}
} // namespace

std::optional<DeviceDriver> scaleDriver(uint scaleType)
{
    const Row *found = rowFor(scaleType);
    if (!found)
        return std::nullopt;
    const Row &row = *found;
    const ScaleSettings *settings = Settings::global()->scale();
    const QString port = settings->port();
    const int rate = settings->baudRate();
    DeviceDriver d;
    // Port and speed are captured by value here, but makeShtrih() reads its settings only when
    // create runs.
    d.create = [create = row.create]() -> QObject * { return create(); };
    // The serial port and the COM control belong to the scale's thread.
    d.init = [open = row.open, port, rate](QObject *scale) { return open(scale, port, rate); };
    d.initInThread = true;
    d.simulated = row.simulated();
    d.threadName = QStringLiteral("Весы");
    // The three strings fill %1 to %3 in one pass, which leaves %4 for the speed: type 1 on COM3
    // at 9600 ends in "порт: COM3 скорость: 9600".
    d.openedLog = QStringLiteral("Подключён к торговым весам %1 через %2, порт: %3 скорость: %4")
                      .arg(row.name, row.driver, port)
                      .arg(rate);
    d.failedLog = QStringLiteral("Не удаётся подключиться к торговым весам %1").arg(row.name);
    d.failedTitle = QStringLiteral("Ошибка инициализации торговых весов");
    d.failedText = d.failedLog;
    // The reason goes on a second line of the text alone; failedLog stays one line.
    if (needsWindows(row.windowsOnly, d.simulated))
        d.failedText += QLatin1Char('\n') + scaleWindowsOnlyReason();
    return d;
}

QString scaleWindowsOnlyReason()
{
    return QStringLiteral("Драйвер весов Штрих-М работает только в Windows.");
}

QList<DeviceChoice> scaleChoices()
{
    QList<DeviceChoice> choices;
    for (const Row &row : rows())
        choices.append({QString::number(row.scaleType), row.name, row.windowsOnly});
    return choices;
}

bool openShtrihScaleSettings(const ScaleSettings *settings, QString *error)
{
    // The row of type 2 must stay in the table: Q_ASSERT is compiled out of release builds, and
    // the pointer is used right after.
    const Row *row = rowFor(2);
    Q_ASSERT(row);
    if (needsWindows(row->windowsOnly, settings->simulator())) {
        *error = scaleWindowsOnlyReason();
        return false;
    }
    return ShtrihScale::openSettings(settings->simulator(), shtrihSimulatorBlock(settings), error);
}
