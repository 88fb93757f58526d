#pragma once

#include <QPointer>
#include <QWizardPage>

class AppAPI;
class CashboxWizard;
class QLineEdit;
class WizardBusy;

// The backend account. Leaving the page with Next logs in (asynchronously:
// the page shows that it is working and Next waits for the answer); what
// the login returned is kept here for the next pages and the binding.
class Page1 : public QWizardPage
{
    Q_OBJECT
public:
    explicit Page1(CashboxWizard *wizard);

    bool isComplete() const override;
    bool validatePage() override;
    // Entering the page: empty edits take the stored account.
    void fillFromSettings();

    QString session() const { return m_session; }
    QString shopListUrl() const { return m_shopList; }
    QString posListUrl() const { return m_posList; }
    QString ccmPosSetUrl() const { return m_ccmPosSet; }

private:
    void loggedIn(bool accepted);
    void setBusy(bool busy);

    CashboxWizard *m_wizard;
    QLineEdit *m_login;
    QLineEdit *m_password;
    WizardBusy *m_busy;
    QPointer<AppAPI> m_api;
    // Set by an accepted login, taken by the Next that follows it.
    bool m_passed = false;
    QString m_session;
    QString m_shopList;
    QString m_posList;
    QString m_ccmPosSet;
};
