#include "shift.h"

#include "event.h"

Shift Shift::closing(int shiftId, int posId, const QString &clientId)
{
    Shift shift;
    shift.uid = QString::number(shiftId);
    if (shift.uid.isEmpty())
        shift.uid = Event::newUid();
    shift.client_id = clientId;
    shift.pos_id = posId;
    shift.shift_id = shiftId;
    return shift;
}

TableSchema Shift::schema()
{
    TableSchema schema;
    schema.name = QStringLiteral("shifts");
    schema.lockName = QStringLiteral("Shift::initTable");
    schema.createSql = QStringLiteral("CREATE TABLE shifts ("
                                      "uid TEXT NOT NULL PRIMARY KEY, "
                                      "client_id TEXT NOT NULL, "
                                      "pos_id INTEGER DEFAULT 0, "
                                      "shift_id INTEGER NOT NULL, "
                                      "open_time INTEGER DEFAULT 0, "
                                      "close_time INTEGER DEFAULT 0, "
                                      "auto_encashment INTEGER DEFAULT 0, "
                                      "auto_encashment_sum INTEGER DEFAULT 0);");
    schema.foundMessage = QStringLiteral("Обнаружена существующая таблица смен");
    schema.creatingMessage = QStringLiteral("Создается таблица смен");
    schema.failedMessage = QStringLiteral("Ошибка создания таблицы смен");
    schema.failedWithError = false;
    schema.thenFailedMessage = QStringLiteral("Ошибка создания таблицы смен");
    return schema;
}
