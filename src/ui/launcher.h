#pragma once

#include <QDateTime>

#include <QMainWindow>
#include <QUrl>

class QWebEngineView;

// The cashier's window: the web front end, loaded from the agent's own
// server, and the state of the reference update in the title bar. It has no
// close button and ignores close requests; the application hides it.
//
// It is the one part of the agent that needs the web engine, whose libraries
// alone weigh more than the rest of the agent in memory: it lives in a module
// of its own (quillbox_window), loaded only when there is a screen to show it
// on (createLauncherWindow), and it knows nothing of the agent but its page.
class Launcher : public QMainWindow
{
    Q_OBJECT
public:
    explicit Launcher(const QUrl &frontEnd, QWidget *parent = nullptr);

    QWebEngineView *webView() const { return m_view; }

public slots:
    // The reference update's state, as the status reply gives it.
    void showReferencesStatus(const QString &description);
    void showWebView();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWebEngineView *m_view;
    QUrl m_frontEnd;
};
