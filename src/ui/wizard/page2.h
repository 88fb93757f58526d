#pragma once

#include "listpage.h"

// The shop, from the account's list of shops.
class Page2 : public ListPage
{
    Q_OBJECT
public:
    explicit Page2(CashboxWizard *wizard);

protected:
    QString listUrl() const override;
    QString storedChoice() const override;
    QPair<QString, QString> itemOf(const QJsonObject &shop) const override;
};
