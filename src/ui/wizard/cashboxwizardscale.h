#pragma once

#include "cashboxwizard.h"

class PageScale;

// Sets up the trading scale: its one page, written to the settings by saveSettings()
// when the settings dialog is confirmed.
class CashboxWizardScale : public CashboxWizard
{
    Q_OBJECT
public:
    explicit CashboxWizardScale(Settings *settings, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    PageScale *devicePage() const { return m_page; }

public slots:
    void saveSettings() override;

private:
    PageScale *m_page;
};
