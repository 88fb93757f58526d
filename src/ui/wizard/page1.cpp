/*
 * Asks for the backend login and password, logs in with a call that answers later, and moves the
 * wizard on by itself once the login is accepted. An accepted login takes validatePage() through
 * two runs: the first starts the call and returns false, which holds the page, and the second,
 * caused by loggedIn() through next(), returns true. Between them the edits are disabled and
 * isComplete() is false, so the account cannot change under the call.
 */
#include "page1.h"

#include "backend/appapi.h"
#include "cashboxwizard.h"
#include "settings/settings.h"
#include "wizardbusy.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

Page1::Page1(CashboxWizard *wizard)
    : QWizardPage(wizard)
    , m_wizard(wizard)
    , m_login(new QLineEdit(this))
    , m_password(new QLineEdit(this))
    , m_busy(new WizardBusy(this))
{
    m_login->setObjectName(QStringLiteral("login"));
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->addRow(new QLabel(QStringLiteral("Логин"), this), m_login);
    form->addRow(new QLabel(QStringLiteral("Пароль"), this), m_password);
    layout->addLayout(form);
    layout->addWidget(m_busy);
    registerField(QStringLiteral("login"), m_login);
    registerField(QStringLiteral("password"), m_password);
    for (QLineEdit *edit : {m_login, m_password})
        connect(edit, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
}

bool Page1::isComplete() const
{
    return !m_busy->isBusy() && !m_login->text().isEmpty() && !m_password->text().isEmpty();
}

void Page1::fillFromSettings()
{
    QuillboxSettings *stored = m_wizard->settings()->quillbox();
    // Each edit is filled on its own: a login already typed stays, while an empty password beside
    // it still takes the stored one.
    if (m_login->text().isEmpty())
        m_login->setText(stored->login());
    if (m_password->text().isEmpty())
        m_password->setText(stored->password());
}

bool Page1::validatePage()
{
    // The run that loggedIn() causes. The flag is used up here, so coming back to the page and
    // pressing Next logs in again.
    if (m_passed) {
        m_passed = false;
        return true;
    }
    if (m_busy->isBusy())
        return false;
    // A fresh client each time: the backend of the settings as they are now,
    // and no answer remembered from an earlier account.
    if (m_api)
        m_api->deleteLater();
    AppServerSettings *server = m_wizard->settings()->appServer();
    m_api = new AppAPI(server->backendUrl(), server->sslConfiguration(), this);
    m_api->setLoginTimeout(m_wizard->requestTimeout());
    setBusy(true);
    m_api->login(m_login->text(), m_password->text(), this, [this](bool accepted) { loggedIn(accepted); });
    return false;
}

void Page1::setBusy(bool busy)
{
    // The indicator is only started here; loggedIn() ends it with fail() or done() before it calls
    // setBusy(false), because completeChanged() makes the wizard ask isComplete() again, and that
    // reads m_busy.
    if (busy)
        m_busy->start(QStringLiteral("Вход в QUILLBOX..."));
    m_login->setEnabled(!busy);
    m_password->setEnabled(!busy);
    emit completeChanged();
}

void Page1::loggedIn(bool accepted)
{
    if (!accepted) {
        const QString why = m_api ? m_api->lastFailure() : QString();
        m_busy->fail(QStringLiteral("Вход не выполнен: ") + why + QLatin1Char('.'));
        setBusy(false);
        const QUrl site = m_wizard->settings()->appServer()->backendUrl();
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ошибка входа"),
                                    QStringLiteral("Указаны неверные e-mail и пароль. Если Вы забыли пароль, "
                                                   "восстановите его на ")
                                        + site.toString(),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("login_error_box"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    m_session = m_api->session();
    m_shopList = m_api->shopList();
    m_posList = m_api->posList();
    m_ccmPosSet = m_api->ccmPosSet();
    m_busy->done();
    setBusy(false);
    // Set before next(), which calls validatePage() at once: without the flag that run would start
    // another login.
    m_passed = true;
    m_wizard->next();
}
