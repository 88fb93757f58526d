/*
 * Lets the user pick the serial port and baud rate of a Viki Print register. The current settings
 * fill the two lists, and OK stays disabled until both have a value. OK leads to accept(), which
 * stores and saves the pair before closing; Cancel closes without touching the settings.
 */
#include "piritconnectiondialog.h"

#include "devicefields.h"
#include "settings/crmpiritsettings.h"

#include <QComboBox>
#include <QDebug>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QList<int> Rates = {4800, 9600, 19200, 38400, 57600, 115200};
} // namespace

PiritConnectionDialog::PiritConnectionDialog(CrmPiritSettings *settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_port(new QComboBox(this))
    , m_rate(new QComboBox(this))
{
    setObjectName(QStringLiteral("pirit_connection"));
    // Closing deletes the dialog, so it must be created with new and not be used by its creator
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Настройки подключения Viki Print"));
    setWindowIcon(QIcon(QStringLiteral(":/images/ok-icon.png")));

    m_port->setObjectName(QStringLiteral("pirit_port"));
    DeviceFields::fillSerialPorts(m_port, settings->portName());
    m_rate->setObjectName(QStringLiteral("pirit_baud_rate"));
    DeviceFields::fillRates(m_rate, Rates, settings->baudRate());

    auto *group = new QGroupBox(QStringLiteral("Подключение"), this);
    auto *form = new QFormLayout(group);
    form->addRow(QStringLiteral("Порт"), m_port);
    form->addRow(QStringLiteral("Скорость"), m_rate);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept() is virtual, so this connection runs the override below, which saves.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A line without a port or a rate is no line: nothing to store.
    auto updateOk = [this, buttons] {
        // Unlike an index of -1 (nothing chosen), index 0 is valid here: it is 4800, a usable
        // rate.
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_port->currentText().isEmpty() && m_rate->currentIndex() >= 0);
    };
    connect(m_port, &QComboBox::currentTextChanged, this, updateOk);
    connect(m_rate, &QComboBox::currentIndexChanged, this, updateOk);
    // The lists were filled before the signals were connected, so the button's first state has to
    // be set by hand.
    updateOk();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
}

void PiritConnectionDialog::accept()
{
    m_settings->setPortName(m_port->currentText());
    m_settings->setBaudRate(m_rate->currentData().toInt());
    m_settings->save();
    qDebug().noquote() << "Подключение Viki Print:" << m_settings->portName() << m_settings->baudRate();
    // Closing comes last, once the settings are saved, because it also sets off the dialog's
    // deletion.
    QDialog::accept();
}
