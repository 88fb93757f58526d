/*
 * Turns the `driver` setting into a DeviceDriver. A table holds, for each register family, a
 * factory, a simulator check and the start-up texts; registerDriver() copies the chosen row into
 * the device kit's fields and adds what all families share, such as the thread name. A number
 * without a row gets the emulator's row, so the lookup has no failure case. The rows are built
 * once, on first use, and do not change afterwards.
 */
#include "crmdrivers.h"

#include "atol10/atol10crm.h"
#include "emulator/testcrm.h"
#include "pirit/piritcrm.h"
#include "settings/settings.h"
#include "shtrihm/shtrihmcrmclassic.h"

#include <QHash>

namespace {
struct Row
{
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

const Row &emulator()
{
    static const Row row{
        [] { return new TestCRM; },
        [] { return true; },
        true,
        QStringLiteral("Подключён к ККМ через драйвер-заглушку."),
        QStringLiteral("Не удаётся подключиться к ККМ через драйвер-заглушку."),
        QStringLiteral("Не удаётся подключиться к ККМ через драйвер-заглушку."),
        QStringLiteral("Тестовая ККМ"),
        QStringLiteral("Используется тестовая ККМ."),
    };
    return row;
}

const Row &rowFor(uint driver)
{
    // The lambdas read the settings when they are called, so they see current values although the
    // table itself is built once.
    static const QHash<uint, Row> rows = {
        {CRMSettings::ShtrihMClassic,
         {[] { return ShtrihmCRMClassic::fromSettings(nullptr); },
          [] { return Settings::global()->crmShtrihm()->simulator(); }, false,
          QStringLiteral("Подключён к ККМ через драйвер Штрих-М Classic."),
          QStringLiteral("Не удаётся подключиться к ККМ Штрих-М"), QStringLiteral("Не удаётся подключиться к ККМ Штрих-М"),
          QString(), QString()}},
        {CRMSettings::Pirit,
         {[] { return PiritCRM::fromSettings(nullptr); }, [] { return Settings::global()->crmPirit()->simulator(); },
          false, QStringLiteral("Подключён к ККМ через драйвер Pirit."),
          QStringLiteral("Не удаётся подключиться к ККМ Viki Print"), QStringLiteral("Не удаётся подключиться к ККМ VikiPrint"),
          QString(), QString()}},
        {CRMSettings::Atol10,
         {[] { return Atol10CRM::fromSettings(nullptr); }, [] { return Settings::global()->crmAtol10()->simulator(); },
          false, QStringLiteral("Подключён к ККМ через драйвер Атол 10 версии."),
          QStringLiteral("Не удаётся подключиться к ККМ Атол(v10)"),
          QStringLiteral("Не удаётся подключиться к ККМ Атол(v10)"), QString(), QString()}},
    };
    auto it = rows.constFind(driver);
    // Both branches refer to static objects, so the reference outlives the call.
    return it == rows.constEnd() ? emulator() : it.value();
}
} // namespace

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
