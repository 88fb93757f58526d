#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>

// Our own view of the Shtrih-M scale driver for 1C (the COM control
// Scale1C::Scale45): the few properties and methods the agent uses. The COM
// binding (Windows only) and the in-repo simulator both stand behind it;
// ShtrihScale talks to nothing else. An object belongs to the thread that
// made it.
class ScaleControl
{
public:
    virtual ~ScaleControl() = default;

    // "DeviceEnabled": the driver connects to the scale when set. Read back,
    // a call that did not go through is false.
    virtual void setDeviceEnabled(bool enabled) = 0;
    virtual bool deviceEnabled() = 0;
    // "ResultDescription": the driver's words for its last result.
    virtual QString resultDescription() = 0;
    // ReadWeight(): asks the scale; "Weight" and "NonStable" hold the answer.
    virtual void readWeight() = 0;
    virtual double weight() = 0;
    // A call that did not go through is not stable: never a settled reading.
    virtual bool nonStable() = 0;
    // The driver's own settings dialog.
    virtual void showProperties() = 0;
    virtual int deviceCount() = 0;
    virtual QString currentDeviceName() = 0;
    virtual int currentDeviceIndex() = 0;
    virtual int currentDeviceNumber() = 0;

    // The simulator when asked for (set up by its settings block), the COM
    // control on Windows; null elsewhere, with the reason in `error`. Made
    // in the thread that will call it: a COM object stays in its apartment.
    static std::unique_ptr<ScaleControl> create(bool simulator, const QVariantMap &simulatorSettings, QString *error);
};
