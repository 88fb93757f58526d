/*
 * Edits the exchange folder and the automatic loading switch of the Shtrih-M cashier program. The
 * stored settings are read once, in the constructor; after that the values live in the widgets and
 * are passed on as wizard fields. Typing and the folder chooser both end in the path field, whose
 * change signal makes the wizard ask isComplete() again.
 */
#include "pageshtrihm.h"

#include "devicefields.h"
#include "settings/settings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The cashier program's own default folder.
const QString DefaultPath = QStringLiteral("C:\\shtrihm");
constexpr int MaxPath = 4096;
} // namespace

PageShtrihm::PageShtrihm(Settings *settings, QWidget *parent)
    : QWizardPage(parent)
    , m_path(new QLineEdit(this))
    , m_pullAuto(new QCheckBox(QStringLiteral("Автоматически загружать настройки"), this))
{
    const ShtrihmSettings *shtrihm = settings->shtrihm();
    m_path->setObjectName(QStringLiteral("shtrihm_files_path"));
    m_path->setMaxLength(MaxPath);
    // An empty stored path is shown as the default folder, so the page starts out complete on a
    // first run.
    m_path->setText(shtrihm->path().isEmpty() ? DefaultPath : shtrihm->path());
    m_pullAuto->setObjectName(QStringLiteral("shtrihm_pull_auto"));
    m_pullAuto->setChecked(shtrihm->pullAuto());
    auto *select = new QPushButton(QStringLiteral("Выбрать"), this);
    select->setObjectName(QStringLiteral("shtrihm_select"));

    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(select);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Расположение файлов"), this));
    layout->addLayout(pathRow);
    layout->addWidget(m_pullAuto);

    registerField(QStringLiteral("shtrihm_files_path"), m_path);
    registerField(QStringLiteral("shtrihm_pull_auto"), m_pullAuto);
    connect(m_path, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(select, &QPushButton::clicked, this, &PageShtrihm::selectPath);
}

bool PageShtrihm::isComplete() const
{
    // A path of spaces alone counts as empty, but the registered field still hands on the text
    // untrimmed.
    return !m_path->text().trimmed().isEmpty();
}

void PageShtrihm::selectPath()
{
    // The callback only sets the text; textChanged then updates the page's completeness.
    DeviceFields::chooseDirectory(this, QStringLiteral("shtrihm_path_dialog"), QStringLiteral("Open Directory"),
                                  m_path->text(), [this](const QString &directory) { m_path->setText(directory); });
}
