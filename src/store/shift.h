#pragma once

#include <QString>
#include <QtGlobal>

#include "tableschema.h"

// A cash-register shift of a point of sale, as the shifts table holds it.
// A shift closed offline is built from the front end's close request; only
// its uid travels on (as the SHIFT_CLOSE event's object).
struct Shift
{
    QString uid;
    QString client_id;
    int pos_id = 0;
    int shift_id = 0;
    qint64 open_time = 0;
    qint64 close_time = 0;
    int auto_encashment = 0;
    qint64 auto_encashment_sum = 0;

    // The shift a close request names: its uid is the shift id as decimal
    // text (a new event-style uid if that were ever empty).
    static Shift closing(int shiftId, int posId, const QString &clientId);

    static TableSchema schema();
};
