/*
 * Builds a modal dialog from a title and a message, with the settings button out of sight until
 * the check box is ticked. Both buttons only end the dialog with a result, and acting on it is
 * left to whoever opened it. The dialog deletes itself once closed, so it must be created on the
 * heap and not be touched afterwards.
 */
#include "starterrordialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

StartErrorDialog::StartErrorDialog(const QString &title, const QString &text, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("StartErrorDialog"));
    // Found by what it is from outside the process too (window managers,
    // tests): the X11 window role carries the object name.
    setWindowRole(objectName());
    resize(457, 109);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setWindowIcon(QIcon(QStringLiteral(":/images/no-icon.png")));
    setModal(true);
    setWindowTitle(QStringLiteral("Ошибка"));

    auto *layout = new QVBoxLayout(this);
    m_message = new QLabel(QStringLiteral("Ошибка"), this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setMargin(3);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    // Takes the spare height, so the buttons stay at the lower edge when the dialog grows.
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("buttons"));
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    m_additional = new QCheckBox(QStringLiteral("Для опытных пользователей"), buttons);
    m_additional->setObjectName(QStringLiteral("additional"));
    row->addWidget(m_additional);
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_settings = new QPushButton(QStringLiteral("Настройки"), buttons);
    m_settings->setObjectName(QStringLiteral("settings"));
    row->addWidget(m_settings);
    m_exit = new QPushButton(QStringLiteral("Выход"), buttons);
    m_exit->setObjectName(QStringLiteral("exit"));
    // Enter pressed while the check box has the focus leads to the exit, not to the settings.
    m_exit->setDefault(true);
    row->addWidget(m_exit);
    layout->addWidget(buttons);

    connect(m_exit, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_settings, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_additional, &QCheckBox::toggled, m_settings, &QPushButton::setVisible);

    setWindowTitle(title);
    m_message->setText(text);
    setAttribute(Qt::WA_DeleteOnClose);
    // The box starts unticked and toggled() fires only on a change, so the button has to be hidden
    // here once to match it.
    m_settings->hide();
}
