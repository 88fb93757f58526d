/*
 * Fills in the start-up description of the customer display: how to create the driver, how to open
 * its port and what to log. No close hook is set, and maxWait and the tray texts keep their
 * defaults.
 */
#include "customerdisplaydriver.h"

#include "pinnaclecd7xdisplay.h"
#include "settings/settings.h"

DeviceDriver customerDisplayDriver()
{
    const CustomerDisplaySettings *settings = Settings::global()->customerDisplay();
    // Port and speed are copied here and captured by value, so init does not read the settings
    // from the display's thread.
    const QString port = settings->portName();
    const int rate = settings->baudRate();
    DeviceDriver d;
    d.create = []() -> QObject * { return new PinnacleCd7xDisplay; };
    // The port belongs to the display's thread: opened there.
    d.init = [port, rate](QObject *display) { return static_cast<PinnacleCd7xDisplay *>(display)->open(port, rate); };
    d.initInThread = true;
    d.threadName = QStringLiteral("Дисплей покупателя");
    d.openedLog = QStringLiteral("Подключён к дисплею покупателя через PinnacleCd7x, порт: ") + port;
    d.failedLog = QStringLiteral("Не удаётся подключиться к дисплею покупателя");
    d.failedTitle = QStringLiteral("Ошибка инициализации дисплея покупателя");
    d.failedText = d.failedLog;
    return d;
}
