#pragma once

#include <QString>
#include <functional>

class AbstractCRM;
class QObject;

// Which driver the `driver` setting selects, how it is made and what the
// start-up says about it. Adding a register family is adding a row.
struct CrmDriver
{
    std::function<AbstractCRM *(QObject *parent)> create;
    bool openedIsWarning; // the emulator's "connected" line is a warning
    QString openedLog;
    QString failedLog;
    QString failedText;
    QString trayTitle; // empty: no tray notice
    QString trayText;
};

// The row for a `driver` value; values without a row of their own get the
// emulator.
const CrmDriver &crmDriverFor(uint driver);
