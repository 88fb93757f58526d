#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

// The only window when the agent cannot start: what went wrong, "Выход",
// and for experienced users "Настройки". Accepted asks for the settings,
// rejected (also its frame's close button) for the exit.
class StartErrorDialog : public QDialog
{
    Q_OBJECT
public:
    StartErrorDialog(const QString &title, const QString &text, QWidget *parent = nullptr);

private:
    QLabel *m_message;
    QCheckBox *m_additional;
    QPushButton *m_settings;
    QPushButton *m_exit;
};
