#pragma once

#include "cashboxwizard.h"

class PagePaycard;

// Sets up the card payment terminal: its one page, written to the settings by saveSettings()
// when the settings dialog is confirmed.
class CashboxWizardPaycard : public CashboxWizard
{
    Q_OBJECT
public:
    explicit CashboxWizardPaycard(Settings *settings, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    PagePaycard *devicePage() const { return m_page; }

public slots:
    void saveSettings() override;

private:
    PagePaycard *m_page;
};
