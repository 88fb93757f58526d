/*
 * Chooses the serial port and rate of the customer display, starting from the stored values and
 * handing both on as wizard fields of text. Next is available once there is a port name and a
 * chosen rate.
 */
#include "pagedisplay.h"

#include "devicefields.h"
#include "settings/settings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>

namespace {
const QList<int> Rates = {9600, 14400, 19200, 38400, 57600};
} // namespace

PageDisplay::PageDisplay(Settings *settings, QWidget *parent)
    : QWizardPage(parent)
    , m_port(new QComboBox(this))
    , m_rate(new QComboBox(this))
{
    const CustomerDisplaySettings *display = settings->customerDisplay();
    m_port->setObjectName(QStringLiteral("customer_display_port"));
    // A port the system does not list yet (a virtual one) can be typed.
    m_port->setEditable(true);
    DeviceFields::fillSerialPorts(m_port, display->portName());
    m_rate->setObjectName(QStringLiteral("customer_display_baud_rate"));
    // A stored rate the display does not run at chooses none.
    DeviceFields::fillRates(m_rate, Rates, display->baudRate());

    auto *form = new QFormLayout(this);
    form->addRow(QStringLiteral("Драйвер"), new QLabel(QStringLiteral("Pinnacle CD7X"), this));
    form->addRow(QStringLiteral("Порт"), m_port);
    form->addRow(QStringLiteral("Скорость порта"), m_rate);

    // Both fields carry the text instead of the combo's default index: a typed port has no item of
    // its own, and the rate is wanted as its number, not its place in the list.
    registerField(QStringLiteral("customer_display_port"), m_port, "currentText", SIGNAL(currentTextChanged(QString)));
    registerField(QStringLiteral("customer_display_baud_rate"), m_rate, "currentText",
                  SIGNAL(currentTextChanged(QString)));
    connect(m_port, &QComboBox::currentTextChanged, this, &QWizardPage::completeChanged);
    connect(m_rate, &QComboBox::currentTextChanged, this, &QWizardPage::completeChanged);
}

bool PageDisplay::isComplete() const
{
    // Spaces alone do not count as a port. A rate combo with nothing selected has an empty text,
    // which keeps the page incomplete.
    return !m_port->currentText().trimmed().isEmpty() && !m_rate->currentText().isEmpty();
}
