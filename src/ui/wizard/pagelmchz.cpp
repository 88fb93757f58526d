/*
 * Edits the host, port, login and password of the local marking module. The stored values are
 * shown only if the module is enabled in the settings; otherwise the page starts from the default
 * address and an empty account. Each edit's object name is also its wizard field name, and a
 * change in any of the four makes the wizard ask isComplete() again.
 */
#include "pagelmchz.h"

#include "settings/settings.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
const QString DefaultHost = QStringLiteral("localhost");
const QString DefaultPort = QStringLiteral("5995");
constexpr int MaxText = 255;

QLineEdit *edit(const QString &name, QWidget *parent)
{
    auto *line = new QLineEdit(parent);
    line->setObjectName(name);
    line->setMaxLength(MaxText);
    return line;
}
} // namespace

PageLMChZ::PageLMChZ(Settings *settings, QWidget *parent)
    : QWizardPage(parent)
    , m_host(edit(QStringLiteral("lm_chz_host"), this))
    , m_port(edit(QStringLiteral("lm_chz_port"), this))
    , m_login(edit(QStringLiteral("lm_chz_login"), this))
    , m_password(edit(QStringLiteral("lm_chz_password"), this))
{
    // Placeholders show only in an emptied edit and are not its text, so clearing the host or the
    // port makes the page incomplete instead of choosing the default.
    m_host->setPlaceholderText(DefaultHost);
    m_port->setPlaceholderText(DefaultPort);
    // The validator limits typing but not setText(): a stored port of 70000 would be shown, and
    // hasAcceptableInput() would then keep Next off.
    m_port->setValidator(new QIntValidator(0, 65535, m_port));
    m_password->setEchoMode(QLineEdit::Password);

    // A module never switched on starts from its usual address, whatever an
    // earlier try left stored.
    const ChZSettings *chz = settings->chz();
    // When this is false the login and password start empty, so the page cannot be finished until
    // both are typed.
    const bool enabled = chz->lmEnabled();
    m_host->setText(enabled ? chz->lmHost() : DefaultHost);
    m_port->setText(enabled ? QString::number(chz->lmPort()) : DefaultPort);
    m_login->setText(enabled ? chz->lmUserName() : QString());
    m_password->setText(enabled ? chz->lmPassword() : QString());

    auto *address = new QGroupBox(QStringLiteral("Адрес"), this);
    auto *addressForm = new QFormLayout(address);
    addressForm->addRow(QStringLiteral("Хост:"), m_host);
    addressForm->addRow(QStringLiteral("Порт:"), m_port);
    auto *user = new QGroupBox(QStringLiteral("Пользователь"), this);
    auto *userForm = new QFormLayout(user);
    userForm->addRow(QStringLiteral("Логин:"), m_login);
    userForm->addRow(QStringLiteral("Пароль:"), m_password);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(address);
    layout->addWidget(user);

    for (QLineEdit *line : {m_host, m_port, m_login, m_password}) {
        // Renaming an edit in the constructor's list above renames its field as well.
        registerField(line->objectName(), line);
        connect(line, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    }
}

bool PageLMChZ::isComplete() const
{
    // A stored port out of range is shown as it is, and not taken.
    return !m_host->text().trimmed().isEmpty() && m_port->hasAcceptableInput() && !m_login->text().isEmpty()
           && !m_password->text().isEmpty();
}
