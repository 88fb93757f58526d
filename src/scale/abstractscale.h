#pragma once

#include <QObject>
#include <QString>

// One weighing as the scale gave it. A reading that never reached the scale
// or could not be read carries error 500 and zeros.
struct ScaleReading
{
    bool stable = false;
    double weight = 0; // kg, negative below the tare
    double price = 0;  // per kg, as keyed on the scale
    double cost = 0;   // weight times price, as the scale counted it
    int error = 0;
};

// The one interface through which the agent drives a trading scale. A driver
// lives in the scale's own thread: every call is made there, one at a time,
// and may block it for as long as the scale takes to settle.
class AbstractScale : public QObject
{
    Q_OBJECT
public:
    explicit AbstractScale(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    // Constants of the driver, shown in the information reply.
    virtual QString driver() const = 0;
    virtual QString vendor() const = 0;
    virtual QString model() const = 0;
    virtual ScaleReading getWeight() = 0;
    virtual bool isEnabled() const = 0;
};
