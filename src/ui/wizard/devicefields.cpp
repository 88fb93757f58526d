#include "devicefields.h"

#include <QComboBox>
#include <QDebug>
#include <QFileDialog>
#include <QLabel>
#include <QSerialPortInfo>

namespace {
// Longer than any port name a system gives; a longer stored one is not a
// port name.
constexpr qsizetype MaxPortName = 128;
} // namespace

namespace DeviceFields {

void fillSerialPorts(QComboBox *combo, const QString &stored)
{
    QStringList names;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports)
        names << port.portName();
    names.sort();
    names.removeDuplicates();
    const QString wanted = stored.trimmed();
    const bool sane = !wanted.isEmpty() && wanted.size() <= MaxPortName;
    if (sane && !names.contains(wanted))
        names.prepend(wanted);
    combo->clear();
    combo->addItems(names);
    combo->setCurrentIndex(sane ? combo->findText(wanted, Qt::MatchFixedString | Qt::MatchCaseSensitive) : -1);
}

void fillRates(QComboBox *combo, const QList<int> &rates, int stored)
{
    combo->clear();
    for (int rate : rates)
        combo->addItem(QString::number(rate), rate);
    selectData(combo, stored);
}

void fillChoices(QComboBox *combo, const QList<DeviceChoice> &choices, bool simulated,
                 const std::function<QVariant(const QString &value)> &data)
{
    combo->clear();
    for (const DeviceChoice &choice : choices) {
        const bool cannotRun = needsWindows(choice.windowsOnly, simulated);
        // The text is only what the user reads; the setting takes the data.
        combo->addItem(cannotRun ? choice.name + QStringLiteral(" — только Windows") : choice.name, data(choice.value));
        combo->setItemData(combo->count() - 1, cannotRun, NeedsWindowsRole);
    }
}

void selectData(QComboBox *combo, const QVariant &value)
{
    combo->setCurrentIndex(value.isValid() ? combo->findData(value) : -1);
}

QLabel *noteLabel(const QString &objectName, QWidget *parent)
{
    auto *note = new QLabel(parent);
    note->setObjectName(objectName);
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    note->setVisible(false);
    return note;
}

void setNote(QLabel *note, const QString &text)
{
    note->setText(text);
    note->setVisible(!text.isEmpty());
}

void chooseDirectory(QWidget *parent, const QString &objectName, const QString &title, const QString &start,
                     const std::function<void(const QString &directory)> &chosen)
{
    auto *dialog = new QFileDialog(parent, title, start);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    QObject::connect(dialog, &QFileDialog::fileSelected, parent, [chosen](const QString &directory) {
        if (!directory.isEmpty())
            chosen(directory);
    });
    dialog->open();
}

void runVendorDialog(const QString &what, const std::function<void()> &show)
{
    qDebug().noquote() << "Открываю диалог настроек драйвера:" << what;
    show();
}

} // namespace DeviceFields
