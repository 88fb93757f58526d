#include "displaysimulator.h"

namespace {
// The display's Russian character set: the DOS Cyrillic arrangement.
QChar fromDisplayByte(quint8 byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return QChar(0x0410 + (byte - 0x80)); // А..Я
    if (byte >= 0xA0 && byte <= 0xAF)
        return QChar(0x0430 + (byte - 0xA0)); // а..п
    if (byte >= 0xE0 && byte <= 0xEF)
        return QChar(0x0440 + (byte - 0xE0)); // р..я
    if (byte >= 0x20 && byte < 0x7F)
        return QChar(byte);
    return QChar(u'?');
}
} // namespace

DisplaySimulator::DisplaySimulator(QObject *parent)
    : QObject(parent)
{
    connect(&m_port, &QSerialPort::readyRead, this, [this] { take(m_port.readAll()); });
}

bool DisplaySimulator::attach(const QString &path)
{
    detach();
    m_port.setPortName(path);
    return m_port.open(QIODevice::ReadOnly);
}

void DisplaySimulator::detach()
{
    if (m_port.isOpen())
        m_port.close();
}

QStringList DisplaySimulator::screen() const
{
    QStringList lines;
    for (const QString &line : m_lines) {
        QString shown = line;
        while (shown.endsWith(QLatin1Char(' ')))
            shown.chop(1);
        lines << shown;
    }
    return lines;
}

void DisplaySimulator::take(const QByteArray &bytes)
{
    m_received += bytes;
    for (const char raw : bytes) {
        const auto byte = quint8(raw);
        if (m_inControl) {
            if (byte == 0x03) {
                m_inControl = false;
                // "S<" picks a character set by the byte that follows the
                // command's own letters; what matters here is that one was.
                if (m_control.startsWith("\x05S"))
                    m_characterSet = QString::fromLatin1(m_control.mid(2));
            } else {
                m_control += char(byte);
            }
            continue;
        }
        switch (byte) {
        case 0x02:
            m_inControl = true;
            m_control.clear();
            break;
        case 0x0C:
            m_lines[0].clear();
            m_lines[1].clear();
            m_row = 0;
            m_column = 0;
            break;
        case 0x0A:
            m_row = 1;
            m_column = 0;
            break;
        case 0x0D:
            m_column = 0;
            break;
        default:
            put(fromDisplayByte(byte));
        }
    }
    emit bytesReceived();
}

void DisplaySimulator::put(QChar c)
{
    if (m_column >= Columns) {
        // The display goes on at the next line's start; past the second it
        // starts over at the top, as the CD7X does.
        m_row = (m_row + 1) % 2;
        m_column = 0;
    }
    QString &line = m_lines[m_row];
    if (line.size() < Columns)
        line = line.leftJustified(Columns, QLatin1Char(' '));
    line[m_column++] = c;
}
