#pragma once

#include "crmcodes.h"
#include "crmrecords.h"
#include "crmresult.h"

// What a register family does at each step of a sale or refund. The steps
// come in the same order for every family (see ReceiptFlow); a family does
// in each only what its library needs. A step that fails fills the result
// and leaves the document the way its library wants it (cancelled, as a
// rule), and the receipt ends there.
class ReceiptSteps
{
public:
    // How the receipt names its payments: one payment in paymentType (with
    // prepayment and postpayment beside it), or the payment list.
    enum class PaymentForm { Single, List };

    virtual ~ReceiptSteps() = default;

    virtual bool open(Receipt &receipt, bool refund, CrmResult *result) = 0;
    virtual bool position(ReceiptItem &item, bool refund, CrmResult *result) = 0;
    // Between the last position and the first payment.
    virtual bool afterPositions(Receipt &, CrmResult *) { return true; }
    // The family's code for each payment type.
    virtual CrmCodes::PaymentCodes paymentCodes() const = 0;
    // One payment of `type` (a known one, already given its code). In the
    // single form the prepayment and the postpayment come as payments of
    // their own types after the main one, whatever their amount.
    virtual bool pay(int type, int code, int amount, PaymentForm form, CrmResult *result) = 0;
    // A payment type the receipt cannot take; the receipt ends.
    virtual void refusePayment(int type, PaymentForm form, CrmResult *result) = 0;
    // Between the last payment and the close.
    virtual bool beforeClose(Receipt &, CrmResult *) { return true; }
    // The close, and on success the document's number and fiscal sign.
    virtual bool close(Receipt &receipt, CrmResult *result) = 0;
};

// The one sale or refund routine of the register drivers: open, positions,
// payments, close, each step answered by the family's ReceiptSteps.
namespace ReceiptFlow {

CrmResult run(Receipt &receipt, bool refund, ReceiptSteps &steps);

// The result of a receipt the register has closed, with its number and sign.
void madeSale(CrmResult *result, const QString &docNumber, const QString &fiscalSign);

} // namespace ReceiptFlow
