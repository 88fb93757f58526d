/*
 * Turns the driver's COM exceptions, which arrive as a signal and not as a return value, into
 * plain values a caller can test. The signal handler raises m_raised; read() and readWeight()
 * lower it before their call and look at it after. The outcome of ReadWeight is kept apart in
 * m_readFailed, because the property reads that follow lower m_raised again.
 */
#include "scalecontrolcom_win.h"

#include <QAxObject>
#include <QDebug>

namespace {
const QString ClassId = QStringLiteral("{dcd43ee6-b38d-11d3-9de1-0000e8dbedce}");
}

ScaleControlCom::ScaleControlCom() = default;

ScaleControlCom::~ScaleControlCom()
{
    // Released while the thread is still in the apartment.
    m_control.reset();
}

std::unique_ptr<ScaleControlCom> ScaleControlCom::create(QString *error)
{
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<ScaleControlCom> control(new ScaleControlCom);
    control->m_control = std::make_unique<QAxObject>();
    if (!control->m_control->setControl(ClassId) || control->m_control->isNull()) {
        *error = QStringLiteral("Драйвер весов Штрих-М (Scale1C::Scale45, %1) не зарегистрирован").arg(ClassId);
        return nullptr;
    }
    // The handler can hold a bare pointer: moving the unique_ptr out leaves the object at its
    // address, and the connection ends with m_control, which that object owns.
    ScaleControlCom *self = control.get();
    QObject::connect(control->m_control.get(), &QAxObject::exception, control->m_control.get(),
                     [self](int code, const QString &source, const QString &description, const QString &) {
                         self->m_raised = true;
                         qWarning().noquote() << QStringLiteral("Драйвер весов Штрих-М: ошибка COM") << code << source
                                              << description;
                     });
    return control;
}

QVariant ScaleControlCom::read(const char *name)
{
    m_raised = false;
    const QVariant value = m_control->property(name);
    return m_raised ? QVariant() : value;
}

int ScaleControlCom::readInt(const char *name)
{
    // An invalid QVariant converts to 0, so a failed read looks the same as a real 0.
    return read(name).toInt();
}

void ScaleControlCom::setDeviceEnabled(bool enabled)
{
    // Nothing is reported from here: a caller learns the outcome by reading deviceEnabled()
    // afterwards.
    m_control->setProperty("DeviceEnabled", enabled);
}

bool ScaleControlCom::deviceEnabled()
{
    // A call that failed says nothing about the device: not enabled.
    const QVariant value = read("DeviceEnabled");
    return value.isValid() && value.toBool();
}

QString ScaleControlCom::resultDescription()
{
    return read("ResultDescription").toString();
}

void ScaleControlCom::readWeight()
{
    m_raised = false;
    m_control->dynamicCall("ReadWeight()");
    m_readFailed = m_raised;
}

double ScaleControlCom::weight()
{
    return read("Weight").toDouble();
}

bool ScaleControlCom::nonStable()
{
    // A failed call must never pass for a settled weight.
    if (m_readFailed)
        return true;
    const QVariant value = read("NonStable");
    return !value.isValid() || value.toBool();
}

void ScaleControlCom::showProperties()
{
    m_control->dynamicCall("ShowProperties()");
}

int ScaleControlCom::deviceCount()
{
    return readInt("DeviceCount");
}

QString ScaleControlCom::currentDeviceName()
{
    return read("CurrentDeviceName").toString();
}

int ScaleControlCom::currentDeviceIndex()
{
    return readInt("CurrentDeviceIndex");
}

int ScaleControlCom::currentDeviceNumber()
{
    return readInt("CurrentDeviceNumber");
}
