#pragma once

#include <QList>
#include <QSystemTrayIcon>

class QAction;
class QMenu;

// The agent in the system tray: whether the backend is reachable (icon and
// tooltip), the agent's menu, and its messages as balloons. Every change of
// the icon, of the menu and every balloon is written to the log too, so a
// support engineer reading it knows what the cashier saw.
class TrayIcon : public QSystemTrayIcon
{
    Q_OBJECT
public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    QMenu *menu() const { return m_menu; }
    // The menu as the log shows it: each item, "(скрыт)" when hidden.
    QString menuState() const;

signals:
    void quitApplication();
    void openSettingsDialog();
    void openBrowser();
    void openHelp();
    void runLiteManager();
    void appUpdate();
    void referencesUpdate();

public slots:
    void inetConnected();
    void inetDisconnected();
    void showAppUpdateAction();
    void showAppUpdateMessage();
    void showMessage(QString title, QString msg,
                     QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information, int msecs = 10000);
    void showAllActions();
    void hideWorkActions();
    void disableReferencesUpdate();
    void enabledReferencesUpdate();
    // Simulators serve these devices: a line at the top of the menu and in
    // the tooltip, for as long as the agent runs.
    void showSimulators(const QStringList &devices);

private slots:
    void reason(QSystemTrayIcon::ActivationReason reason);

private:
    void setConnected(bool connected);
    void setTip();
    void balloon(const QString &title, const QString &msg, QSystemTrayIcon::MessageIcon icon, int msecs);
    void logMenu();

    QMenu *m_menu;
    QAction *m_settings;
    QAction *m_browser;
    QAction *m_references;
    QAction *m_remote;
    QAction *m_help;
    QAction *m_update;
    QAction *m_version;
    QAction *m_exit;
    QAction *m_simulators = nullptr;
    QStringList m_simulated;
    QString m_state; // ": online", ": offline", empty before the first check
    bool m_firstReport = true;
};
