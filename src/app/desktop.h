#pragma once

#include <QObject>
#include <QPointer>

class AppUpdater;
class QMainWindow;
class Quillbox;
class TrayIcon;

// What the cashier sees of the agent on a computer with a display: the
// window with the front end, the tray icon with its menu and balloons, and
// the start error dialog. Wired to the application here; without a display
// none of it exists and the agent runs as a service would.
class Desktop : public QObject
{
    Q_OBJECT
public:
    explicit Desktop(Quillbox *quillbox);
    ~Desktop() override;

    QMainWindow *launcher() const { return m_launcher; }
    TrayIcon *tray() const { return m_tray; }

    void showStartError(const QString &title, const QString &text);
    // The settings dialog; its acceptance restarts the agent (and so does
    // its closing after a start error). With `binding`, the binding wizard
    // opens over it at once.
    void openSettings(bool afterStartError, bool binding = false);

private:
    void connectChecker();
    // The progress dialog of an update and its cancel.
    void showUpdate(AppUpdater *updater);

    Quillbox *m_quillbox;
    QMainWindow *m_launcher = nullptr;
    TrayIcon *m_tray = nullptr;
    QPointer<QWidget> m_settingsDialog;
    bool m_bindingMissing = false;
};
