#pragma once

#include <QJsonArray>
#include <QWizard>
#include <functional>

class BackendCall;

class Settings;
class Page1;
class Page2;
class Page3;

// Binds the agent to a shop and a point of sale: the backend account, then
// the shop, then the point of sale. The device wizards derive from it and
// show one page of their own instead (page id DevicePage); the binding's
// pages are not built for them.
//
// Nothing here waits: the login and the two lists are asynchronous backend
// calls, each bounded by requestTimeout(); while one is out the page says
// so, its buttons that would send a second one are off, and an error lands
// on the page.
class CashboxWizard : public QWizard
{
    Q_OBJECT
public:
    enum PageId { LoginPage = 0, ShopPage = 1, PosPage = 2, DevicePage = 3 };
    static constexpr int DefaultRequestTimeoutMs = 30000;

    explicit CashboxWizard(Settings *settings, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    Settings *settings() const { return m_settings; }
    // The bound on each backend request of the wizard.
    int requestTimeout() const { return m_requestTimeout; }
    void setRequestTimeout(int ms) { m_requestTimeout = ms; }

    // What the login of the first page returned (empty before one, and in
    // a device wizard).
    QString session() const;
    QString shopListUrl() const;
    QString posListUrl() const;
    QString ccmPosSetUrl() const;

    // Asks the backend for one of the lists the login named, with the
    // login's session and the wizard's bound; `done` gets the array under
    // `member`, or why there is none. Only the backend's own origin is
    // asked. The call goes with `context`.
    using ListDone = std::function<void(const QJsonArray &items, const QString &error)>;
    BackendCall *fetchList(const QString &url, const QString &member, QObject *context, ListDone done);

public slots:
    // The binding wizard writes the account, the shop and the point of
    // sale; a device wizard writes its device's settings.
    virtual void saveSettings();
    void pageChanged(int id);

protected:
    // A device wizard: none of the binding's pages; its one page, set with
    // setDevicePage(), is shown alone and ends with Finish.
    enum DeviceWizardTag { DeviceWizard };
    CashboxWizard(DeviceWizardTag, Settings *settings, QWidget *parent, Qt::WindowFlags flags);
    void setDevicePage(QWizardPage *page, const QString &title);

private:
    Settings *m_settings;
    Page1 *m_page1 = nullptr;
    Page2 *m_page2 = nullptr;
    Page3 *m_page3 = nullptr;
    int m_requestTimeout = DefaultRequestTimeoutMs;
};
