/*
 * Chooses the card payment family and edits the settings that family needs. m_formFor ties each
 * supported family to its form and to a test of whether that form is filled in;
 * acquiringSelected() shows the form and isComplete() runs the test. PayMe readers are searched
 * for on a separate thread, whose result comes back to paymeDevicesFound() on the page's own
 * thread, while m_searching keeps a second search from starting. The values leave the page as
 * wizard fields; nothing is written to the settings here.
 */
#include "pagepaycard.h"

#include "devicefields.h"
#include "paycard/payme/paymesdk.h"
#include "paycard/paycarddrivers.h"
#include "settings/settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

namespace {
const QString PayMe = QStringLiteral("PayMe");
const QString Ingenico = QStringLiteral("Ingenico (Arcus2)");
const QString Sber = QStringLiteral("Сбербанк");
// What a reader's id or name may be; the SDK's answer is taken no further.
constexpr qsizetype MaxReaderText = 128;
constexpr int MaxCredential = 256;

// The limit is set before the text, so a longer stored value is cut to it.
QLineEdit *edit(const QString &name, const QString &text, QWidget *parent)
{
    auto *line = new QLineEdit(parent);
    line->setObjectName(name);
    line->setMaxLength(MaxCredential);
    line->setText(text);
    return line;
}
} // namespace

PagePaycard::PagePaycard(Settings *settings, QWidget *parent)
    : QWizardPage(parent)
    , m_settings(settings)
    , m_acquiring(new QComboBox(this))
    , m_forms(new QStackedWidget(this))
    , m_note(DeviceFields::noteLabel(QStringLiteral("paycard_note"), this))
{
    const PaycardSettings *paycard = settings->paycard();
    m_acquiring->setObjectName(QStringLiteral("paycard_acquiring"));
    DeviceFields::fillChoices(m_acquiring, paycardChoices(), paycard->simulator(),
                              [](const QString &value) { return QVariant(value); });
    DeviceFields::selectData(m_acquiring, paycard->acquiring());

    // Each family the page has a form for; a family without one cannot be
    // finished.
    m_formFor.insert(PayMe, {paymeForm(settings), [this] {
                                 return !m_paymeLogin->text().isEmpty() && !m_paymePassword->text().isEmpty()
                                        && !m_paymeDevice->currentData().toString().isEmpty();
                             }});
    m_formFor.insert(Ingenico, {ingenicoForm(settings), [this] {
                                    return !m_ingenicoCurrency->text().isEmpty() && !m_ingenicoPath->text().isEmpty();
                                }});
    // This form has nothing to fill in, so choosing the family is enough.
    m_formFor.insert(Sber, {sberForm(), [] { return true; }});
    // It has to be added first: acquiringSelected() uses index 0 for a choice without a form. The
    // order of the real forms does not matter, since they are found by their widget.
    m_forms->addWidget(new QWidget(m_forms)); // nothing chosen
    for (const Form &form : std::as_const(m_formFor))
        m_forms->addWidget(form.page);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Эквайринг:"), m_acquiring);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_note);
    layout->addWidget(m_forms);

    registerField(QStringLiteral("paycard_acquiring"), m_acquiring, "currentData", SIGNAL(currentIndexChanged(int)));
    registerField(QStringLiteral("paycard_payme_login"), m_paymeLogin);
    registerField(QStringLiteral("paycard_payme_password"), m_paymePassword);
    registerField(QStringLiteral("paycard_payme_test_env"), m_paymeTestEnv);
    // One combo feeds two fields, its text as the reader's name and its data as the id. After a
    // search the text has the form "Name (id)", while the stored reader is listed under its stored
    // name.
    registerField(QStringLiteral("paycard_payme_device_name"), m_paymeDevice, "currentText",
                  SIGNAL(currentTextChanged(QString)));
    registerField(QStringLiteral("paycard_payme_device_id"), m_paymeDevice, "currentData",
                  SIGNAL(currentIndexChanged(int)));
    registerField(QStringLiteral("ingenico_cur_code"), m_ingenicoCurrency);
    registerField(QStringLiteral("ingenico_lib_path"), m_ingenicoPath);

    connect(m_acquiring, &QComboBox::currentIndexChanged, this, &PagePaycard::acquiringSelected);
    for (QLineEdit *line : {m_paymeLogin, m_paymePassword, m_ingenicoCurrency, m_ingenicoPath})
        connect(line, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(m_paymeDevice, &QComboBox::currentIndexChanged, this, &QWizardPage::completeChanged);
    // The stored choice was selected before the signal was connected, so its form and note are set
    // here.
    acquiringSelected();
}

PagePaycard::~PagePaycard()
{
    // A search still out finds no page to answer; the cursor is not left
    // busy for it.
    if (m_searching)
        QApplication::restoreOverrideCursor();
}

QWidget *PagePaycard::paymeForm(const Settings *settings)
{
    const PaycardSettings *paycard = settings->paycard();
    auto *page = new QWidget(m_forms);
    m_paymeLogin = edit(QStringLiteral("paycard_payme_login"), paycard->paymeLogin(), page);
    m_paymePassword = edit(QStringLiteral("paycard_payme_password"), paycard->paymePassword(), page);
    m_paymePassword->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    m_paymeTestEnv = new QCheckBox(QStringLiteral("Тестовое подключение"), page);
    m_paymeTestEnv->setObjectName(QStringLiteral("paycard_payme_test_env"));
    m_paymeTestEnv->setChecked(paycard->paymeTestEnv());
    m_paymeDevice = new QComboBox(page);
    m_paymeDevice->setObjectName(QStringLiteral("paycard_payme_device_name"));
    const QString deviceId = paycard->paymeDeviceId().left(MaxReaderText);
    // The stored reader is listed without a search, so an account set up earlier can pass the page
    // as it is. Without a stored id the combo is empty, and the PayMe test fails until a search
    // finds a reader.
    if (!deviceId.isEmpty())
        m_paymeDevice->addItem(paycard->paymeDeviceName().left(MaxReaderText), deviceId);
    m_paymeSearch = new QPushButton(QStringLiteral("Поиск..."), page);
    m_paymeSearch->setObjectName(QStringLiteral("payme_search"));
    connect(m_paymeSearch, &QPushButton::clicked, this, &PagePaycard::updatePaymeDevices);
    m_paymeStatus = DeviceFields::noteLabel(QStringLiteral("payme_status"), page);

    auto *reader = new QHBoxLayout;
    reader->addWidget(m_paymeDevice, 1);
    reader->addWidget(m_paymeSearch);
    auto *form = new QFormLayout(page);
    form->addRow(QStringLiteral("Логин:"), m_paymeLogin);
    form->addRow(QStringLiteral("Пароль:"), m_paymePassword);
    form->addRow(m_paymeTestEnv);
    form->addRow(QStringLiteral("Ридер:"), reader);
    form->addRow(m_paymeStatus);
    return page;
}

QWidget *PagePaycard::ingenicoForm(const Settings *settings)
{
    const PaycardSettings *paycard = settings->paycard();
    auto *page = new QWidget(m_forms);
    m_ingenicoCurrency = edit(QStringLiteral("ingenico_cur_code"), paycard->ingenicoCurrencyCode(), page);
    // A numeric currency code: three digits.
    m_ingenicoCurrency->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), m_ingenicoCurrency));
    QString path = paycard->ingenicoArcuslibPath();
    // An empty stored path is replaced by the platform's default, so the form does not start
    // incomplete because of it.
    if (path.isEmpty()) {
#ifdef Q_OS_WIN
        path = QStringLiteral("C:/Arcus2");
#else
        path = PaycardSettings::defaultArcusPath();
#endif
    }
    m_ingenicoPath = edit(QStringLiteral("ingenico_lib_path"), path, page);
    auto *browse = new QPushButton(QStringLiteral("..."), page);
    browse->setObjectName(QStringLiteral("ingenico_path"));
    connect(browse, &QPushButton::clicked, this, &PagePaycard::openIngenicoPathDialog);

    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(m_ingenicoPath, 1);
    pathRow->addWidget(browse);
    auto *form = new QFormLayout(page);
    form->addRow(QStringLiteral("Код принимаемой валюты"), m_ingenicoCurrency);
    // The label is long: the path gets the whole width under it.
    form->addRow(new QLabel(QStringLiteral("Расположение библиотеки Arcus2\n(C:/Arcus2 по умолчанию)"), page));
    // A row of its own, added without a label, spans both columns.
    form->addRow(pathRow);
    return page;
}

QWidget *PagePaycard::sberForm()
{
    auto *page = new QWidget(m_forms);
    auto *layout = new QVBoxLayout(page);
    auto *text = new QLabel(QStringLiteral("Терминал будет обнаружен и подключен автоматически."), page);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch();
    return page;
}

// A listed family that has no form here counts as no choice: the result is empty, which is not a
// key of m_formFor, so isComplete() is false.
QString PagePaycard::acquiring() const
{
    const QString value = m_acquiring->currentData().toString();
    return m_formFor.contains(value) ? value : QString();
}

bool PagePaycard::isComplete() const
{
    const auto form = m_formFor.constFind(acquiring());
    // The lookup is checked first, as there is no test to call when nothing was found.
    return form != m_formFor.constEnd() && form->complete();
}

void PagePaycard::acquiringSelected()
{
    const auto form = m_formFor.constFind(acquiring());
    m_forms->setCurrentIndex(form == m_formFor.constEnd() ? 0 : m_forms->indexOf(form->page));
    // This asks the combo's item directly, not acquiring(), so the reason is shown even for a
    // family that has no form.
    DeviceFields::setNote(m_note, m_acquiring->currentData(DeviceFields::NeedsWindowsRole).toBool()
                                      ? paycardWindowsOnlyReason()
                                      : QString());
    emit completeChanged();
}

void PagePaycard::setSearching(bool searching)
{
    // Override cursors are a stack shared by the whole application. Ignoring a repeated state
    // keeps one restore for each set; an extra restore would take away a cursor that someone else
    // had set.
    if (searching == m_searching)
        return;
    m_searching = searching;
    m_paymeSearch->setEnabled(!searching);
    if (searching)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

void PagePaycard::updatePaymeDevices()
{
    if (acquiring() != PayMe || m_searching)
        return;
    setSearching(true);
    DeviceFields::setNote(m_paymeStatus, QStringLiteral("Поиск ридеров..."));
    // The SDK may take its time to list what is paired: it is asked from a
    // thread of its own, where its objects are made, used and released.
    struct Result
    {
        QList<PaymeDevice> devices;
        QString error;
    };
    // Both lambdas share the result, so it lives until the last of them is gone, even if the page
    // is destroyed first. The thread writes it and the page reads it only after finished(), so no
    // lock is needed.
    auto result = std::make_shared<Result>();
    // The settings are read here, before the thread starts, so that the thread works on its own
    // copies and touches neither the page nor m_settings.
    const bool simulator = m_settings->paycard()->simulator();
    const QString simulatorSettings = m_settings->paycard()->simulatorSettings();
    // The thread gets no parent: as a child of the page it would be destroyed with it, and
    // destroying a running QThread ends the program. It deletes itself through the connection to
    // deleteLater().
    QThread *search = QThread::create([result, simulator, simulatorSettings] {
        std::unique_ptr<PaymeSdk> sdk = paymeSdk(simulator, simulatorSettings, &result->error);
        if (sdk)
            result->devices = sdk->availableDevices();
    });
    search->setObjectName(QStringLiteral("Поиск ридеров PayMe"));
    connect(search, &QThread::finished, search, &QObject::deleteLater);
    // With the page as context the answer is delivered on the page's thread, where widgets may be
    // changed, and is dropped if the page no longer exists.
    connect(search, &QThread::finished, this, [this, result] { paymeDevicesFound(result->devices, result->error); });
    search->start();
}

void PagePaycard::paymeDevicesFound(const QList<PaymeDevice> &devices, const QString &error)
{
    // Done before any of the returns, so the button and the cursor come back whatever the search
    // gave.
    setSearching(false);
    if (!error.isEmpty()) {
        qWarning().noquote() << "Поиск ридеров PayMe:" << error;
        DeviceFields::setNote(m_paymeStatus, error);
        // Each way out of this method sends this signal last, after the status and the list have
        // reached their final state.
        emit paymeSearchDone();
        return;
    }
    // Taken before clear() below, which empties the combo and its current data with it.
    const QString chosen = m_paymeDevice->currentData().toString();
    QList<std::pair<QString, QString>> readers;
    for (const PaymeDevice &device : devices) {
        // The limit counts accepted readers; entries skipped below do not use it up.
        if (readers.size() == MaxReaders)
            break;
        const QString id = device.id.trimmed();
        // An id that is too long is dropped rather than cut, because a shortened id would no
        // longer name the same reader. The name is only for display and may be cut.
        if (id.isEmpty() || id.size() > MaxReaderText)
            continue;
        readers.append({device.name.trimmed().left(MaxReaderText), id});
    }
    qDebug().noquote() << "Ридеров PayMe найдено:" << readers.size();
    // No reader found keeps the ones listed before.
    if (readers.isEmpty()) {
        DeviceFields::setNote(m_paymeStatus, QStringLiteral("Ридеры не найдены."));
        emit paymeSearchDone();
        return;
    }
    DeviceFields::setNote(m_paymeStatus, QString());
    m_paymeDevice->clear();
    // Both texts go into one arg() call, which fills the places in a single pass: a name that
    // itself contains "%2" is left as it is.
    for (const auto &[name, id] : std::as_const(readers))
        m_paymeDevice->addItem(QStringLiteral("%1 (%2)").arg(name, id), id);
    // The reader chosen before stays chosen if it was found again. Otherwise findData() gives -1
    // and the first reader is taken; the list is not empty at this point.
    const int again = m_paymeDevice->findData(chosen);
    m_paymeDevice->setCurrentIndex(again >= 0 ? again : 0);
    emit completeChanged();
    emit paymeSearchDone();
}

void PagePaycard::openIngenicoPathDialog()
{
    // The dialog starts in the directory now in the edit, or at the root if there is none. A
    // chosen directory goes through setText(), whose textChanged signal has the wizard check the
    // page again.
    const QString current = m_ingenicoPath->text();
    DeviceFields::chooseDirectory(this, QStringLiteral("ingenico_path_dialog"),
                                  QStringLiteral("Расположение библиотеки Arcus2"),
                                  current.isEmpty() ? QDir::rootPath() : current,
                                  [this](const QString &directory) { m_ingenicoPath->setText(directory); });
}
