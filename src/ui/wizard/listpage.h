#pragma once

#include <QJsonObject>
#include <QPair>
#include <QPointer>
#include <QWizardPage>

class BackendCall;
class CashboxWizard;
class QComboBox;
class WizardBusy;

// A page that is a choice from one of the backend's lists (the shops, a
// shop's points of sale), asked for each time the page is entered. Its
// wizard field is the chosen item's data, the field's own name its combo's.
class ListPage : public QWizardPage
{
    Q_OBJECT
public:
    struct Texts
    {
        QString label;   // above the combo
        QString field;   // the wizard field and the combo's object name
        QString member;  // the list's member in the reply
        QString loading; // while the list is out
        QString failed;  // before the reason, when it failed
    };

    ListPage(CashboxWizard *wizard, const Texts &texts);

    bool isComplete() const override;
    void cleanupPage() override;
    void load();
    // The chosen item's text.
    QString choiceText() const;

protected:
    CashboxWizard *cashboxWizard() const { return m_wizard; }
    // Where the list is, the stored choice the page starts on when its field
    // is empty, and one item of the list as its text and data.
    virtual QString listUrl() const = 0;
    virtual QString storedChoice() const = 0;
    virtual QPair<QString, QString> itemOf(const QJsonObject &element) const = 0;

private:
    CashboxWizard *m_wizard;
    Texts m_texts;
    QComboBox *m_choices;
    WizardBusy *m_busy;
    QPointer<BackendCall> m_call;
};
