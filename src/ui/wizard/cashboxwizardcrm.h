#pragma once

#include "cashboxwizard.h"

class PageCrm;

// Sets up the fiscal register: its one page, written to the settings by saveSettings()
// when the settings dialog is confirmed.
class CashboxWizardCrm : public CashboxWizard
{
    Q_OBJECT
public:
    explicit CashboxWizardCrm(Settings *settings, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    PageCrm *devicePage() const { return m_page; }

public slots:
    void saveSettings() override;

private:
    PageCrm *m_page;
};
