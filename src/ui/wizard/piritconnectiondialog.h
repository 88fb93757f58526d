#pragma once

#include <QDialog>

class CrmPiritSettings;
class QComboBox;

// The Viki Print register's serial line: port and rate, stored in the
// register's own section when confirmed. Opened without waiting; it
// deletes itself when closed.
class PiritConnectionDialog : public QDialog
{
    Q_OBJECT
public:
    PiritConnectionDialog(CrmPiritSettings *settings, QWidget *parent);

    void accept() override;

private:
    CrmPiritSettings *m_settings;
    QComboBox *m_port;
    QComboBox *m_rate;
};
