#pragma once

#include <QWizardPage>

class QLineEdit;
class Settings;

// The local marking module: where it answers and the account it takes.
class PageLMChZ : public QWizardPage
{
    Q_OBJECT
public:
    explicit PageLMChZ(Settings *settings, QWidget *parent = nullptr);

    bool isComplete() const override;

private:
    QLineEdit *m_host;
    QLineEdit *m_port;
    QLineEdit *m_login;
    QLineEdit *m_password;
};
