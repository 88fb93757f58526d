#pragma once

#include "crmrecords.h"
#include "crmresult.h"
#include "devices/devicedatabases.h"

#include <QJsonObject>
#include <QMap>

class AbstractCRM;
class ThreadDb;

// The bodies of the receipt commands turned into register records: sale
// (numbered, checked against the stock when negative sales are off, stock
// lowered afterwards), refund, correction, card slip and non-fiscal
// document. Each returns the result that becomes the reply.
class ReceiptRequests
{
public:
    ReceiptRequests(AbstractCRM *crm, SharedDatabases databases, const QMap<QString, QString> &operators);

    CrmResult sale(const QByteArray &body);
    CrmResult refund(const QByteArray &body);
    CrmResult correction(const QByteArray &body);
    CrmResult paycard(const QByteArray &body);
    CrmResult nonFiscal(const QByteArray &body);

    // Every amount and quantity the register endpoint takes goes through
    // here: a whole number of kopecks (or thousandths) from 0 to the
    // register's limit, an absent member being 0. Anything else is refused
    // with 400 naming the member; wrapped or cut it would print a wrong sum.
    static bool amountOf(const QJsonValue &value, const char *member, const QString &message, int *out,
                         CrmResult *error);

    // The code a checkMarkedGoods request asks about.
    static MarkingCheckItem markingCheckItem(const QByteArray &body);

private:
    // The parts the sale and the refund share. False (and `error` filled)
    // when the body cannot be printed.
    bool buildReceipt(const QJsonObject &body, const QString &docNum, bool isRefund, struct Receipt *receipt,
                      QMap<int, int> *stock, CrmResult *error);
    bool taxSystem(const QJsonObject &body, int *code, CrmResult *error);
    bool stockAllows(const QJsonObject &item, int goodId, int quantity, const QString &description, CrmResult *error);
    void lowerStock(const QMap<int, int> &stock);
    static void lowerStock(ThreadDb *goods, const QMap<int, int> &stock);

    AbstractCRM *m_crm;
    SharedDatabases m_databases;
    QMap<QString, QString> m_operators;
};
