#pragma once

#include <QWizardPage>

class QCheckBox;
class QLineEdit;
class Settings;

// The Shtrih-M cashier program: the folder the two exchange their files in.
class PageShtrihm : public QWizardPage
{
    Q_OBJECT
public:
    explicit PageShtrihm(Settings *settings, QWidget *parent = nullptr);

    bool isComplete() const override;

public slots:
    void selectPath();

private:
    QLineEdit *m_path;
    QCheckBox *m_pullAuto;
};
