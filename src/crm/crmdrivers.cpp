#include "crmdrivers.h"

#include "atol10/atol10crm.h"
#include "emulator/testcrm.h"
#include "pirit/piritcrm.h"
#include "shtrihm/shtrihmcrmclassic.h"

#include <QHash>

namespace {
const CrmDriver &emulator()
{
    static const CrmDriver row{
        [](QObject *parent) -> AbstractCRM * { return new TestCRM(parent); },
        true,
        QStringLiteral("Подключён к ККМ через драйвер-заглушку."),
        QStringLiteral("Не удаётся подключиться к ККМ через драйвер-заглушку."),
        QStringLiteral("Не удаётся подключиться к ККМ через драйвер-заглушку."),
        QStringLiteral("Тестовая ККМ"),
        QStringLiteral("Используется тестовая ККМ."),
    };
    return row;
}
} // namespace

const CrmDriver &crmDriverFor(uint driver)
{
    static const QHash<uint, CrmDriver> rows = {
        {6,
         {[](QObject *parent) -> AbstractCRM * { return ShtrihmCRMClassic::fromSettings(parent); }, false,
          QStringLiteral("Подключён к ККМ через драйвер Штрих-М Classic."),
          QStringLiteral("Не удаётся подключиться к ККМ Штрих-М"), QStringLiteral("Не удаётся подключиться к ККМ Штрих-М"),
          QString(), QString()}},
        {5,
         {[](QObject *parent) -> AbstractCRM * { return PiritCRM::fromSettings(parent); }, false,
          QStringLiteral("Подключён к ККМ через драйвер Pirit."), QStringLiteral("Не удаётся подключиться к ККМ Viki Print"),
          QStringLiteral("Не удаётся подключиться к ККМ VikiPrint"), QString(), QString()}},
        {7,
         {[](QObject *parent) -> AbstractCRM * { return Atol10CRM::fromSettings(parent); }, false,
          QStringLiteral("Подключён к ККМ через драйвер Атол 10 версии."),
          QStringLiteral("Не удаётся подключиться к ККМ Атол(v10)"),
          QStringLiteral("Не удаётся подключиться к ККМ Атол(v10)"), QString(), QString()}},
    };
    auto it = rows.constFind(driver);
    return it == rows.constEnd() ? emulator() : it.value();
}
