#pragma once

#include "cashboxwizard.h"

class PageDisplay;

// Sets up the customer display: its one page, written to the settings by saveSettings()
// when the settings dialog is confirmed.
class CashboxWizardDisplay : public CashboxWizard
{
    Q_OBJECT
public:
    explicit CashboxWizardDisplay(Settings *settings, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    PageDisplay *devicePage() const { return m_page; }

public slots:
    void saveSettings() override;

private:
    PageDisplay *m_page;
};
