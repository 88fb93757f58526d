#include "paycarddrivers.h"

#include "abstractpaycard.h"
#include "devices/vendorlibrary.h"
#include "ingenico/ingenicopaycard.h"
#include "payme/paymepaycard.h"
#include "payme/paymesdk.h"
#include "sber/ingenicosberpaycard.h"
#include "settings/settings.h"

#include <QDebug>
#include <QList>

namespace {
struct Row
{
    QString acquiring; // the "acquiring" setting's value, also the page's name for it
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

QVariantMap simulatorBlock(const QString &text, const QString &family)
{
    return simulatorSettings(family, QStringLiteral("платежного терминала"), text);
}

AbstractPaycard *makeSber()
{
    const PaycardSettings *settings = Settings::global()->paycard();
    return new IngenicoSberPaycard(settings->simulator(), simulatorBlock(settings->simulatorSettings(), QStringLiteral("Сбербанк")));
}

AbstractPaycard *makePayme()
{
    const PaycardSettings *settings = Settings::global()->paycard();
    auto *payme = new PaymePaycard(settings->simulator(), simulatorBlock(settings->simulatorSettings(), QStringLiteral("PayMe")));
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

// In the order a settings page offers them.
const QList<Row> &rows()
{
    static const QList<Row> table = {
        {QStringLiteral("PayMe"), makePayme, simulatorSetting, true,
         QStringLiteral("Не удаётся подключиться к платежному терминалу"),
         QStringLiteral("Не удаётся подключиться к платежному терминалу PayMe"),
         QStringLiteral("Создан обработчик приема банковских карт через payme")},
        {QStringLiteral("Ingenico (Arcus2)"), makeIngenico, [] { return false; }, false,
         QStringLiteral("Не удается подключиться к платежному терминалу Ingenico"),
         QStringLiteral("Не удаётся подключиться к платежному терминалу Ingenico"),
         QStringLiteral("Создан обработчик приема банковских карт через Ingenico")},
        {QStringLiteral("Сбербанк"), makeSber, simulatorSetting, true,
         QStringLiteral("Не удается подключиться к платежному терминалу Сбербанка (sbrf.dll)"),
         QStringLiteral("Не удаётся подключиться к платежному терминалу Сбербанка (sbrf.dll)"),
         QStringLiteral("Создан обработчик приема банковских карт через sbrf.dll")},
    };
    return table;
}

const Row *rowFor(const QString &acquiring)
{
    for (const Row &row : rows()) {
        if (row.acquiring == acquiring)
            return &row;
    }
    return nullptr;
}
} // namespace

QString paycardWindowsOnlyReason()
{
    return QStringLiteral("Драйвер этого терминала работает только в Windows.");
}

QList<DeviceChoice> paycardChoices()
{
    QList<DeviceChoice> choices;
    for (const Row &row : rows())
        choices.append({row.acquiring, row.acquiring, row.windowsOnly});
    return choices;
}

std::unique_ptr<PaymeSdk> paymeSdk(bool simulator, const QString &simulatorSettingsText, QString *error)
{
    const Row *row = rowFor(QStringLiteral("PayMe"));
    Q_ASSERT(row);
    if (needsWindows(row->windowsOnly, simulator)) {
        *error = paycardWindowsOnlyReason();
        return nullptr;
    }
    return PaymeSdk::create(simulator, simulatorBlock(simulatorSettingsText, QStringLiteral("PayMe")), error);
}

std::optional<DeviceDriver> paycardDriver(const QString &acquiring)
{
    const Row *found = rowFor(acquiring);
    if (!found)
        return std::nullopt;
    const Row &row = *found;
    DeviceDriver d;
    d.create = [create = row.create]() -> QObject * { return create(); };
    // The library and the COM objects belong to the terminal's thread.
    d.init = [](QObject *terminal) { return static_cast<AbstractPaycard *>(terminal)->init(); };
    d.initInThread = true;
    d.simulated = row.simulated();
    d.maxWait = TerminalTurnWait;
    d.threadName = QStringLiteral("Платежный терминал");
    d.openedLog = row.openedLog;
    d.failedLog = row.failedLog;
    d.failedTitle = QStringLiteral("Ошибка инициализации платежного терминала");
    d.failedText = row.failedText;
    if (needsWindows(row.windowsOnly, d.simulated))
        d.failedText += QLatin1Char('\n') + paycardWindowsOnlyReason();
    return d;
}
