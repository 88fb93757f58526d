#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

// The line under a page's fields that says what the page is doing while a
// backend request is out (a running bar and a text), and what went wrong
// once it failed. The window stays live all the while: nothing waits.
class WizardBusy : public QWidget
{
    Q_OBJECT
public:
    explicit WizardBusy(QWidget *parent = nullptr);

    void start(const QString &text);
    void fail(const QString &error);
    void done();

    bool isBusy() const { return m_busy; }
    QString error() const;

private:
    QProgressBar *m_bar;
    QLabel *m_text;
    QLabel *m_error;
    bool m_busy = false;
};
