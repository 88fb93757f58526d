#pragma once

#include <QHash>
#include <QWizardPage>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class Settings;

// The fiscal register: its driver and the register's payment codes.
class PageCrm : public QWizardPage
{
    Q_OBJECT
public:
    explicit PageCrm(Settings *settings, QWidget *parent = nullptr);

    bool isComplete() const override;
    // The driver the page has chosen: a code of the driver table, or 0.
    uint driver() const;

public slots:
    void layoutUpdate();
    void openSettings();

private:
    void driverChanged();
    void openPiritSettings();
    void openAtolSettings();

    Settings *m_settings;
    QComboBox *m_driver;
    QSpinBox *m_codeCash;
    QSpinBox *m_codeCard;
    QPushButton *m_driverSettings;
    QLabel *m_note;
    // The drivers with a settings form of their own, by code.
    QHash<uint, void (PageCrm::*)()> m_settingsForms;
};
