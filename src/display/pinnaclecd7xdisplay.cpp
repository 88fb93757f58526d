/*
 * Drives a customer display over a write-only serial line, turning text into the display's own
 * byte codes. open() must succeed first: it opens the port, selects the character set, then clears
 * and greets. print() begins with clear(), which probes the line and reopens the port when the
 * probe fails, so a lost adapter is noticed at the next command. Success is judged by byte counts
 * and by flushed(), which reads the port's error state, so stale errors are cleared before a new
 * check.
 */
#include "pinnaclecd7xdisplay.h"

#include "devices/serialline.h"

#include <QDate>
#include <QDebug>
#include <QHash>
#include <QSerialPort>
#include <QTimer>

namespace {
// The display's Russian character set: the DOS Cyrillic arrangement, kept as
// the display's documentation writes its codes.
const QHash<QChar, QByteArray> &codeTable()
{
    // Built once, on first use, and shared by later calls. Capitals are contiguous from 80H, but
    // the small letters are split: the first sixteen start at A0H, the rest at E0H. For instance,
    // i = 16 gives U+0440 the entry "#E0H".
    static const QHash<QChar, QByteArray> table = [] {
        QHash<QChar, QByteArray> t;
        for (int i = 0; i < 32; ++i) {
            t.insert(QChar(0x0410 + i), "#" + QByteArray::number(0x80 + i, 16).toUpper() + "H"); // А..Я
            t.insert(QChar(0x0430 + i), "#" + QByteArray::number(i < 16 ? 0xA0 + i : 0xE0 + i - 16, 16).toUpper() + "H");
        }
        t.insert(QChar(0x0401), "#85H"); // Ё as Е
        t.insert(QChar(0x0451), "#A5H"); // ё as е
        return t;
    }();
    return table;
}

// "#80H" to the byte 0x80.
char tableByte(const QByteArray &entry)
{
    // Drops the leading "#" and the trailing "H", so "#A5H" leaves "A5", which is read as
    // hexadecimal 165.
    return char(entry.mid(1, entry.size() - 2).toInt(nullptr, 16));
}
} // namespace

PinnacleCd7xDisplay::PinnacleCd7xDisplay(QObject *parent)
    : AbstractCustomerDisplay(parent)
    , m_port(new QSerialPort(this))
{
}

char PinnacleCd7xDisplay::displayByte(QChar c)
{
    const auto it = codeTable().constFind(c);
    if (it != codeTable().constEnd())
        return tableByte(it.value());
    // Works on one UTF-16 unit, so a character outside the basic plane arrives as two surrogates
    // and shows as two question marks.
    const char16_t u = c.unicode();
    if ((u >= 0x20 && u < 0x7F) || u == u'\n' || u == u'\r')
        return char(u);
    return '?';
}

bool PinnacleCd7xDisplay::flushed()
{
    // Written means nothing left to write and no error: a line that broke
    // meanwhile says so in its error.
    return waitSerialWritten(*m_port, m_writeTimeout) && m_port->bytesToWrite() == 0
           && m_port->error() == QSerialPort::NoError;
}

bool PinnacleCd7xDisplay::open(const QString &portName, int baudRate)
{
    qDebug().noquote() << "Подключаюсь к дисплею покупателя" << portName << baudRate;
    m_portName = portName;
    m_baudRate = baudRate;
    m_port->setPortName(portName);
    m_port->setBaudRate(baudRate);
    if (!openSerialLine(*m_port, QIODevice::WriteOnly, 4, m_reopenPause)) {
        qCritical().noquote() << "Не могу подключиться к дисплею покупателя";
        m_port->close();
        return false;
    }
    qDebug().noquote() << "Подключение к " << portName << " установлено.";
    if (!selectRussianCharacterSet()) {
        qWarning().noquote() << "Ошибка установки русских шрифтов";
        m_port->close();
        return false;
    }
    // print() below clears again; this separate call lets a failing clear be logged apart from a
    // failing greeting.
    if (clear() != Done) {
        qWarning().noquote() << "Ошибка очистки экрана дисплея";
        m_port->close();
        return false;
    }
    const QString greeting =
        QStringLiteral("  Готов к работе.\n QUILLBOX  ") + QDate::currentDate().toString(QStringLiteral("dd.MM.yy"));
    if (print(greeting) != Done) {
        qWarning().noquote() << "Ошибка вывода приветственной надписи";
        m_port->close();
        return false;
    }
    // The greeting goes away by itself; in the display's thread, between
    // commands.
    QTimer::singleShot(m_greetingTime, this, &PinnacleCd7xDisplay::clear);
    return true;
}

bool PinnacleCd7xDisplay::selectRussianCharacterSet()
{
    qDebug().noquote() << "Выбираю русские шрифты";
    // Three commands of six bytes each. The strings are split because a hex escape takes as many
    // hex digits as follow it: "\x05C0" in one literal would be a single escape, not 05H and then
    // "C0".
    const QList<QByteArray> writes = {"\x02\x05\x07", "1", "\x03", "\x0D", "\x02\x05", "S<", "\x03", "\x0D",
                                      "\x02\x05",     "C0", "\x03", "\x0D"};
    qint64 written = 0;
    for (const QByteArray &bytes : writes)
        written += qMax<qint64>(0, m_port->write(bytes));
    if (!flushed()) {
        qWarning().noquote() << "Timeout записи данных";
        return false;
    }
    // 3+1+1+1, 2+2+1+1 and 2+2+1+1 bytes make 18. A refused write counts as zero, so a short sum
    // shows that some part was not accepted; change this number together with the list.
    return written == 18;
}

int PinnacleCd7xDisplay::clear()
{
    qDebug().noquote() << "Выполняю очистку экрана покупателя";
    // A carriage return shows nothing: it tells whether the line is there.
    m_port->clearError();
    // The order matters: an unopened port is never written to, and flushed() runs only after the
    // byte was accepted. An error left from an earlier command would fail flushed(), hence the
    // clearError() before.
    const bool lineThere = m_port->isOpen() && m_port->write("\x0D") == 1 && flushed();
    if (!lineThere) {
        qDebug().noquote() << "Потеря связи с дисплеем покупателя. Восстанавливаю...";
        m_port->close();
        m_port->clearError();
        if (!openSerialLine(*m_port, QIODevice::WriteOnly, 4, m_reopenPause)) {
            qWarning().noquote() << "Потеря связи с дисплеем покупателя.";
            return ConnectionLost;
        }
        qDebug().noquote() << "Соединение с дисплеем восстановлено";
    }
    // Done here means the two bytes were accepted for sending, not that they have gone out;
    // print() waits for them together with its text.
    if (m_port->write("\x0C\x0D") != 2) {
        qWarning().noquote() << "Ошибка очистки экрана";
        return ClearNotWritten;
    }
    return Done;
}

int PinnacleCd7xDisplay::print(const QString &text)
{
    if (const int cleared = clear(); cleared != Done)
        return cleared;
    // Characters are only queued here. The wait comes once, after the final carriage return, so
    // the write timeout covers the whole text rather than each character.
    for (const QChar c : text) {
        const char byte = displayByte(c);
        if (m_port->write(&byte, 1) != 1) {
            qWarning().noquote() << "Ошибка записи данных";
            return CharacterNotWritten;
        }
    }
    m_port->clearError();
    if (m_port->write("\x0D") != 1 || !flushed()) {
        qWarning().noquote() << "Timeout записи данных";
        // What did not go out in time is dropped: the next text must not
        // queue behind it.
        m_port->clear(QSerialPort::Output);
        return LastReturnTimedOut;
    }
    return Done;
}
