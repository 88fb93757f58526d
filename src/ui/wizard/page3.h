#pragma once

#include <QPointer>
#include <QWizardPage>

class BackendCall;
class CashboxWizard;
class QComboBox;
class WizardBusy;

// The point of sale, from the chosen shop's list (asked for each time the
// page is entered).
class Page3 : public QWizardPage
{
    Q_OBJECT
public:
    explicit Page3(CashboxWizard *wizard);

    bool isComplete() const override;
    void cleanupPage() override;
    void load();
    QString posName() const;

private:
    CashboxWizard *m_wizard;
    QComboBox *m_poses;
    WizardBusy *m_busy;
    QPointer<BackendCall> m_call;
};
