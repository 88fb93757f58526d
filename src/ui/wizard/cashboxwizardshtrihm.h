#pragma once

#include "cashboxwizard.h"

class PageShtrihm;

// Sets up the Shtrih-M cashier program: its one page, written to the settings by saveSettings()
// when the settings dialog is confirmed.
class CashboxWizardShtrihm : public CashboxWizard
{
    Q_OBJECT
public:
    explicit CashboxWizardShtrihm(Settings *settings, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    PageShtrihm *devicePage() const { return m_page; }

public slots:
    void saveSettings() override;

private:
    PageShtrihm *m_page;
};
