/*
 * Edits the address of the UTM and the FSRAR id. The stored address is one string, which
 * splitAddress() divides into a scheme for the combo and the rest for the edit, and the two leave
 * the page as separate wizard fields. Next needs an address and an id that are more than spaces.
 */
#include "pageegais.h"

#include "settings/settings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
// The first entry is also the fallback scheme in splitAddress(), so the order matters.
const QStringList Schemes = {QStringLiteral("http"), QStringLiteral("https")};
const QString DefaultAddress = QStringLiteral("localhost:8080");
// A host and port, an id of twelve digits: anything longer is not one.
constexpr int MaxAddress = 255;
constexpr int MaxFsrarId = 32;
} // namespace

std::pair<QString, QString> PageEgais::splitAddress(const QString &stored)
{
    const QString text = stored.trimmed();
    if (text.isEmpty())
        return {Schemes.first(), DefaultAddress};
    const qsizetype separator = text.indexOf(QLatin1String("://"));
    if (separator < 0)
        return {Schemes.first(), text};
    const QString scheme = text.left(separator).toLower();
    // A scheme the UTM does not speak is shown as the one it does.
    return {Schemes.contains(scheme) ? scheme : Schemes.first(), text.mid(separator + 3)};
}

PageEgais::PageEgais(Settings *settings, QWidget *parent)
    : QWizardPage(parent)
    , m_scheme(new QComboBox(this))
    , m_address(new QLineEdit(this))
    , m_fsrarId(new QLineEdit(this))
{
    const EgaisSettings *egais = settings->egais();
    const auto [scheme, address] = splitAddress(egais->utmAddress());

    m_scheme->setObjectName(QStringLiteral("egais_utm_scheme"));
    m_scheme->addItems(Schemes);
    // This combo is not editable, so the call only selects an existing item; splitAddress()
    // returns nothing but entries of Schemes, so there is one.
    m_scheme->setCurrentText(scheme);
    m_address->setObjectName(QStringLiteral("egais_utm_address"));
    m_address->setMaxLength(MaxAddress);
    // Set after the length limit, which cuts a longer stored text.
    m_address->setText(address);
    m_fsrarId->setObjectName(QStringLiteral("egais_fsrar_id"));
    m_fsrarId->setMaxLength(MaxFsrarId);
    m_fsrarId->setText(egais->fsrarId());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Адрес УТМ"), this));
    auto *addressRow = new QHBoxLayout;
    addressRow->addWidget(m_scheme);
    // The separator is just a label and goes into neither field: whoever reads them has to put it
    // back between the two.
    addressRow->addWidget(new QLabel(QStringLiteral("://"), this));
    addressRow->addWidget(m_address, 1);
    layout->addLayout(addressRow);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("FSRAR_ID"), m_fsrarId);
    layout->addLayout(form);

    registerField(QStringLiteral("egais_utm_scheme"), m_scheme, "currentText", SIGNAL(currentTextChanged(QString)));
    registerField(QStringLiteral("egais_utm_address"), m_address);
    registerField(QStringLiteral("egais_fsrar_id"), m_fsrarId);
    // The scheme needs no such connection, as isComplete() does not depend on it.
    connect(m_address, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(m_fsrarId, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
}

bool PageEgais::isComplete() const
{
    return !m_address->text().trimmed().isEmpty() && !m_fsrarId->text().trimmed().isEmpty();
}
