#pragma once

#include <QWizardPage>

class QComboBox;
class QLabel;
class QStackedWidget;
class Settings;

// The trading scale: its driver, and the port and rate a CAS scale is
// reached at (the Shtrih-M driver keeps its own, set in its dialog).
class PageScale : public QWizardPage
{
    Q_OBJECT
public:
    explicit PageScale(Settings *settings, QWidget *parent = nullptr);

    bool isComplete() const override;

public slots:
    void openSettingsShtrih();

private:
    void driverChanged();

    Settings *m_settings;
    QComboBox *m_driver;
    QStackedWidget *m_forms;
    QComboBox *m_port;
    QComboBox *m_rate;
    QLabel *m_note;
};
