#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QStringList>

// A two-line customer display at the other end of a serial line: it keeps
// every byte it got, and shows what a CD7X would: control sequences between
// STX and ETX taken as settings, form feed clears, line feed goes to the
// second line, carriage return to the line's start, letters in the Russian
// character set (the DOS Cyrillic arrangement).
class DisplaySimulator : public QObject
{
    Q_OBJECT
public:
    static constexpr int Columns = 20;

    explicit DisplaySimulator(QObject *parent = nullptr);
    // Opens the line's simulator end (again after the cable came back).
    bool attach(const QString &path);
    void detach();

    QByteArray received() const { return m_received; }
    void clearReceived() { m_received.clear(); }
    // The two lines as the buyer sees them, trailing spaces dropped.
    QStringList screen() const;
    // The character set the control sequences chose ("" before any).
    QString characterSet() const { return m_characterSet; }

signals:
    void bytesReceived();

private:
    void take(const QByteArray &bytes);
    void put(QChar c);

    QSerialPort m_port;
    QByteArray m_received;
    QByteArray m_control; // between STX and ETX
    bool m_inControl = false;
    QString m_lines[2];
    int m_row = 0;
    int m_column = 0;
    QString m_characterSet;
};
