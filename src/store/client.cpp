#include "client.h"

TableSchema Client::schema()
{
    return TableSchema::looked(
        QStringLiteral("clients"),
        QStringLiteral("Client::init_table"),
        QStringLiteral("CREATE TABLE clients ("
                       "id TEXT, uid TEXT PRIMARY KEY, client_id TEXT, code TEXT, name TEXT, "
                       "email TEXT, phone TEXT, description TEXT, json TEXT);"),
        QStringLiteral("Обнаружена существующая таблица клиентов"),
        QStringLiteral("Создается таблица пользователей"),
        QStringLiteral("Ошибка создания таблицы клиентов:"),
        true,
        QStringLiteral("Ошибка создания таблицы клиентов"));
}
