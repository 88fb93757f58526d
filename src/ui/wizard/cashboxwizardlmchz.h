#pragma once

#include "cashboxwizard.h"

class PageLMChZ;

// Sets up the local marking module: its one page, written to the settings by saveSettings()
// when the settings dialog is confirmed.
class CashboxWizardLMChZ : public CashboxWizard
{
    Q_OBJECT
public:
    explicit CashboxWizardLMChZ(Settings *settings, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    PageLMChZ *devicePage() const { return m_page; }

public slots:
    void saveSettings() override;

private:
    PageLMChZ *m_page;
};
