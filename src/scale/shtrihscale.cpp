#include "shtrihscale.h"

#include "devices/deviceworker.h"
#include "scalecontrol.h"

#include <QDebug>

ShtrihScale::ShtrihScale(bool simulator, const QVariantMap &simulatorSettings, QObject *parent)
    : AbstractScale(parent)
    , m_simulator(simulator)
    , m_simulatorSettings(simulatorSettings)
{
}

ShtrihScale::~ShtrihScale() = default;

bool ShtrihScale::enable()
{
    m_control->setDeviceEnabled(true);
    if (m_control->deviceEnabled())
        return true;
    qDebug().noquote() << "Ошибка подключения к весам:" << m_control->resultDescription();
    return false;
}

bool ShtrihScale::open(const QString &portName, int baudRate)
{
    if (!m_control) {
        QString error;
        m_control = ScaleControl::create(m_simulator, m_simulatorSettings, &error);
        if (!m_control)
            qWarning().noquote() << error;
    }
    if (!m_control || !enable()) {
        qCritical().noquote() << "Не могу подключиться к весам Штрих-М";
        return false;
    }
    // The port and speed go to the log alone; the control is not given them.
    qDebug().noquote() << "Подключение к весам Штрих-М" << portName << baudRate << "установлено.";
    qDebug().noquote() << "Текущий вес:" << getWeight().weight;
    return true;
}

ScaleReading ShtrihScale::getWeight()
{
    // Price and cost stay 0, and so does error even if no reading settles. A simulated unstable
    // load of 1.5 kg gives 1.5 unsettled, then, after the pause, 1.5 settled, which ends the loop.
    ScaleReading reading;
    if (!m_control) {
        reading.error = 500;
        return reading;
    }
    // The driver may have lost the scale since the last weighing; it still
    // gives the weight it knows, so the weighing goes on either way.
    enable();
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        m_control->readWeight();
        reading.weight = m_control->weight();
        reading.stable = !m_control->nonStable();
        qDebug().noquote() << "Получено значение весов Штрих-М" << reading.stable << reading.weight;
        if (reading.stable)
            break;
        // No pause follows the last attempt; a false from pause() ends the weighing with the
        // unsettled reading.
        if (attempt < Attempts && !DeviceWorker::pause(m_attemptPause))
            break;
    }
    return reading;
}

bool ShtrihScale::openSettings(bool simulator, const QVariantMap &simulatorSettings, QString *error)
{
    QString reason;
    const std::unique_ptr<ScaleControl> control = ScaleControl::create(simulator, simulatorSettings, &reason);
    if (!control) {
        qWarning().noquote() << reason;
        if (error)
            *error = reason;
        return false;
    }
    control->showProperties();
    qDebug().noquote() << "Устройств:" << control->deviceCount();
    qDebug().noquote() << "Текущее устройство:" << control->currentDeviceName() << control->currentDeviceIndex()
                       << control->currentDeviceNumber();
    return true;
}
