#pragma once

#include "cashboxwizard.h"

class PageEgais;

// Sets up the EGAIS transport module: its one page, written to the settings by saveSettings()
// when the settings dialog is confirmed.
class CashboxWizardEgais : public CashboxWizard
{
    Q_OBJECT
public:
    explicit CashboxWizardEgais(Settings *settings, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    PageEgais *devicePage() const { return m_page; }

public slots:
    void saveSettings() override;

private:
    PageEgais *m_page;
};
