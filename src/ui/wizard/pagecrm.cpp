/*
 * Lets the user pick the fiscal register's driver and its payment codes, and opens the settings
 * form of a driver that has one. The combo holds the choice: driver() reads it back and checks it
 * against registerChoices(), and isComplete(), the settings button and openSettings() all go by
 * that answer. The driver and the codes leave the page as wizard fields and are not written to the
 * settings here, whereas the ATOL form stores its text as soon as it is confirmed.
 */
#include "pagecrm.h"

#include "crm/atol10/atolapi.h"
#include "crm/atol10/atollibrary.h"
#include "crm/atol10/atolsimulator.h"
#include "crm/crmdrivers.h"
#include "devicefields.h"
#include "devices/vendorlibrary.h"
#include "piritconnectiondialog.h"
#include "settings/settings.h"

#include <QComboBox>
#include <QDebug>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWizard>

namespace {
// The payment types a register numbers; a stored code beyond them is not
// one the register knows.
constexpr int MaxPaymentCode = 255;

// A stored code outside the range is moved to the nearest end: 300 shows as 255 and -1 as 0.
QSpinBox *codeBox(const QString &name, int stored, QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(0, MaxPaymentCode);
    box->setValue(qBound(0, stored, MaxPaymentCode));
    return box;
}
} // namespace

PageCrm::PageCrm(Settings *settings, QWidget *parent)
    : QWizardPage(parent)
    , m_settings(settings)
    , m_driver(new QComboBox(this))
    , m_codeCash(codeBox(QStringLiteral("crm_code_cash"), settings->crm()->codeCash(), this))
    , m_codeCard(codeBox(QStringLiteral("crm_code_card"), settings->crm()->codeCard(), this))
    , m_driverSettings(new QPushButton(this))
    , m_note(DeviceFields::noteLabel(QStringLiteral("crm_note"), this))
    , m_settingsForms{{CRMSettings::Pirit, &PageCrm::openPiritSettings}, {CRMSettings::Atol10, &PageCrm::openAtolSettings}}
{
    const CRMSettings *crm = settings->crm();
    const uint stored = crm->driver();

    m_driver->setObjectName(QStringLiteral("crm_driver"));
    QList<DeviceChoice> choices = registerChoices();
    // The emulator prints nothing: offered only where it was asked for.
    if (!crm->emulatorEnabled() && stored != CRMSettings::Emulator)
        choices.removeIf([](const DeviceChoice &c) { return c.value.toUInt() == CRMSettings::Emulator; });
    // The item data is made uint, the type of the stored code that selectData() looks for on the
    // next line.
    DeviceFields::fillChoices(m_driver, choices, false, [](const QString &value) { return QVariant(value.toUInt()); });
    DeviceFields::selectData(m_driver, QVariant(stored));

    m_driverSettings->setObjectName(QStringLiteral("crm_settings"));
    const QString icon = QStringLiteral(":/images/settings.png");
    if (QFile::exists(icon))
        m_driverSettings->setIcon(QIcon(icon));
    else
        m_driverSettings->setText(QStringLiteral("Настройки..."));
    m_driverSettings->setToolTip(QStringLiteral("Настройки драйвера"));

    auto *driverRow = new QHBoxLayout;
    driverRow->addWidget(m_driver, 1);
    driverRow->addWidget(m_driverSettings);

    auto *codes = new QGroupBox(QStringLiteral("Коды оплат"), this);
    auto *codesForm = new QFormLayout(codes);
    codesForm->addRow(QStringLiteral("Наличные"), m_codeCash);
    codesForm->addRow(QStringLiteral("Карта"), m_codeCard);

    auto *help = new QLabel(
        QStringLiteral("Код оплаты наличными: 0 для большинства ККМ АТОЛ, 1 для ККМ Штрих-М, 0 для ККМ Дримкас (Viki Print). "
                       "Код оплаты картой должен совпадать с кодом оплаты картой, настроенным в ККМ. "
                       "С драйвером Штрих-М Classic ККМ должна работать по RNDIS и быть доступна по своему адресу RNDIS "
                       "на порту 7778."),
        this);
    help->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Драйвер"), this));
    layout->addLayout(driverRow);
    layout->addWidget(m_note);
    layout->addWidget(codes);
    layout->addWidget(help);

    // The property and signal are named because a combo's default wizard property is its index,
    // and the field has to carry the driver's code.
    registerField(QStringLiteral("crm_driver"), m_driver, "currentData", SIGNAL(currentIndexChanged(int)));
    registerField(QStringLiteral("crm_code_cash"), m_codeCash);
    registerField(QStringLiteral("crm_code_card"), m_codeCard);

    connect(m_driver, &QComboBox::currentIndexChanged, this, &PageCrm::driverChanged);
    connect(m_driverSettings, &QPushButton::clicked, this, &PageCrm::openSettings);
    // The stored driver was selected before the signal was connected, so the button and the note
    // are brought in line with it by hand.
    driverChanged();
}

// An empty selection has no number as its data, so no choice matches and the result is None. The
// code is compared with the whole table, not with the combo's shortened list.
uint PageCrm::driver() const
{
    bool number = false;
    const uint code = m_driver->currentData().toUInt(&number);
    for (const DeviceChoice &choice : registerChoices()) {
        if (number && choice.value.toUInt() == code)
            return code;
    }
    return CRMSettings::None;
}

bool PageCrm::isComplete() const
{
    return driver() != CRMSettings::None;
}

void PageCrm::driverChanged()
{
    m_driverSettings->setEnabled(m_settingsForms.contains(driver()));
    DeviceFields::setNote(m_note, QString());
    emit completeChanged();
    layoutUpdate();
}

void PageCrm::layoutUpdate()
{
    // A page not placed in a wizard has nothing to resize.
    if (QWizard *w = wizard())
        w->adjustSize();
}

void PageCrm::openSettings()
{
    // The same table enables the button in driverChanged(). As this is a public slot it can be
    // called without the button, and a driver without a form then does nothing.
    const auto form = m_settingsForms.constFind(driver());
    if (form != m_settingsForms.constEnd())
        (this->*form.value())();
}

void PageCrm::openPiritSettings()
{
    auto *dialog = new PiritConnectionDialog(m_settings->crmPirit(), this);
    dialog->open();
}

void PageCrm::openAtolSettings()
{
    const CrmAtol10Settings *atol = m_settings->crmAtol10();
    std::unique_ptr<AtolApi> api = vendorApi<AtolApi, AtolSimulator, AtolLibrary>(
        QStringLiteral("Атол"), QStringLiteral("ККТ"), atol->simulator(), atol->libraryPath(), atol->libraryName());
    // The object may be missing or its create() may fail; both end in the same note, and nothing
    // is stored.
    if (!api || !api->create()) {
        DeviceFields::setNote(m_note, QStringLiteral("Библиотека драйвера АТОЛ (%1) не загружена: настройки драйвера "
                                                     "недоступны. Установите драйвер ККТ АТОЛ 10.")
                                          .arg(atol->libraryName()));
        return;
    }
    DeviceFields::setNote(m_note, QString());
    // The dialog opens on what is stored, so confirming it changes only
    // what the user changed there: what the driver starts from first.
    QString stored = m_settings->crmAtol10()->deviceSettings();
    // The register's own section comes first and the general connection text is the fallback. With
    // both empty, setSettings() is not called.
    if (stored.isEmpty())
        stored = m_settings->crm()->connectionSettings();
    if (!stored.isEmpty())
        api->setSettings(stored.toStdWString());
    // The vendor's dialog is placed over the whole wizard when there is one, otherwise over this
    // page.
    QWidget *over = wizard() ? static_cast<QWidget *>(wizard()) : this;
    bool confirmed = false;
    // The callback writes to a local variable that is read right after, so this relies on
    // runVendorDialog() running it before it returns.
    DeviceFields::runVendorDialog(QStringLiteral("АТОЛ"), [&] { confirmed = api->showProperties(over); });
    qDebug() << "after atol10 driver settings";
    // A cancelled dialog leaves both stored texts as they were.
    if (confirmed) {
        const QString text = api->currentSettings();
        m_settings->crm()->setConnectionSettings(text);
        // The register's driver starts from its own section's text: stored
        // there too, or the choice made here would never reach the register.
        m_settings->crmAtol10()->setDeviceSettings(text);
        qDebug().noquote() << "Настройки драйвера АТОЛ сохранены," << text.size() << "символов";
    }
    // Reached after confirming and after cancelling alike; the settings text has to be read before
    // this.
    api->destroy();
}
