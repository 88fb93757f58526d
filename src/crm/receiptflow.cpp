/*
 * Takes a receipt through its register steps in a fixed order and stops at the first one that
 * answers false. run() hands the same CrmResult to the steps; it starts as error 500 and run()
 * never clears it, so close() has to report success, which madeSale() can fill in.
 */
#include "receiptflow.h"

namespace ReceiptFlow {

namespace {
bool payments(Receipt &receipt, ReceiptSteps &steps, CrmResult *r)
{
    using Form = ReceiptSteps::PaymentForm;
    const CrmCodes::PaymentCodes codes = steps.paymentCodes();
    // A non-empty list wins: the single payment, prepayment and postpayment are then not read. An
    // unknown type ends the receipt only when its turn comes, after the payments before it have
    // gone through.
    if (!receipt.payments.isEmpty()) {
        for (const ReceiptPayment &payment : receipt.payments) {
            const int code = codes.of(payment.type);
            if (code < 0) {
                steps.refusePayment(payment.type, Form::List, r);
                return false;
            }
            if (!steps.pay(payment.type, code, payment.summ, Form::List, r))
                return false;
        }
        return true;
    }
    if (!CrmCodes::isSinglePaymentType(receipt.paymentType)) {
        steps.refusePayment(receipt.paymentType, Form::Single, r);
        return false;
    }
    // && stops at the first refused payment, so a failed main payment sends no prepayment.
    return steps.pay(receipt.paymentType, codes.of(receipt.paymentType), receipt.payment, Form::Single, r)
           && steps.pay(CrmCodes::PaymentPrepaid, codes.prepaid, receipt.prepayment, Form::Single, r)
           && steps.pay(CrmCodes::PaymentCredit, codes.credit, receipt.postpayment, Form::Single, r);
}
} // namespace

CrmResult run(Receipt &receipt, bool refund, ReceiptSteps &steps)
{
    CrmResult r;
    r.error = 500;
    r.message = QStringLiteral("Печать чека ") + (refund ? QStringLiteral("возврата") : QStringLiteral("продажи"));
    r.description = QStringLiteral("Запрос не обработан корректно");
    if (!steps.open(receipt, refund, &r))
        return r;
    for (ReceiptItem &item : receipt.items)
        if (!steps.position(item, refund, &r))
            return r;
    if (steps.afterPositions(receipt, &r) && payments(receipt, steps, &r) && steps.beforeClose(receipt, &r))
        steps.close(receipt, &r);
    return r;
}

void madeSale(CrmResult *result, const QString &docNumber, const QString &fiscalSign)
{
    result->doc_num_ccm = docNumber;
    result->doc_fpd = fiscalSign;
    result->error = 0;
    result->message = QStringLiteral("Продажа проведена успешно");
    result->description.clear();
}

} // namespace ReceiptFlow
