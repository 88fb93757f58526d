#pragma once

#include <QWizardPage>

class QComboBox;
class Settings;

// The customer display: its serial port and rate.
class PageDisplay : public QWizardPage
{
    Q_OBJECT
public:
    explicit PageDisplay(Settings *settings, QWidget *parent = nullptr);

    bool isComplete() const override;

private:
    QComboBox *m_port;
    QComboBox *m_rate;
};
