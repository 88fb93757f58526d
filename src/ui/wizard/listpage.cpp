#include "listpage.h"

#include "backend/backendrequest.h"
#include "cashboxwizard.h"
#include "wizardbusy.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QVBoxLayout>

ListPage::ListPage(CashboxWizard *wizard, const Texts &texts)
    : QWizardPage(wizard)
    , m_wizard(wizard)
    , m_texts(texts)
    , m_choices(new QComboBox(this))
    , m_busy(new WizardBusy(this))
{
    m_choices->setObjectName(texts.field);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(texts.label, this));
    layout->addWidget(m_choices);
    layout->addWidget(m_busy);
    registerField(texts.field, m_choices, "currentData", SIGNAL(currentIndexChanged(int)));
    connect(m_choices, &QComboBox::currentIndexChanged, this, &QWizardPage::completeChanged);
}

bool ListPage::isComplete() const
{
    return !m_busy->isBusy() && m_choices->currentIndex() >= 0;
}

QString ListPage::choiceText() const
{
    return m_choices->currentText();
}

void ListPage::cleanupPage()
{
    if (m_call)
        m_call->cancel();
    m_busy->done();
}

void ListPage::load()
{
    QString wanted = field(m_texts.field).toString();
    if (wanted.isEmpty())
        wanted = storedChoice();
    if (m_call)
        m_call->cancel();
    m_choices->clear();
    m_busy->start(m_texts.loading);
    emit completeChanged();
    m_call = m_wizard->fetchList(listUrl(), m_texts.member, this, [this, wanted](const QJsonArray &items, const QString &error) {
        if (!error.isEmpty()) {
            m_busy->fail(m_texts.failed + error + QLatin1Char('.'));
            emit completeChanged();
            return;
        }
        for (const QJsonValue &value : items) {
            const auto [text, data] = itemOf(value.toObject());
            m_choices->addItem(text, data);
        }
        const int at = m_choices->findData(wanted);
        if (at >= 0)
            m_choices->setCurrentIndex(at);
        m_busy->done();
        emit completeChanged();
    });
}
