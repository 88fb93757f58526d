/*
 * Builds the settings dialog as a list of rows beside a stack of pages, and carries its values
 * from the widgets into the settings and on to the backend. Device switches live in m_devices
 * until store() writes them, while the binding wizard saves as soon as it is accepted. OK leads
 * through accept(), store() and registerWithBackend() to a login and then sendRegistration();
 * these last two answer through callbacks, so the dialog closes from finish(), not from accept().
 * m_call marks a request in flight and holds back a second one, and m_stored makes reject() end as
 * accepted once the settings are written.
 */
#include "settingsdialognew.h"

#include "backend/appapi.h"
#include "backend/backendrequest.h"
#include "crm/crmdrivers.h"
#include "settings/settings.h"
#include "wizard/cashboxwizard.h"
#include "wizard/cashboxwizardcrm.h"
#include "wizard/cashboxwizarddisplay.h"
#include "wizard/cashboxwizardegais.h"
#include "wizard/cashboxwizardlmchz.h"
#include "wizard/cashboxwizardpaycard.h"
#include "wizard/cashboxwizardscale.h"
#include "wizard/cashboxwizardshtrihm.h"
#include "wizard/wizardbusy.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
QString yesNo(bool value)
{
    return value ? QStringLiteral("Да") : QStringLiteral("Нет");
}

// The agent's own address as another program on this computer reaches it.
QUrl localUrl(Settings *settings)
{
    // Shared by the QR test, which posts to this address, and by the registration, which reports
    // it to the backend, so a change here affects both.
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(settings->httpServer()->localHost());
    url.setPort(settings->httpServer()->port());
    return url;
}

// A token is a secret: the page shows that one is stored, and its last
// characters so that support can tell two apart, never the whole of it.
QString maskedToken(const QString &token)
{
    if (token.isEmpty())
        return QStringLiteral("не задан");
    // A token under 12 characters shows no tail, since four characters would be too large a part
    // of it. The eight bullets are fixed and say nothing of the length: a 20-character token
    // ending in 9F2C shows eight bullets and 9F2C, an 8-character one the bullets alone.
    const QString tail = token.size() >= 12 ? token.right(4) : QString();
    return QStringLiteral("задан (") + QString(8, QChar(0x2022)) + tail + QLatin1Char(')');
}

QString registerName(uint driver)
{
    // The choices keep their values as text, so the number is turned into text to compare. A
    // driver that is not among them is shown by its number: 99 without a matching choice gives
    // "99".
    for (const DeviceChoice &choice : registerChoices()) {
        if (choice.value == QString::number(driver))
            return choice.name;
    }
    return QString::number(driver);
}
} // namespace

// Fills m_devices first, because the page builders read keys, titles and wizards from it; the
// refresh calls come last, because they need the form layouts that the builders create. The
// wizards are children of the dialog, live as long as it does and are reused each time they are
// opened.
SettingsDialogNew::SettingsDialogNew(Settings *settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_binding(new CashboxWizard(settings, this))
    , m_list(new QListWidget(this))
    , m_pages(new QStackedWidget(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
    , m_busy(new WizardBusy(this))
{
    setWindowTitle(QStringLiteral("Настройки"));
    setWindowIcon(QIcon(QStringLiteral(":/images/ok-icon.png")));
    m_list->setObjectName(QStringLiteral("pages_list"));
    m_pages->setObjectName(QStringLiteral("pages"));
    m_buttons->setObjectName(QStringLiteral("buttons"));
    m_busy->setObjectName(QStringLiteral("dialog_status"));

    // Each entry names only its first six fields; the switch state starts as false and the widget
    // pointers as null until the steps below set them. The last value points at a key inside the
    // settings object, which therefore has to outlive the dialog.
    m_devices[Crm] = {QStringLiteral("crm"), QStringLiteral("ККМ"), QStringLiteral("Подключить ККМ"),
                      QStringLiteral("Отключить ККМ"), new CashboxWizardCrm(settings, this),
                      &settings->crm()->crmEnabledKey};
    m_devices[Paycard] = {QStringLiteral("paycard"), QStringLiteral("Эквайринг"), QStringLiteral("Подключить эквайринг"),
                          QStringLiteral("Отключить эквайринг"), new CashboxWizardPaycard(settings, this),
                          &settings->paycard()->paycardEnabledKey};
    m_devices[Scale] = {QStringLiteral("scale"), QStringLiteral("Весы"), QStringLiteral("Подключить весы"),
                        QStringLiteral("Отключить весы"), new CashboxWizardScale(settings, this),
                        &settings->scale()->scaleEnabledKey};
    m_devices[Display] = {QStringLiteral("display"), QStringLiteral("Дисплей покупателя"),
                          QStringLiteral("Подключить дисплей покупателя"),
                          QStringLiteral("Отключить дисплей покупателя"), new CashboxWizardDisplay(settings, this),
                          &settings->customerDisplay()->customerDisplayEnabledKey};
    m_devices[LMChZ] = {QStringLiteral("lmchz"), QStringLiteral("ЛМ ЧЗ"), QStringLiteral("Подключить ЛМ ЧЗ"),
                        QStringLiteral("Отключить ЛМ ЧЗ"), new CashboxWizardLMChZ(settings, this),
                        &settings->chz()->lmEnabledKey};
    m_devices[Egais] = {QStringLiteral("egais"), QStringLiteral("ЕГАИС"), QStringLiteral("Подключить ЕГАИС"),
                        QStringLiteral("Отключить ЕГАИС"), new CashboxWizardEgais(settings, this),
                        &settings->egais()->enabledKey};
    m_devices[Shtrihm] = {QStringLiteral("shtrihm"), QStringLiteral("Штрих-М Кассир 4.0"),
                          QStringLiteral("Подключить Штрих-М Кассир"), QStringLiteral("Отключить Штрих-М Кассир"),
                          new CashboxWizardShtrihm(settings, this), &settings->shtrihm()->shtrihmEnabledKey};

    m_list->addItem(QStringLiteral("Общие"));
    m_pages->addWidget(buildMainPage());
    // The list and the stack must be filled in the same order, because the row number is used
    // directly as the page index. The general page takes row 0, so Scale, which is 2 in the enum,
    // sits at row 3.
    for (int d = 0; d < DeviceCount; ++d) {
        m_list->addItem(m_devices[d].title);
        m_pages->addWidget(buildDevicePage(Device(d)));
    }
    int widest = 0;
    for (int row = 0; row < m_list->count(); ++row)
        widest = qMax(widest, m_list->fontMetrics().horizontalAdvance(m_list->item(row)->text()));
    // The list is made as wide as its longest title plus the frame on both sides and 40 pixels of
    // slack for item padding. With a longest title of 150 and a frame of 1 that is 150 + 2 + 40 =
    // 192. The horizontal scroll bar is off, so a longer title added later must go through this
    // measurement.
    m_list->setFixedWidth(widest + 2 * m_list->frameWidth() + 40);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_list, &QListWidget::currentRowChanged, m_pages, &QStackedWidget::setCurrentIndex);
    m_list->setCurrentRow(0);

    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(m_list);
    row->addWidget(m_pages, 1);
    layout->addLayout(row);
    layout->addWidget(m_busy);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &SettingsDialogNew::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &SettingsDialogNew::reject);
    m_buttons->setFocus();

    // Slots run in the order they were connected, so the binding is saved before the next
    // connection reads it back for the page. Swapped, the page would show the previous
    // organisation and point of sale.
    connect(m_binding, &QDialog::accepted, m_binding, &CashboxWizard::saveSettings);
    connect(m_binding, &QDialog::accepted, this, &SettingsDialogNew::stackedPageMain_refresh);
    for (int d = 0; d < DeviceCount; ++d) {
        DevicePage &page = m_devices[d];
        page.on = page.enabled->read().toBool();
        // Accepting a device wizard only turns the switch on in memory. Its saveSettings() is left
        // to store(), unlike the binding wizard above, so that cancelling the dialog does not
        // store the device.
        connect(page.wizard, &QDialog::accepted, this, [this, d] { setSwitch(Device(d), true); });
        refresh(Device(d));
    }
    stackedPageMain_refresh();
}

void SettingsDialogNew::setRequestTimeout(int ms)
{
    // The binding wizard holds the only copy of the limit; requestTimeout() reads it back from
    // there, so the dialog's requests and that wizard cannot drift apart.
    m_binding->setRequestTimeout(ms);
}

int SettingsDialogNew::requestTimeout() const
{
    return m_binding->requestTimeout();
}

// Creates the widgets and loads the server address and cache path, which are read just this once.
// The organisation, the point of sale and both check boxes stay unset here until
// stackedPageMain_refresh() fills them at the end of the constructor.
QWidget *SettingsDialogNew::buildMainPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);

    auto *server = new QGroupBox(QStringLiteral("Сервер QUILLBOX"), page);
    auto *serverRow = new QHBoxLayout(server);
    m_scheme = new QComboBox(server);
    m_scheme->setObjectName(QStringLiteral("server_scheme"));
    for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("https")})
        m_scheme->addItem(scheme, scheme);
    m_host = new QLineEdit(server);
    m_host->setObjectName(QStringLiteral("server_host"));
    serverRow->addWidget(m_scheme);
    serverRow->addWidget(m_host, 1);
    layout->addWidget(server);

    auto *cache = new QGroupBox(QStringLiteral("Расположение кэша"), page);
    auto *cacheRow = new QHBoxLayout(cache);
    m_cachePath = new QLabel(cache);
    m_cachePath->setObjectName(QStringLiteral("cache_path"));
    m_cachePath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *open = new QPushButton(QStringLiteral("Открыть"), cache);
    open->setObjectName(QStringLiteral("cache_open"));
    connect(open, &QPushButton::clicked, this, &SettingsDialogNew::selectCachePath);
    cacheRow->addWidget(m_cachePath, 1);
    cacheRow->addWidget(open);
    layout->addWidget(cache);

    auto *binding = new QGroupBox(QStringLiteral("Привязка торговой точки"), page);
    auto *bindingForm = new QFormLayout(binding);
    m_orgName = new QLabel(binding);
    m_orgName->setObjectName(QStringLiteral("org_name"));
    m_posName = new QLabel(binding);
    m_posName->setObjectName(QStringLiteral("pos_name"));
    auto *bind = new QPushButton(QStringLiteral("Привязать"), binding);
    bind->setObjectName(QStringLiteral("bind"));
    connect(bind, &QPushButton::clicked, this, [this] { openWizard(m_binding); });
    bindingForm->addRow(QStringLiteral("Организация"), m_orgName);
    bindingForm->addRow(QStringLiteral("Точка"), m_posName);
    bindingForm->addRow(bind);
    layout->addWidget(binding);

    auto *updates = new QGroupBox(QStringLiteral("Автообновление"), page);
    auto *updatesColumn = new QVBoxLayout(updates);
    m_autoupdate = new QCheckBox(QStringLiteral("Проверять обновления"), updates);
    m_autoupdate->setObjectName(QStringLiteral("autoupdate_on"));
    m_prerelease = new QCheckBox(QStringLiteral("Использовать предварительные версии"), updates);
    m_prerelease->setObjectName(QStringLiteral("autoupdate_prerelease"));
    updatesColumn->addWidget(m_autoupdate);
    updatesColumn->addWidget(m_prerelease);
    layout->addWidget(updates);
    layout->addStretch();

    AppServerSettings *stored = m_settings->appServer();
    // findData gives -1 for a stored scheme that is neither http nor https. The box then stays on
    // its first item, http, and that is what store() will write.
    const int scheme = m_scheme->findData(stored->scheme());
    if (scheme >= 0)
        m_scheme->setCurrentIndex(scheme);
    m_host->setText(stored->host());
    // selectCachePath() opens the text of this label as a folder, so it has to remain the bare
    // path, with no caption or shortening.
    m_cachePath->setText(m_settings->dataDirectory());
    return page;
}

// Makes a stack of two pages: index 0 has only the button that opens the wizard, index 1 has the
// status rows and the button that switches the device off. refresh() selects between them by these
// numbers, so the order of the two addWidget calls on the stack matters.
QWidget *SettingsDialogNew::buildDevicePage(Device device)
{
    DevicePage &d = m_devices[device];
    d.stack = new QStackedWidget(this);
    d.stack->setObjectName(d.key + QStringLiteral("_stack"));

    auto *off = new QWidget(d.stack);
    auto *offColumn = new QVBoxLayout(off);
    auto *on = new QPushButton(d.onText, off);
    on->setObjectName(d.key + QStringLiteral("_on"));
    // The lambda keeps the device number and looks up its entry when clicked, by which time this
    // function has long returned.
    connect(on, &QPushButton::clicked, this, [this, device] { openWizard(m_devices[device].wizard); });
    offColumn->addWidget(on);
    offColumn->addStretch();
    d.stack->addWidget(off);

    auto *shown = new QWidget(d.stack);
    auto *shownColumn = new QVBoxLayout(shown);
    if (device == Crm) {
        auto *test = new QPushButton(QStringLiteral("Проверка печати"), shown);
        test->setObjectName(QStringLiteral("qr_test"));
        connect(test, &QPushButton::clicked, this, &SettingsDialogNew::testQrPrinting);
        shownColumn->addWidget(test);
    }
    auto *group = new QGroupBox(QStringLiteral("Настройки подключения"), shown);
    // The form stays empty here; refresh() fills it and clears it again each time the device
    // changes.
    d.status = new QFormLayout(group);
    shownColumn->addWidget(group);
    if (device == LMChZ) {
        // The module's status comes from the marking checks when they run;
        // the row waits hidden until then.
        m_lmStatusLabel = new QLabel(QStringLiteral("Статус:"), shown);
        m_lmStatus = new QLabel(shown);
        m_lmStatus->setObjectName(QStringLiteral("lmchz_state"));
        auto *statusRow = new QHBoxLayout;
        statusRow->addWidget(m_lmStatusLabel);
        statusRow->addWidget(m_lmStatus, 1);
        shownColumn->addLayout(statusRow);
        m_lmStatusLabel->hide();
        m_lmStatus->hide();
    }
    auto *disable = new QPushButton(d.offText, shown);
    disable->setObjectName(d.key + QStringLiteral("_off"));
    connect(disable, &QPushButton::clicked, this, [this, device] { setSwitch(device, false); });
    shownColumn->addWidget(disable);
    shownColumn->addStretch();
    d.stack->addWidget(shown);
    return d.stack;
}

void SettingsDialogNew::updateLMChZStatus(QString status)
{
    if (m_lmStatus)
        m_lmStatus->setText(status);
}

// Shows each name with its id in brackets, so "Shop" with id 7 becomes "Shop (7)". It runs at
// construction and after each accepted binding. The host and scheme are left alone, so text typed
// there survives a binding made before OK.
void SettingsDialogNew::stackedPageMain_refresh()
{
    QuillboxSettings *binding = m_settings->quillbox();
    m_orgName->setText(binding->orgName() + QStringLiteral(" (") + binding->clientId() + QLatin1Char(')'));
    m_posName->setText(binding->posName() + QStringLiteral(" (") + binding->posId() + QLatin1Char(')'));
    m_autoupdate->setChecked(binding->autoupdateOn());
    m_prerelease->setChecked(binding->autoupdatePrerelease());
}

// Rebuilds the status rows from scratch, because their number can change with the settings: the
// acquiring page has one, three or four rows depending on its kind.
void SettingsDialogNew::refresh(Device device)
{
    DevicePage &d = m_devices[device];
    // removeRow deletes the row's widgets along with it, and the remaining rows move up, so taking
    // row 0 until none is left empties the form without leaking labels.
    while (d.status->rowCount() > 0)
        d.status->removeRow(0);
    int n = 0;
    for (const auto &[label, value] : statusOf(device)) {
        auto *shown = new QLabel(value);
        // Numbering starts at 0 on each rebuild, so a row keeps its object name from one refresh
        // to the next: crm_status_0, crm_status_1 and crm_status_2 for the register.
        shown->setObjectName(d.key + QStringLiteral("_status_") + QString::number(n++));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        d.status->addRow(label, shown);
    }
    d.stack->setCurrentIndex(d.on ? 1 : 0);
}

// Changes the switch in memory and redraws the page. The stored key is written only by store(), so
// Cancel before OK leaves the device as it was.
void SettingsDialogNew::setSwitch(Device device, bool on)
{
    m_devices[device].on = on;
    refresh(device);
}

// Gives label and value pairs in display order, read from the settings object and not from the
// fields of a wizard.
QList<QPair<QString, QString>> SettingsDialogNew::statusOf(Device device) const
{
    Settings *s = m_settings;
    switch (device) {
    case Crm:
        return {{QStringLiteral("Драйвер:"), registerName(s->crm()->driver())},
                {QStringLiteral("Наличными:"), QString::number(s->crm()->codeCash())},
                {QStringLiteral("Картой:"), QString::number(s->crm()->codeCard())}};
    case Paycard: {
        PaycardSettings *p = s->paycard();
        QList<QPair<QString, QString>> rows{{QStringLiteral("Эквайринг:"), p->acquiring()}};
        // The stored acquiring name decides the extra rows, so these strings have to match what is
        // stored letter for letter. With another name only the first row is shown.
        if (p->acquiring() == QLatin1String("PayMe")) {
            rows << qMakePair(QStringLiteral("Логин:"), p->paymeLogin())
                 << qMakePair(QStringLiteral("Ридер:"), p->paymeDeviceName())
                 << qMakePair(QStringLiteral("Тестовое подключение:"), yesNo(p->paymeTestEnv()));
        } else if (p->acquiring() == QLatin1String("Ingenico (Arcus2)")) {
            rows << qMakePair(QStringLiteral("Код валюты"), p->ingenicoCurrencyCode())
                 << qMakePair(QStringLiteral("Расположение"), p->ingenicoArcuslibPath());
        }
        return rows;
    }
    case Scale:
        // Type 2 is shown as Штрих, and every other value as CAS.
        return {{QStringLiteral("Драйвер"), s->scale()->scaleType() == 2 ? QStringLiteral("Штрих") : QStringLiteral("CAS")},
                {QStringLiteral("Порт"), s->scale()->port()},
                {QStringLiteral("Скорость"), QString::number(s->scale()->baudRate())}};
    case Display:
        return {{QStringLiteral("Драйвер"), QStringLiteral("Pinnacle CD7X")},
                {QStringLiteral("Порт"), s->customerDisplay()->portName()},
                {QStringLiteral("Скорость порта"), QString::number(s->customerDisplay()->baudRate())}};
    case LMChZ:
        return {{QStringLiteral("Токен УОТ:"), maskedToken(s->chz()->xApiKey())},
                {QStringLiteral("Адрес:"), s->chz()->lmHost() + QLatin1Char(':') + QString::number(s->chz()->lmPort())}};
    case Egais:
        return {{QStringLiteral("Логин:"), s->quillbox()->login()},
                {QStringLiteral("Адрес УТМ:"), s->egais()->utmAddress()},
                {QStringLiteral("FSRAR_ID:"), s->egais()->fsrarId()}};
    case Shtrihm:
        return {{QStringLiteral("Расположение файлов:"), s->shtrihm()->path()},
                {QStringLiteral("Автоматически загружать настройки:"), yesNo(s->shtrihm()->pullAuto())}};
    // Listed in place of a default branch, so that a compiler which checks enum switches can point
    // out a new device that has no rows here.
    case DeviceCount:
        break;
    }
    return {};
}

void SettingsDialogNew::openWizard(CashboxWizard *wizard)
{
    // The same wizard object is opened again and again, so it is restarted first and does not come
    // up where it was last left.
    wizard->restart();
    // Window-modal over this dialog, and no nested loop: the wizard's
    // accepted() carries on.
    wizard->open();
}

void SettingsDialogNew::selectCachePath()
{
    // fromLocalFile is needed for Windows paths: parsed as a plain URL, the drive letter in
    // C:/data would be taken for the scheme.
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_cachePath->text()));
}

// Asks the agent's own HTTP server to print a test slip, so the agent's running print path is
// tried and not the values still waiting in this dialog. The answer arrives in the callback, which
// reports it in a message box.
void SettingsDialogNew::testQrPrinting()
{
    // m_call is a QPointer and turns null by itself when the call object is destroyed, so it needs
    // no resetting after a request.
    if (m_call)
        return; // one request of the dialog at a time
    QUrl url = localUrl(m_settings);
    url.setPath(QStringLiteral("/api/printer/egais-slip-test"));
    qDebug().noquote() << "Ожидаю ответ от приложения..." << url.toString();
    BackendRequest request = BackendRequest::toUrl("POST", url, requestTimeout());
    m_busy->start(QStringLiteral("Печатаю QR-код..."));
    // The address is plain http on this computer, so the default TLS settings will do; the
    // backend's own configuration is used only for the registration.
    m_call = BackendClient::forUrl(url, QSslConfiguration::defaultConfiguration())
                 .start(request, this, [this](const BackendReply &reply) {
                     m_busy->done();
                     const bool ok = reply.ok();
                     qDebug().noquote() << (ok ? "QR code testing successful" : "QR code testing failed");
                     auto *box = new QMessageBox(ok ? QMessageBox::Information : QMessageBox::Warning,
                                                 QStringLiteral("QUILLBOX"),
                                                 ok ? QStringLiteral("QR-код напечатан успешно.")
                                                    : QStringLiteral("Ошибка при печати QR-кода."),
                                                 QMessageBox::Ok, this);
                     box->setObjectName(QStringLiteral("qr_test_box"));
                     // The box is opened without waiting for it, so it must outlive this callback;
                     // it is created on the heap and deletes itself when closed.
                     box->setAttribute(Qt::WA_DeleteOnClose);
                     box->open();
                 });
}

// Stores at once but does not close the dialog; finish() does that when the registration is
// through or not needed. Pressing OK after a failure runs the whole sequence again, so edits made
// in between are stored too.
void SettingsDialogNew::accept()
{
    // OK does nothing while a request is running, for instance the QR test.
    if (m_call)
        return;
    // The buttons stay disabled during the login as well, when m_call is not set yet. Every way
    // out of registerWithBackend() must end in finish() or registrationFailed(), which enable them
    // again.
    m_buttons->setEnabled(false);
    store();
    // Set before the registration starts, so that reject() knows from here on that there is
    // nothing left to undo.
    m_stored = true;
    registerWithBackend();
}

// Reached from Cancel and also from Esc, which QDialog routes here. A running request is cancelled
// first. Before OK has stored anything the dialog ends as rejected; afterwards it ends as
// accepted, so that the caller acts on the stored settings.
void SettingsDialogNew::reject()
{
    if (m_call)
        m_call->cancel();
    if (m_stored) {
        // OK stored them; only the registration failed. The agent restarts
        // with what was stored.
        qWarning().noquote() << "Настройки сохранены без отправки в Quillbox";
        m_settings->syncAll();
        QDialog::accept();
        return;
    }
    qDebug().noquote() << "Настройки отменены";
    QDialog::reject();
}

// Writes the pages and the device wizards into the settings in one pass. It has to finish before
// registerWithBackend(), which reads the server, the login and the device switches back from the
// settings.
void SettingsDialogNew::store()
{
    Settings *s = m_settings;
    s->appServer()->setHost(m_host->text().trimmed());
    s->appServer()->setScheme(m_scheme->currentText());
    s->quillbox()->setAutoupdateOn(m_autoupdate->isChecked());
    s->quillbox()->setAutoupdatePrerelease(m_prerelease->isChecked());
    s->quillbox()->setCashboxNumber(0);
    s->appServer()->setIndexUrl(QStringLiteral("/addons/rorero_varori/login.php#/login"));
    // This setter, like others below that are given their own getter's result, writes back the
    // value just read, so OK does not change what it says.
    s->logger()->setPath(s->logger()->path());
    s->logger()->setMaxLogfileSize(s->logger()->maxLogfileSize());
    s->logger()->setEncoding(s->logger()->encoding());

    // The list names all seven devices, and a new one must be added here by hand or its switch is
    // never stored.
    for (Device device : {Crm, Egais, LMChZ, Scale, Display, Shtrihm, Paycard}) {
        const DevicePage &d = m_devices[device];
        d.enabled->write(d.on);
        // Only a device that is on has its wizard saved. One that is off gets just its switch
        // written, and its other parameters are not touched here.
        if (d.on)
            d.wizard->saveSettings();
    }
    s->crm()->setEmulatorEnabled(s->crm()->emulatorEnabled());
    s->egais()->setIgnoreSlipError(s->egais()->ignoreSlipError());

    // The fixed numbers from here on replace whatever was stored, on each OK. A value changed
    // elsewhere for one of these keys does not survive this dialog.
    s->proxyServer()->setInternetProfile(0);
    s->proxyServer()->setProxyTimeout(30000);
    s->cache()->setInetCheckTime(30000);
    s->cache()->setInetCheckTimeout(5000);
    ReferencesSettings *r = s->references();
    r->setGoodsUpdateDelay(900000);
    r->setEditnullUpdateDelay(900000);
    r->setOutcomelistUpdateDelay(900000);
    r->setEditnullPushDelay(900000);
    r->setOutcomesPushDelay(900000);
    r->setReturningPushDelay(900000);
    s->cache()->setInetCheckRetryCount(1);
    r->setGoodsUpdateInsertSleep(r->goodsUpdateInsertSleep());
    r->setOutcomelistUpdateInsertSleep(r->outcomelistUpdateInsertSleep());
    s->syncAll();
    qDebug().noquote() << "Настройки сохранены";
}

// Decides whether there is anything to register, checks the address and logs in; the registration
// itself is sent from the login callback.
void SettingsDialogNew::registerWithBackend()
{
    const QUrl url(m_settings->quillbox()->registerSettingsUrl(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        // Never bound: nothing to register yet.
        finish();
        return;
    }
    // The backend as just stored: a server changed on this dialog is the
    // one the agent is registered with.
    AppServerSettings *server = m_settings->appServer();
    // The login goes to the stored server, and the session it yields is then sent to the
    // registration address, so the two must share one origin. Otherwise the failure is shown and
    // no login is attempted.
    if (!BackendClient::sameOrigin(url, server->backendUrl())) {
        registrationFailed(QStringLiteral("адрес регистрации не на сервере QUILLBOX"));
        return;
    }
    // A retry builds a new AppAPI, because the server may have been edited since the last attempt.
    // The old one is left for the event loop to delete.
    if (m_api)
        m_api->deleteLater();
    m_api = new AppAPI(server->backendUrl(), server->sslConfiguration(), this);
    m_api->setLoginTimeout(requestTimeout());
    m_busy->start(QStringLiteral("Отправляю настройки в QUILLBOX..."));
    // The address is captured by value, since the local variable is gone by the time the login
    // answers.
    m_api->login(m_settings->quillbox()->login(), m_settings->quillbox()->password(), this, [this, url](bool accepted) {
        if (!accepted) {
            registrationFailed(QStringLiteral("вход не выполнен: ") + (m_api ? m_api->lastFailure() : QString()));
            return;
        }
        sendRegistration(url, m_api->session());
    });
}

// Posts the agent's own address and its device switches as JSON. The parameter is where the
// document goes; the "url" field inside it is where the agent can be reached.
void SettingsDialogNew::sendRegistration(const QUrl &url, const QString &session)
{
    Settings *s = m_settings;
    QJsonObject body{{QStringLiteral("url"), localUrl(s).toString()},
                     {QStringLiteral("ccm"), s->crm()->crmEnabled()},
                     {QStringLiteral("crm"), s->crm()->crmEnabled()},
                     {QStringLiteral("egais"), s->egais()->enabled()},
                     {QStringLiteral("scale"), s->scale()->scaleEnabled()},
                     {QStringLiteral("customer_display"), s->customerDisplay()->customerDisplayEnabled()},
                     {QStringLiteral("shtrihm"), s->shtrihm()->shtrihmEnabled()},
                     {QStringLiteral("paycard"), s->paycard()->paycardEnabled()},
                     {QStringLiteral("unstable"), s->quillbox()->unstable()}};
    // The address and id of this device are added only when it is on. When it is off the document
    // has "egais" as false and neither of the two extra keys.
    if (s->egais()->enabled()) {
        body.insert(QStringLiteral("egais_url"), s->egais()->utmAddress());
        body.insert(QStringLiteral("egais_fsrar"), s->egais()->fsrarId());
    }
    BackendRequest request = BackendRequest::toUrl("POST", url, requestTimeout());
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.jsonBody = true;
    request.session = session;
    qDebug().noquote() << "Отправляю настройки в Quillbox " + url.toString();
    // The document as it goes out.
    qDebug().noquote() << QString::fromUtf8(request.body);
    // The TLS configuration is the stored server's, the same one the login used. The call is kept
    // in m_call so that reject() can cancel it and accept() can see it is running.
    m_call = BackendClient::forUrl(url, s->appServer()->sslConfiguration())
                 .start(request, this, [this](const BackendReply &reply) {
                     qDebug().noquote() << QStringLiteral("Ответ от Quillbox получен. Error: ") + reply.errorName()
                                               + QStringLiteral(", status code: ") + QString::number(reply.status);
                     // A reply is logged only as far as a line of the log
                     // should go.
                     const QString shown = QString::fromUtf8(reply.body.left(4096));
                     // Success closes the dialog through finish(); any other outcome goes to
                     // registrationFailed(), which keeps it open for another try.
                     if (reply.ok()) {
                         qDebug().noquote() << shown;
                         qDebug().noquote() << "Настройки в Quillbox успешно отправлены";
                         finish();
                         return;
                     }
                     qCritical().noquote() << "Ошибка отправки настроек в Quillbox";
                     qDebug().noquote() << shown;
                     registrationFailed(reply.failure(requestTimeout()));
                 });
}

// The common end for a foreign address, a refused login and a failed request. The settings are
// already stored by now and m_stored is still true, so the dialog only offers to send again or to
// close.
void SettingsDialogNew::registrationFailed(const QString &reason)
{
    m_busy->fail(QStringLiteral("Настройки сохранены, но не отправлены в QUILLBOX: ") + reason
                 + QStringLiteral(". «OK» — отправить ещё раз, «Закрыть» — закрыть без отправки."));
    // Only the text changes. The button keeps its role and still leads to reject(), which now ends
    // the dialog as accepted because m_stored is set.
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Закрыть"));
    m_buttons->setEnabled(true);
}

// Ends the dialog after a successful registration, or when there is no address to register at.
void SettingsDialogNew::finish()
{
    m_busy->done();
    m_settings->syncAll();
    m_buttons->setEnabled(true);
    // The base class is named on purpose: a plain accept() would call this dialog's own override
    // and begin storing and registering again.
    QDialog::accept();
}
