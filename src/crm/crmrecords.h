#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The records that pass between the printer endpoint and the register
// drivers. Amounts are kopecks, quantities thousandths of a unit.

struct ReceiptPayment
{
    int type = 0; // 1 cash, 2 card, 3 prepayment offset, 4 credit
    int summ = 0;
};

struct ReceiptItem
{
    QString preLine;
    QString postLine;
    QString description;
    QString unitName;
    int vatInfo = 0;
    int quantity = 0;
    int unitPrice = 0;
    int vat = -1;
    int paymentTypeSign = 0;
    int paymentItemSign = 0;
    QString markType;
    QByteArray markingCode;
    QString markGroup;
    QString markGtin;
    QString markSerial;
    QString markMrp;
    QString fractionalQuantity;
    QByteArray tag1162;
    quint8 measurementUnit = 0;
    QString reqId;
    QString reqTimestamp;
    QString qrCode;
    quint8 markValidation = 0; // filled by a driver during a sale
    QByteArray industryTlv;    // filled by a driver during a sale
};

struct Receipt
{
    int payment = 0;
    int prepayment = 0;
    int postpayment = 0;
    int truncDiscount = 0;
    int paymentType = 0;
    QList<ReceiptPayment> payments;
    QString header;
    QString trailer;
    QStringList messages;
    QList<ReceiptItem> items;
    int noPrint = 0;
    QString clientName;
    QString clientEmail;
    QString clientPhone;
    QString clientInn;
    QString operatorEmail;
    QString operatorName;
    QString operatorInn;
    int taxSystem = 0;
};

// The register's own options the agent keeps in its settings: the cashier's
// name printed on documents and automatic encashment at the shift's close.
struct CrmOptions
{
    QString operatorName;
    bool autoEncashment = false;
};

struct ClicheLine
{
    int line = 0;
    QString text;
    QString width;
};

struct CorrectionData
{
    int type = 0;        // 0 income, 1 expense
    int initiatedBy = 0; // 0 own initiative, 1 by order of the tax service
    int summCash = 0;
    int summCashless = 0;
    int summTax18 = 0;
    int summTax10 = 0;
    int summTax118 = 0;
    int summTax110 = 0;
    int summTax0 = 0;
    int summTaxNone = 0;
    QString description;
    QString reasonDoc;
    QDate reasonDocDate;
    QString operatorPassword;
};

struct PaycardSlipData
{
    int amount = 0;
    QString authCode;
    QString rrn;
    QString terminal;
    QString pan;
    QString cardHolder;
    QString chequeNumber;
    QStringList additional;
    QStringList lines;
};

struct MarkingCheckItem
{
    bool refund = false;
    QString markingGroup;
    QByteArray markingCode;
    QString cis;
    quint8 measurementUnit = 0;
    qint64 quantity = 1000;
    bool fractional = false;
    QString fractionalQuantity;
};

struct UnsentOfdInfo
{
    int count = -1;
    QDateTime firstDate;
};
