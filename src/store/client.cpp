#include "client.h"

#include "app/settings/settings.h"
#include "tablesetup.h"

namespace {
// A new table must be filled with the whole list, not only what changed.
void forgetClientsUpdate()
{
    if (Settings *settings = Settings::global())
        settings->pos()->setLastUpdateClients(QString());
}
} // namespace

bool Client::init_table(ThreadDb *reference)
{
    static const TableSetup setup{
        QStringLiteral("clients"),
        QStringLiteral("Client::init_table"),
        QStringLiteral("CREATE TABLE clients ("
                       "id TEXT, uid TEXT PRIMARY KEY, client_id TEXT, code TEXT, name TEXT, "
                       "email TEXT, phone TEXT, description TEXT, json TEXT);"),
        QStringLiteral("Users init_table error:"),
        QStringLiteral("Обнаружена существующая таблица клиентов"),
        QStringLiteral("Создается таблица пользователей"),
        QStringLiteral("Ошибка создания таблицы клиентов:"),
        true,
    };
    return ensureTable(reference, setup, forgetClientsUpdate);
}
