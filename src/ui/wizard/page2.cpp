/*
 * Supplies the shop step of ListPage with its texts, its URL from the login's answer, its stored
 * choice and the reading of one list element.
 */
#include "page2.h"

#include "cashboxwizard.h"
#include "settings/settings.h"

Page2::Page2(CashboxWizard *wizard)
    : ListPage(wizard, {QStringLiteral("Выбор магазина"), QStringLiteral("client_id"), QStringLiteral("shops"),
                        QStringLiteral("Загружаю список магазинов..."),
                        QStringLiteral("Не удалось загрузить список магазинов: ")})
{
}

QString Page2::listUrl() const
{
    return cashboxWizard()->shopListUrl();
}

QString Page2::storedChoice() const
{
    return cashboxWizard()->settings()->quillbox()->clientId();
}

QPair<QString, QString> Page2::itemOf(const QJsonObject &shop) const
{
    // The url_prefix becomes the client_id field, which Page3 puts into its own list's URL.
    return {shop.value(QStringLiteral("name")).toString(), shop.value(QStringLiteral("url_prefix")).toString()};
}
