#pragma once

#include "backend/appstatus.h"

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

signals:
    void setReferencesUpdateResultDescription(QString referencesUpdateResultDescription);
    void setReferencesUpdateResultCode(AppStatus::RefUpdateStatus referencesUpdateResultCode);

public slots:
    void goodsUpdateInProgress();
    // A null date-time reports a failed update.
    void setGoodsLastUpdate(QDateTime date);
    void showWebView();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWebEngineView *m_view;
};
