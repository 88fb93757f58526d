#include "client.h"

TableSchema Client::schema()
{
    TableSchema schema;
    schema.name = QStringLiteral("clients");
    schema.lockName = QStringLiteral("Client::init_table");
    schema.createSql = QStringLiteral("CREATE TABLE clients ("
                                      "id TEXT, uid TEXT PRIMARY KEY, client_id TEXT, code TEXT, name TEXT, "
                                      "email TEXT, phone TEXT, description TEXT, json TEXT);");
    schema.foundMessage = QStringLiteral("Обнаружена существующая таблица клиентов");
    schema.creatingMessage = QStringLiteral("Создается таблица пользователей");
    schema.failedMessage = QStringLiteral("Ошибка создания таблицы клиентов:");
    schema.thenFailedMessage = QStringLiteral("Ошибка создания таблицы клиентов");
    return schema;
}
