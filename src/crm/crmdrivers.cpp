#include "crmdrivers.h"

#include "emulator/testcrm.h"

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
    // The real register families (ATOL 10, Pirit, Shtrih-M) add their rows here.
    static const QHash<uint, CrmDriver> rows;
    auto it = rows.constFind(driver);
    return it == rows.constEnd() ? emulator() : it.value();
}
