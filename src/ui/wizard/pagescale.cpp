/*
 * Offers the scale drivers and, below them, one of two forms: port and rate fields, or a button
 * that opens the Shtrih-M driver's own dialog. The constructor fills the controls from the stored
 * scale settings and registers them as wizard fields, so other pages can read the choices by name.
 * Changing the driver goes through driverChanged(), which swaps the form and the note under the
 * driver. Nothing is written to the settings here directly; only the vendor dialog is handed the
 * settings object.
 */
#include "pagescale.h"

#include "devicefields.h"
#include "scale/scaledrivers.h"
#include "settings/settings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// The first rate is listed but no scale of ours talks at it: the page is
// not finished while it is chosen.
const QList<int> Rates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr uint ShtrihM = 2;
} // namespace

PageScale::PageScale(Settings *settings, QWidget *parent)
    : QWizardPage(parent)
    , m_settings(settings)
    , m_driver(new QComboBox(this))
    , m_forms(new QStackedWidget(this))
    , m_port(new QComboBox(this))
    , m_rate(new QComboBox(this))
    , m_note(DeviceFields::noteLabel(QStringLiteral("scale_note"), this))
{
    const ScaleSettings *scale = settings->scale();
    m_driver->setObjectName(QStringLiteral("driver_combobox"));
    // Item data is converted from text to uint, so the findData() lookup below and the comparison
    // in driverChanged() work on numbers.
    DeviceFields::fillChoices(m_driver, scaleChoices(), scale->simulator(),
                              [](const QString &value) { return QVariant(value.toUInt()); });
    // The stored scale type when it is one, else the first.
    m_driver->setCurrentIndex(qMax(0, m_driver->findData(QVariant(scale->scaleType()))));

    m_port->setObjectName(QStringLiteral("scale_port"));
    DeviceFields::fillSerialPorts(m_port, scale->port());
    m_rate->setObjectName(QStringLiteral("scale_boud_rate"));
    DeviceFields::fillRates(m_rate, Rates, scale->baudRate());

    auto *cas = new QWidget(m_forms);
    auto *casForm = new QFormLayout(cas);
    casForm->addRow(QStringLiteral("Порт"), m_port);
    casForm->addRow(QStringLiteral("Скорость"), m_rate);
    auto *shtrih = new QWidget(m_forms);
    auto *shtrihLayout = new QVBoxLayout(shtrih);
    auto *shtrihSettings = new QPushButton(QStringLiteral("Открыть настройки весов Штрих-М"), shtrih);
    shtrihSettings->setObjectName(QStringLiteral("scale_shtrih_settings"));
    shtrihLayout->addWidget(shtrihSettings);
    shtrihLayout->addStretch();
    // The order fixes the stack indexes driverChanged() relies on: 0 is the port and rate form, 1
    // the Shtrih-M button.
    m_forms->addWidget(cas);
    m_forms->addWidget(shtrih);

    auto *driverForm = new QFormLayout;
    driverForm->addRow(QStringLiteral("Драйвер"), m_driver);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(driverForm);
    layout->addWidget(m_note);
    layout->addWidget(m_forms);

    registerField(QStringLiteral("driver_combobox"), m_driver, "currentData", SIGNAL(currentIndexChanged(int)));
    registerField(QStringLiteral("scale_port"), m_port, "currentText", SIGNAL(currentTextChanged(QString)));
    registerField(QStringLiteral("scale_boud_rate"), m_rate, "currentText", SIGNAL(currentTextChanged(QString)));

    // Connected after the controls are filled, so filling them triggers nothing; the direct call
    // below sets the first form and note instead.
    connect(m_driver, &QComboBox::currentIndexChanged, this, &PageScale::driverChanged);
    connect(m_port, &QComboBox::currentTextChanged, this, &QWizardPage::completeChanged);
    connect(m_rate, &QComboBox::currentIndexChanged, this, &QWizardPage::completeChanged);
    connect(shtrihSettings, &QPushButton::clicked, this, &PageScale::openSettingsShtrih);
    driverChanged();
}

bool PageScale::isComplete() const
{
    // Index -1 (no rate) and index 0 both fail: with the list above, 1200 keeps the page
    // unfinished and 2400, at index 1, passes.
    return !m_port->currentText().isEmpty() && m_rate->currentIndex() > 0;
}

void PageScale::driverChanged()
{
    // Driver value 2 shows form 1; any other value, or no selection (which reads as 0), shows form
    // 0.
    m_forms->setCurrentIndex(m_driver->currentData().toUInt() == ShtrihM ? 1 : 0);
    DeviceFields::setNote(m_note, m_driver->currentData(DeviceFields::NeedsWindowsRole).toBool()
                                      ? scaleWindowsOnlyReason()
                                      : QString());
    emit completeChanged();
}

void PageScale::openSettingsShtrih()
{
    QString error;
    bool opened = false;
    // The callback writes to this function's locals by reference, so it must have finished by the
    // time the call returns.
    DeviceFields::runVendorDialog(QStringLiteral("Штрих-М (весы)"), [this, &error, &opened] {
        opened = openShtrihScaleSettings(m_settings->scale(), &error);
    });
    DeviceFields::setNote(m_note, opened ? QString() : error);
    emit completeChanged();
}
