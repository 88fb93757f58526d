/*
 * Switches between three displays: idle with everything hidden, working with text and a running
 * bar, and failed with only the error. start(), fail() and done() each set the busy flag and all
 * three widgets' visibility, so they can be called in any order.
 */
#include "wizardbusy.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

WizardBusy::WizardBusy(QWidget *parent)
    : QWidget(parent)
    , m_bar(new QProgressBar(this))
    , m_text(new QLabel(this))
    , m_error(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // No figures to show: a bar that runs says "working" without lying.
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_bar->setMaximumHeight(8);
    m_bar->setObjectName(QStringLiteral("busy"));
    m_text->setObjectName(QStringLiteral("busy_text"));
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b00020;"));
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    layout->addWidget(m_error);
    // The widget starts out idle, with nothing visible.
    done();
}

void WizardBusy::start(const QString &text)
{
    m_busy = true;
    m_text->setText(text);
    m_text->show();
    m_bar->show();
    // The previous attempt's error is dropped, so error() is empty while a new one runs.
    m_error->clear();
    m_error->hide();
}

void WizardBusy::fail(const QString &error)
{
    m_busy = false;
    m_text->hide();
    m_bar->hide();
    m_error->setText(error);
    m_error->show();
}

void WizardBusy::done()
{
    m_busy = false;
    m_text->hide();
    m_bar->hide();
    m_error->clear();
    m_error->hide();
}

QString WizardBusy::error() const
{
    // The label's text is the only copy of the error; it stays until the next start() or done(),
    // or until another fail() replaces it.
    return m_error->text();
}
