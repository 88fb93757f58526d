/*
 * Builds the record of a shift being closed and describes the table for shifts; nothing here
 * touches the database. closing() fills the identifiers only, so the times and encashment fields
 * keep their zero defaults.
 */
#include "shift.h"

#include "event.h"

Shift Shift::closing(int shiftId, int posId, const QString &clientId)
{
    Shift shift;
    // Shift 17 gets the uid "17", so closing the same shift again yields the same uid.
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
    // The false leaves the SQL error out of the failure message; the last text is the second
    // critical line.
    return TableSchema::looked(
        QStringLiteral("shifts"),
        QStringLiteral("Shift::initTable"),
        QStringLiteral("CREATE TABLE shifts ("
                       "uid TEXT NOT NULL PRIMARY KEY, "
                       "client_id TEXT NOT NULL, "
                       "pos_id INTEGER DEFAULT 0, "
                       "shift_id INTEGER NOT NULL, "
                       "open_time INTEGER DEFAULT 0, "
                       "close_time INTEGER DEFAULT 0, "
                       "auto_encashment INTEGER DEFAULT 0, "
                       "auto_encashment_sum INTEGER DEFAULT 0);"),
        QStringLiteral("Обнаружена существующая таблица смен"),
        QStringLiteral("Создается таблица смен"),
        QStringLiteral("Ошибка создания таблицы смен"),
        false,
        QStringLiteral("Ошибка создания таблицы смен"));
}
