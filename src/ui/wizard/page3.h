#pragma once

#include "listpage.h"

// The point of sale, from the chosen shop's list.
class Page3 : public ListPage
{
    Q_OBJECT
public:
    explicit Page3(CashboxWizard *wizard);

protected:
    QString listUrl() const override;
    QString storedChoice() const override;
    QPair<QString, QString> itemOf(const QJsonObject &pos) const override;
};
