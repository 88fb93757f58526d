#pragma once

#include <QHash>
#include <QWizardPage>
#include <functional>

struct PaymeDevice;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class Settings;

// The card payment terminal: its family, and the family's own form.
class PagePaycard : public QWizardPage
{
    Q_OBJECT
public:
    explicit PagePaycard(Settings *settings, QWidget *parent = nullptr);
    ~PagePaycard() override;

    bool isComplete() const override;
    // The chosen family's value of the "acquiring" setting (empty: none).
    QString acquiring() const;
    // Whether a reader search is out.
    bool searching() const { return m_searching; }

    // At most this many readers are taken from one search.
    static constexpr int MaxReaders = 64;

public slots:
    void acquiringSelected();
    void updatePaymeDevices();
    void openIngenicoPathDialog();

signals:
    // A reader search has ended (found none, some, or could not ask).
    void paymeSearchDone();

private:
    struct Form
    {
        QWidget *page;
        std::function<bool()> complete;
    };

    QWidget *paymeForm(const Settings *settings);
    QWidget *ingenicoForm(const Settings *settings);
    QWidget *sberForm();
    void paymeDevicesFound(const QList<PaymeDevice> &devices, const QString &error);
    void setSearching(bool searching);

    Settings *m_settings;
    QComboBox *m_acquiring;
    QStackedWidget *m_forms;
    QLabel *m_note;
    QHash<QString, Form> m_formFor;

    QLineEdit *m_paymeLogin = nullptr;
    QLineEdit *m_paymePassword = nullptr;
    QCheckBox *m_paymeTestEnv = nullptr;
    QComboBox *m_paymeDevice = nullptr;
    QPushButton *m_paymeSearch = nullptr;
    QLabel *m_paymeStatus = nullptr;
    bool m_searching = false;

    QLineEdit *m_ingenicoCurrency = nullptr;
    QLineEdit *m_ingenicoPath = nullptr;
};
