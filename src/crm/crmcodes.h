#pragma once

#include "crmrecords.h"

#include <QDate>
#include <QJsonValue>
#include <QString>
#include <functional>

// Code tables and constants shared by every register driver, in one place.
namespace CrmCodes {

// The largest amount (kopecks) or quantity (thousandths) a register takes:
// the drivers pass both as a 32-bit integer, so anything beyond it would
// reach the register wrapped or cut to 0.
constexpr qint64 MaxRegisterNumber = 2147483647;
// A JSON number a register can take as an amount or quantity: not negative,
// not beyond MaxRegisterNumber (fractions cut, as before). An absent member
// counts as 0.
bool registerNumber(const QJsonValue &value, int *out);

// Receipt.taxSystem: 0 register default, then the tax systems by name.
enum TaxSystem { TaxDefault = 0, TaxOsn = 1, TaxUsn = 2, TaxUsnDr = 3, TaxEnvd = 4, TaxEshd = 5, TaxPsn = 6 };
// The code of a tax system name ("osn", "usn", ...); -1 for an unknown name.
int taxSystemFromName(const QString &name);

// The tax system's name in the drivers' log lines ("ОСН", "УСН", ...);
// empty for 0 and unknown codes.
QString taxSystemName(int code);
// The tax system codes of tag 1062's bits (bit 0 is code 1), logged as
// "Тег 1062: " with the bits in binary.
QList<int> taxSystemsOfTag1062(uint bits);

// Receipt.paymentType and ReceiptPayment.type.
enum PaymentType { PaymentCash = 1, PaymentCard = 2, PaymentPrepaid = 3, PaymentCredit = 4 };
// A receipt without a payment list names one payment in paymentType, and it
// can only be cash or card; prepayment and postpayment ride in their own
// members.
bool isSinglePaymentType(int type);
// A register family's own code for each payment type.
struct PaymentCodes
{
    int cash;
    int card;
    int prepaid;
    int credit;
    // The code of a PaymentType; -1 for any other number.
    int of(int type) const;
};
// The drivers' log text for a payment they register, "Способ оплаты:
// карта"; a driver that logs the register's code appends it.
QString paymentLogText(int type);

// A position as the register takes it: its quantity in units and its unit
// price, in roubles or kopecks as the library wants them. A fractional
// item (a part of a marked package) under format 1.2 goes as one unit at
// the price of the whole quantity: the fraction itself travels in the
// marking data. `ffd12` is asked only for a fractional item (for some
// registers it is a query).
struct PositionAmount
{
    bool whole = false; // one unit at the whole quantity's price
    double quantity = 0;
    double price = 0;        // roubles
    qint64 priceKopecks = 0; // kopecks, the fraction cut
};
PositionAmount positionAmount(const ReceiptItem &item, const std::function<bool()> &ffd12);

// VAT code of a request as the drivers take it: the old 18% rates become
// 20%, anything outside the known set becomes -1 (no VAT).
int normalizeVat(int requested);

// The validation result bits of a marking code: whether the item may be
// sold, and the text shown for it.
struct MarkingCheckVerdict
{
    bool success;
    QString message;
};
MarkingCheckVerdict markingCheckVerdict(quint8 result);

// The marking groups in the permit mode: their codes are checked online
// before the sale, and their items carry the check's identifiers (tag 1265).
const QStringList &permitGroups();

// The industry requisite (tag 1260) a permit-mode item carries on a sale:
// the authority (tag 1262), the date and the number of the act that set the
// mode up (tags 1263, 1264), and the check's identifiers (tag 1265, see
// industryValue).
inline const char *const PermitAuthority = "030";
inline const char *const PermitActNumber = "1944";
QDate permitActDate();
// Whether the item carries the requisite: a permit-mode group on a sale; a
// refund does not repeat the check's identifiers.
bool carriesPermit(const ReceiptItem &item, bool refund);

// A measurement unit as the front end sends it: its code, or its name in
// MeasurementUnit; 0 otherwise.
quint8 measurementUnitOf(const QJsonValue &value);
// The names of MeasurementUnit and MarkedGoodsStatus values for the log
// (the number when the value has no name).
QString measurementUnitName(quint8 unit);
QString plannedStatusName(quint8 status);

// The buyer's contact for an electronic receipt: the e-mail and the phone
// separated by one blank when both are given, else the one given.
QString clientContact(const Receipt &receipt);
// The value of tag 1265 for a permit-mode item, "UUID=<reqId>&Time=<time>";
// empty when the item lacks either.
QString industryValue(const ReceiptItem &item);

// Product code of tag 1162 for a "gs1" marked item with group, GTIN and
// serial; returns false (and leaves the item alone) when any is missing.
bool buildTag1162(ReceiptItem *item);

inline const char *const MarkTypeGs1 = "gs1";
inline const char *const GroupTobacco = "tobacco";
inline const char *const GroupShoes = "shoes";
inline const char *const GroupFurs = "furs";
inline const char *const GroupPharmaceuticals = "pharmaceuticals";
inline const char *const Ffd105 = "1.0.5";
inline const char *const Ffd11 = "1.1";
inline const char *const Ffd12 = "1.2";
inline const char *const FfdUnknown = "Unknown";

} // namespace CrmCodes
