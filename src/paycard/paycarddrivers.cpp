/*
 * Turns the value of the acquiring setting into a description the device kit can open a terminal
 * from. A fixed table maps each value to a factory, a simulator check and the texts for the log
 * and the cashier; paycardDriver() copies the matching row into a DeviceDriver. The rows hold
 * functions rather than settings, so the settings are read when a row is used and not when the
 * table is built. Nothing is created or opened here: the factory and init run when the kit calls
 * them.
 */
#include "paycarddrivers.h"

#include "abstractpaycard.h"
#include "devices/vendorlibrary.h"
#include "ingenico/ingenicopaycard.h"
#include "payme/paymepaycard.h"
#include "sber/ingenicosberpaycard.h"
#include "settings/settings.h"

#include <QDebug>
#include <QHash>

namespace {
// One terminal family. The table fills it by position, so a new or moved field must be changed in
// every row as well.
struct Row
{
    std::function<AbstractPaycard *()> create;
    // A simulator serves instead of the terminal's software.
    std::function<bool()> simulated;
    // The driver talks to a Windows component: elsewhere only its simulator.
    bool windowsOnly;
    // failedLog is for the log, failedText for the message under failedTitle; the note about
    // Windows is added to the latter only.
    QString failedLog;
    QString failedText;
    QString openedLog;
};

AbstractPaycard *makeIngenico()
{
    const PaycardSettings *settings = Settings::global()->paycard();
    qDebug().noquote() << "Ingenico arcuslib path:" << settings->ingenicoArcuslibPath();
    qDebug().noquote() << "Ingenico currency code:" << settings->ingenicoCurrencyCode();
    return IngenicoPaycard::fromSettings();
}

// Built whether or not the simulator is on; the flag passed beside it to the driver says which it
// is.
QVariantMap simulatorBlock(const PaycardSettings *settings, const QString &family)
{
    return simulatorSettings(family, QStringLiteral("платежного терминала"), settings->simulatorSettings());
}

// The simulator flag comes from the setting that simulatorSetting() reads, so the driver and
// DeviceDriver::simulated agree.
AbstractPaycard *makeSber()
{
    const PaycardSettings *settings = Settings::global()->paycard();
    return new IngenicoSberPaycard(settings->simulator(), simulatorBlock(settings, QStringLiteral("Сбербанк")));
}

// The test flag must be set before the terminal reaches PaycardHandler, whose constructor copies
// it once. The password is the one value set here that is not logged.
AbstractPaycard *makePayme()
{
    const PaycardSettings *settings = Settings::global()->paycard();
    auto *payme = new PaymePaycard(settings->simulator(), simulatorBlock(settings, QStringLiteral("PayMe")));
    payme->setLogin(settings->paymeLogin());
    payme->setPassword(settings->paymePassword());
    payme->setTestEnvironment(settings->paymeTestEnv());
    payme->setDeviceId(settings->paymeDeviceId());
    qDebug().noquote() << "PayMe login:" << settings->paymeLogin();
    qDebug().noquote() << "PayMe test environment:" << settings->paymeTestEnv();
    qDebug().noquote() << "PayMe device id:" << settings->paymeDeviceId();
    return payme;
}

bool simulatorSetting()
{
    return Settings::global()->paycard()->simulator();
}

// Built once, at the first call, and kept for the life of the program, so references to its rows
// stay valid. Each key must equal the setting's value exactly, case and spaces included.
// Ingenico's simulator check is a constant false: that family has no simulator.
const QHash<QString, Row> &rows()
{
    static const QHash<QString, Row> table = {
        {QStringLiteral("Ingenico (Arcus2)"),
         {makeIngenico, [] { return false; }, false,
          QStringLiteral("Не удается подключиться к платежному терминалу Ingenico"),
          QStringLiteral("Не удаётся подключиться к платежному терминалу Ingenico"),
          QStringLiteral("Создан обработчик приема банковских карт через Ingenico")}},
        {QStringLiteral("Сбербанк"),
         {makeSber, simulatorSetting, true,
          QStringLiteral("Не удается подключиться к платежному терминалу Сбербанка (sbrf.dll)"),
          QStringLiteral("Не удаётся подключиться к платежному терминалу Сбербанка (sbrf.dll)"),
          QStringLiteral("Создан обработчик приема банковских карт через sbrf.dll")}},
        {QStringLiteral("PayMe"),
         {makePayme, simulatorSetting, true, QStringLiteral("Не удаётся подключиться к платежному терминалу"),
          QStringLiteral("Не удаётся подключиться к платежному терминалу PayMe"),
          QStringLiteral("Создан обработчик приема банковских карт через payme")}},
    };
    return table;
}
} // namespace

std::optional<DeviceDriver> paycardDriver(const QString &acquiring)
{
    const auto it = rows().constFind(acquiring);
    if (it == rows().constEnd())
        return std::nullopt;
    const Row &row = it.value();
    DeviceDriver d;
    // The factory is copied into the lambda, so the description does not depend on the row. It
    // hands out a QObject; init below casts it back, which is valid because the object comes from
    // this factory.
    d.create = [create = row.create]() -> QObject * { return create(); };
    // The library and the COM objects belong to the terminal's thread.
    d.init = [](QObject *terminal) { return static_cast<AbstractPaycard *>(terminal)->init(); };
    d.initInThread = true;
    // Asked once per description: a later change of the setting does not reach this one.
    d.simulated = row.simulated();
    d.maxWait = TerminalTurnWait;
    d.threadName = QStringLiteral("Платежный терминал");
    d.openedLog = row.openedLog;
    d.failedLog = row.failedLog;
    d.failedTitle = QStringLiteral("Ошибка инициализации платежного терминала");
    d.failedText = row.failedText;
#ifndef Q_OS_WIN
    // Only the text changes; the driver is still returned and its init() decides. On Linux
    // "Сбербанк" without its simulator gets the extra line, with the simulator it does not, and
    // "Ingenico (Arcus2)" gets none either way.
    if (row.windowsOnly && !d.simulated)
        d.failedText += QStringLiteral("\nДрайвер этого терминала работает только в Windows.");
#endif
    return d;
}
