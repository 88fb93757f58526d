#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>

class AppAPI;
class BackendCall;
class CashboxWizard;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QUrl;
class Settings;
class SettingKey;
class WizardBusy;

// Where the cashier configures the agent: the backend, the binding to a
// shop and a point of sale, updates, and which devices are on. A device is
// switched on through its wizard and off with one button; nothing but the
// binding is stored before OK. OK stores everything, then registers the
// agent's address and devices with the backend (asynchronously, bounded; the
// dialog says it is working and stays live), and closes; the application
// restarts the agent on that. A registration that fails is said on the
// dialog, which stays open: OK tries again, "Закрыть" closes without it.
class SettingsDialogNew : public QDialog
{
    Q_OBJECT
public:
    // The devices, in the order of their rows (row = device + 1).
    enum Device { Crm, Paycard, Scale, Display, LMChZ, Egais, Shtrihm, DeviceCount };

    explicit SettingsDialogNew(Settings *settings, QWidget *parent = nullptr);

    // The bound on each request the dialog and its wizards make: the
    // binding wizard's, which the dialog's own requests share.
    void setRequestTimeout(int ms);
    CashboxWizard *bindingWizard() const { return m_binding; }
    CashboxWizard *deviceWizard(Device device) const { return m_devices[device].wizard; }
    bool isSwitchedOn(Device device) const { return m_devices[device].on; }

public slots:
    void accept() override;
    void reject() override;
    void updateLMChZStatus(QString status);

private slots:
    void stackedPageMain_refresh();
    void stackedPageCRM_refresh() { refresh(Crm); }
    void stackedPageCRM_enable() { setSwitch(Crm, true); }
    void stackedPageCRM_disable() { setSwitch(Crm, false); }
    void testQrPrinting();
    void stackedPageEgais_refresh() { refresh(Egais); }
    void stackedPageEgais_enable() { setSwitch(Egais, true); }
    void stackedPageEgais_disable() { setSwitch(Egais, false); }
    void stackedPageScale_refresh() { refresh(Scale); }
    void stackedPageScale_enable() { setSwitch(Scale, true); }
    void stackedPageScale_disable() { setSwitch(Scale, false); }
    void stackedPageDisplay_refresh() { refresh(Display); }
    void stackedPageDisplay_enable() { setSwitch(Display, true); }
    void stackedPageDisplay_disable() { setSwitch(Display, false); }
    void stackedPageShtrihm_refresh() { refresh(Shtrihm); }
    void stackedPageShtrihm_enable() { setSwitch(Shtrihm, true); }
    void stackedPageShtrihm_disable() { setSwitch(Shtrihm, false); }
    void stackedPagePaycard_refresh() { refresh(Paycard); }
    void stackedPagePaycard_enable() { setSwitch(Paycard, true); }
    void stackedPagePaycard_disable() { setSwitch(Paycard, false); }
    void stackedPageLMChz_refresh() { refresh(LMChZ); }
    void stackedPageLMChz_enable() { setSwitch(LMChZ, true); }
    void stackedPageLMChz_disable() { setSwitch(LMChZ, false); }
    void selectCachePath();

private:
    struct DevicePage
    {
        QString key; // object names: <key>_on, <key>_off, <key>_stack
        QString title;
        QString onText;
        QString offText;
        CashboxWizard *wizard = nullptr;
        const SettingKey *enabled = nullptr; // the stored switch
        bool on = false;
        QStackedWidget *stack = nullptr;
        QFormLayout *status = nullptr;
    };

    QWidget *buildMainPage();
    QWidget *buildDevicePage(Device device);
    void refresh(Device device);
    void setSwitch(Device device, bool on);
    // The status rows of a device's page, from the stored settings.
    QList<QPair<QString, QString>> statusOf(Device device) const;
    void openWizard(CashboxWizard *wizard);

    void store();
    void registerWithBackend();
    void sendRegistration(const QUrl &url, const QString &session);
    void registrationFailed(const QString &reason);
    void finish();

    int requestTimeout() const;

    Settings *m_settings;
    CashboxWizard *m_binding;
    DevicePage m_devices[DeviceCount];
    QListWidget *m_list;
    QStackedWidget *m_pages;
    QComboBox *m_scheme;
    QLineEdit *m_host;
    QLabel *m_cachePath;
    QLabel *m_orgName;
    QLabel *m_posName;
    QCheckBox *m_autoupdate;
    QCheckBox *m_prerelease;
    QLabel *m_lmStatus = nullptr;
    QLabel *m_lmStatusLabel = nullptr;
    QDialogButtonBox *m_buttons;
    WizardBusy *m_busy;
    QPointer<AppAPI> m_api;
    QPointer<BackendCall> m_call;
    // OK has stored the settings; only the registration is still owed.
    bool m_stored = false;
};
