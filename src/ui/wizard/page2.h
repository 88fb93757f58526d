#pragma once

#include <QPointer>
#include <QWizardPage>

class BackendCall;
class CashboxWizard;
class QComboBox;
class WizardBusy;

// The shop, from the account's list of shops (asked for each time the page
// is entered).
class Page2 : public QWizardPage
{
    Q_OBJECT
public:
    explicit Page2(CashboxWizard *wizard);

    bool isComplete() const override;
    void cleanupPage() override;
    void load();
    QString shopName() const;

private:
    CashboxWizard *m_wizard;
    QComboBox *m_shops;
    WizardBusy *m_busy;
    QPointer<BackendCall> m_call;
};
