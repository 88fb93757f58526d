#include "crmdrivers.h"

#include "atol10/atol10crm.h"
#include "emulator/testcrm.h"
#include "pirit/piritcrm.h"
#include "settings/settings.h"
#include "shtrihm/shtrihmcrmclassic.h"

#include <QList>

namespace {
struct Row
{
    uint driver; // the `driver` setting's value
    QString name; // in the settings page's words
    std::function<AbstractCRM *()> create;
    // Whether the settings put a simulator in the library's place.
    std::function<bool()> simulated;
    bool openedIsWarning; // the emulator's "connected" line is a warning
    QString openedLog;
    QString failedLog;
    QString failedText;
    QString trayTitle; // empty: no tray notice
    QString trayText;
};

// In the order a settings page offers them; the first row also serves every
// value without a row of its own.
const QList<Row> &rows()
{
    static const QList<Row> table = {
        {CRMSettings::Emulator, QStringLiteral("Эмулятор"), [] { return new TestCRM; }, [] { return true; }, true,
         QStringLiteral("Подключён к ККМ через драйвер-заглушку."),
         QStringLiteral("Не удаётся подключиться к ККМ через драйвер-заглушку."),
         QStringLiteral("Не удаётся подключиться к ККМ через драйвер-заглушку."), QStringLiteral("Тестовая ККМ"),
         QStringLiteral("Используется тестовая ККМ.")},
        {CRMSettings::Atol10, QStringLiteral("АТОЛ v10"), [] { return Atol10CRM::fromSettings(nullptr); },
         [] { return Settings::global()->crmAtol10()->simulator(); }, false,
         QStringLiteral("Подключён к ККМ через драйвер Атол 10 версии."),
         QStringLiteral("Не удаётся подключиться к ККМ Атол(v10)"),
         QStringLiteral("Не удаётся подключиться к ККМ Атол(v10)"), QString(), QString()},
        {CRMSettings::ShtrihMClassic, QStringLiteral("ШТРИХ-М (Встроенный)"),
         [] { return ShtrihmCRMClassic::fromSettings(nullptr); },
         [] { return Settings::global()->crmShtrihm()->simulator(); }, false,
         QStringLiteral("Подключён к ККМ через драйвер Штрих-М Classic."),
         QStringLiteral("Не удаётся подключиться к ККМ Штрих-М"), QStringLiteral("Не удаётся подключиться к ККМ Штрих-М"),
         QString(), QString()},
        {CRMSettings::Pirit, QStringLiteral("VIKI PRINT"), [] { return PiritCRM::fromSettings(nullptr); },
         [] { return Settings::global()->crmPirit()->simulator(); }, false,
         QStringLiteral("Подключён к ККМ через драйвер Pirit."), QStringLiteral("Не удаётся подключиться к ККМ Viki Print"),
         QStringLiteral("Не удаётся подключиться к ККМ VikiPrint"), QString(), QString()},
    };
    return table;
}

const Row &rowFor(uint driver)
{
    for (const Row &row : rows()) {
        if (row.driver == driver)
            return row;
    }
    return rows().first();
}
} // namespace

QList<DeviceChoice> registerChoices()
{
    QList<DeviceChoice> choices;
    for (const Row &row : rows())
        choices.append({QString::number(row.driver), row.name, false});
    return choices;
}

DeviceDriver registerDriver(uint driver)
{
    const Row &row = rowFor(driver);
    DeviceDriver d;
    // The factory is captured by value, so the driver does not depend on the row. The casts in
    // `init` and `close` rely on this function: the QObject they receive must be an AbstractCRM.
    d.create = [create = row.create]() -> QObject * { return create(); };
    // The vendor libraries connect for seconds: in the register's own
    // thread, which every later call uses too.
    d.init = [](QObject *crm) { return static_cast<AbstractCRM *>(crm)->init(); };
    d.close = [](QObject *crm) { static_cast<AbstractCRM *>(crm)->close(); };
    d.initInThread = true;
    // Asked here, once: a DeviceDriver already returned keeps its answer when the setting changes
    // later.
    d.simulated = row.simulated();
    d.threadName = QStringLiteral("ККМ");
    d.openedLog = row.openedLog;
    d.openedIsWarning = row.openedIsWarning;
    d.failedLog = row.failedLog;
    d.failedTitle = QStringLiteral("Ошибка инициализации ККМ");
    d.failedText = row.failedText;
    d.trayTitle = row.trayTitle;
    d.trayText = row.trayText;
    return d;
}
