#pragma once

#include "devices/devicechoice.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

class QComboBox;
class QLabel;
class QWidget;

// What the device pages share: the combos of what this computer has and of
// a driver table's rows, and the note a page shows about its device.
namespace DeviceFields {

// Item data role of a choice's "cannot run here" flag.
constexpr int NeedsWindowsRole = Qt::UserRole + 1;

// The serial ports present, by name, and `stored` too when it is not among
// them: an adapter unplugged while the page is open keeps its setting.
// `stored` is selected when it is a sane port name.
void fillSerialPorts(QComboBox *combo, const QString &stored);

// The line rates a device runs at, item data the rate; `stored` is
// selected, or none when the device does not run at it.
void fillRates(QComboBox *combo, const QList<int> &rates, int stored);

// The rows of a driver table, item data `data(value)` (the setting's own
// type: a number for a numbered driver). A Windows-only row that cannot run
// here (no simulator in its place) is still listed, marked so.
void fillChoices(QComboBox *combo, const QList<DeviceChoice> &choices, bool simulated,
                 const std::function<QVariant(const QString &value)> &data);

// Selects the item whose data is `value`; none when no item has it.
void selectData(QComboBox *combo, const QVariant &value);

// A page's note line: hidden while empty.
QLabel *noteLabel(const QString &objectName, QWidget *parent);
void setNote(QLabel *note, const QString &text);

// Asks for an existing directory without waiting: the dialog deletes
// itself when closed, and a chosen directory goes to `chosen`.
void chooseDirectory(QWidget *parent, const QString &objectName, const QString &title, const QString &start,
                     const std::function<void(const QString &directory)> &chosen);

// Runs a vendor's own modal dialog. The vendor's library shows it and
// returns only once it is closed, so for that while (and only then) the
// main thread waits on the vendor: there is no way around it short of
// reimplementing the vendor's dialog. Every such call goes through here, so
// it is logged and found in one place.
void runVendorDialog(const QString &what, const std::function<void()> &show);

} // namespace DeviceFields
