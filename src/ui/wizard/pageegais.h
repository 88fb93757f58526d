#pragma once

#include <QWizardPage>
#include <utility>

class QComboBox;
class QLineEdit;
class Settings;

// The EGAIS transport module (UTM): its address and the shop's FSRAR id.
class PageEgais : public QWizardPage
{
    Q_OBJECT
public:
    explicit PageEgais(Settings *settings, QWidget *parent = nullptr);

    bool isComplete() const override;

    // The stored address as the page shows it: scheme and the rest.
    static std::pair<QString, QString> splitAddress(const QString &stored);

private:
    QComboBox *m_scheme;
    QLineEdit *m_address;
    QLineEdit *m_fsrarId;
};
