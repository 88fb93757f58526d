#pragma once

#include <QObject>
#include <QString>

// The one interface through which the agent drives a customer display. A
// driver lives in the display's own thread; every call is made there.
class AbstractCustomerDisplay : public QObject
{
    Q_OBJECT
public:
    // Result codes of print and clear.
    enum Result {
        Done = 0,
        LastReturnTimedOut = 501, // the final carriage return was not written in time
        CharacterNotWritten = 502,
        ConnectionLost = 503,     // lost and could not be reopened
        ClearNotWritten = 512,
    };

    explicit AbstractCustomerDisplay(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    virtual QString driver() const = 0;
    virtual QString vendor() const = 0;
    virtual QString model() const = 0;
    virtual int print(const QString &text) = 0;

public slots:
    virtual int clear() = 0;
};
