#pragma once

#include <QDateTime>

#include <QMainWindow>
#include <QUrl>

class QWebEngineView;

// The cashier's window: the web front end, loaded from the agent's own
// server, and the state of the reference update in the title bar. It has no
// close button and ignores close requests; the application hides it.
class Launcher : public QMainWindow
{
    Q_OBJECT
public:
    explicit Launcher(QWidget *parent = nullptr);

    QWebEngineView *webView() const { return m_view; }

public slots:
    // The reference update's state, as the status reply gives it.
    void showReferencesStatus(const QString &description);
    void showWebView();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWebEngineView *m_view;
};
