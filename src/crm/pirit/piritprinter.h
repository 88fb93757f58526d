#pragma once

#include "piritapi.h"

#include <QList>
#include <QString>
#include <memory>

class QTextCodec;

// The Pirit library as the driver uses it: texts converted to the
// register's code page (CP866), the result of the last call kept, the three
// status words of the last status query, and the register's codes turned
// into Russian texts.
class PiritPrinter
{
public:
    PiritPrinter(PiritApi *api, const QString &portName, int baudRate);
    virtual ~PiritPrinter();

    PiritApi *api() const { return m_api; }
    QString portName() const { return m_portName; }
    int baudRate() const { return m_baudRate; }

    // Texts for the register; characters outside its code page become "?".
    QByteArray encode(const QString &text) const;
    QString decode(const QByteArray &bytes) const;
    // The fields of a query's reply (none when it failed).
    static QList<QByteArray> fields(const MData &reply);

    // Records a call's result as the last error and returns it.
    int record(int result)
    {
        m_lastError = result;
        return result;
    }
    int lastError() const { return m_lastError; }

    bool openPort();
    void closePort();
    // getStatusFlags: fills the status words; true when it answered 0.
    bool statusQuery();
    int fatalStatus() const { return m_fatalStatus; }
    int statusFlags() const { return m_statusFlags; }
    int documentStatus() const { return m_documentStatus; }

    // "text (code)" of the last error; " (code)" for a code without text.
    QString errorText() const;
    // The same, and for "function impossible in this state" the register's
    // extended reason, asked afresh.
    QString errorTextWithExtension();
    QString fatalTexts() const { return fatalTexts(m_fatalStatus); }
    QString flagTexts() const { return flagTexts(m_statusFlags); }

    static QString mainText(int code);
    static QString extendedText(int code);
    static QString fatalTexts(int fatalStatus);
    static QString flagTexts(int statusFlags);
    static QString markingCheckErrorText(int code);

private:
    PiritApi *m_api;
    QString m_portName;
    int m_baudRate;
    QTextCodec *m_codec;
    int m_lastError = 0;
    int m_fatalStatus = 0;
    int m_statusFlags = 0;
    int m_documentStatus = 0;
    int m_extendedError = 0;
};
