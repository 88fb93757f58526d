#pragma once

#include "devices/comapartment_win.h"
#include "scalecontrol.h"

#include <memory>

class QAxObject;

// The Shtrih-M scale driver (Scale1C::Scale45) through COM. Made and called
// in the scale's thread only.
class ScaleControlCom : public ScaleControl
{
public:
    ~ScaleControlCom() override;

    // Null, with the reason in `error`, when the control is not registered.
    static std::unique_ptr<ScaleControlCom> create(QString *error);

    void setDeviceEnabled(bool enabled) override;
    bool deviceEnabled() override;
    QString resultDescription() override;
    void readWeight() override;
    double weight() override;
    bool nonStable() override;
    void showProperties() override;
    int deviceCount() override;
    QString currentDeviceName() override;
    int currentDeviceIndex() override;
    int currentDeviceNumber() override;

private:
    ScaleControlCom();
    // A property's value; invalid when the call raised or did not reach the
    // control.
    QVariant read(const char *name);
    int readInt(const char *name);

    ComApartment m_apartment;
    std::unique_ptr<QAxObject> m_control;
    // Set by the object's exception signal during a call.
    bool m_raised = false;
    // The last ReadWeight() raised: what the properties hold is not its
    // answer.
    bool m_readFailed = false;
};
