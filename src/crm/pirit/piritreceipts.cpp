// The Pirit driver's documents: sale and refund through the shared receipt
// flow, correction, the marking checks, non-fiscal documents and slips.
#include "piritcrm.h"

#include "crm/crmcodes.h"
#include "crm/receiptflow.h"
#include "piritprinter.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

namespace {
// Document types of the library's open call.
constexpr int DocSale = 2;
constexpr int DocRefund = 3;
// Closing a service document.
constexpr int CloseService = 5;

// Turns a receipt's VAT rate into the tax number that addPosition takes. A rate with 100 added has
// a number of its own, so 20 gives 0 while 120 gives 4, and -1 is kept apart from 0 (3 against 2).
// A rate that is not in the table ends at 0, the same number as 20.
int taxNumber(int vat)
{
    switch (vat) {
    case 20:
        return 0;
    case 10:
        return 1;
    case 0:
        return 2;
    case -1:
        return 3;
    case 120:
        return 4;
    case 110:
        return 5;
    case 5:
        return 6;
    case 7:
        return 7;
    case 105:
        return 8;
    case 107:
        return 9;
    }
    return 0;
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

void logResult(const CrmResult &r)
{
    qWarning().noquote() << r.toLogString();
}
} // namespace

// Sends one marking code to the register and returns the second field of the answer as the check
// result. 0 also comes back when the call is refused or the answer has an unexpected number of
// fields, so a caller cannot tell these cases from a result of 0. The confirmation is not sent
// here: validateMarkingCode and the receipt's position step send it right after this call.
quint8 PiritCRM::checkCode(const QByteArray &code, const QString &quantity, quint8 plannedStatus, quint8 unit)
{
    const QString text = QString::fromLatin1(code);
    qDebug().noquote() << "Проверка кода маркировки...";
    qDebug().noquote() << "Код: " + text + "; Hex: " + hexOf(code);
    qDebug().noquote() << "Количество: " + quantity;
    qDebug().noquote() << "Единицы измерения: " + CrmCodes::measurementUnitName(unit);
    qDebug().noquote() << "Планируемый статус: " + CrmCodes::plannedStatusName(plannedStatus);
    const QByteArray codeBytes = m_printer->encode(text);
    const QByteArray quantityBytes = m_printer->encode(quantity);
    qDebug().noquote() << codeBytes << hexOf(codeBytes) << quantityBytes << hexOf(quantityBytes);
    const MData reply = m_api->checkMarkingCode(codeBytes, quantityBytes, plannedStatus, unit);
    // The reported length is clamped to 0..256, so a negative or oversized dataLength cannot make
    // this copy for the log read further. A length of 300 copies 256 bytes.
    const QByteArray data(reinterpret_cast<const char *>(reply.data), qBound(0, int(reply.dataLength), 256));
    qDebug().noquote() << "MData error code: " << reply.errorCode << "; data length: " << reply.dataLength << "; data: " << data;
    if (reply.errorCode != 0) {
        qWarning().noquote() << "Ошибка " << reply.errorCode << ": " << PiritPrinter::mainText(reply.errorCode);
        return 0;
    }
    qDebug().noquote() << "Запрос выполнен.";
    const QList<QByteArray> f = PiritPrinter::fields(reply);
    // Only answers of 3 or 6 fields are accepted; the code below reads fields 0 to 2. The
    // simulator answers with three: request number, result and check error.
    if (f.size() != 3 && f.size() != 6) {
        qWarning().noquote() << "Неверный формат ответа!";
        qWarning().noquote() << "Response data: " << data << "; Hex: " << hexOf(data);
        qWarning().noquote() << f;
        return 0;
    }
    qDebug().noquote() << "Номер запроса: " << f.at(0);
    const quint8 result = quint8(f.at(1).toUInt());
    qDebug().noquote() << "Результат проверки КМ: " << result;
    // The check error from the third field goes to the log only and leaves the returned result as
    // it is. A non-zero errorCode of the call itself, handled above, gives 0 instead.
    const int error = f.at(2).toInt();
    qWarning().noquote() << "Ошибка проверки КМ " << error << ": " << PiritPrinter::markingCheckErrorText(error);
    qDebug().noquote() << CrmCodes::markingCheckVerdict(result).message;
    return result;
}

// Checks a code without adding it to a receipt. The confirmation is sent whatever the check
// returned, since it carries the caller's `accept` and not the result; the caller gets the result
// back to judge for itself.
quint8 PiritCRM::validateMarkingCode(const MarkingCheckItem &item, bool accept, bool)
{
    quint8 status;
    // A non-empty fractional quantity means measured goods, an empty one means pieces. With the
    // refund flag this picks one of four statuses: a refunded item without a fraction gets
    // PieceGoodsReturned.
    if (!item.fractionalQuantity.isEmpty())
        status = item.refund ? MeasuredGoodsReturned : MeasuredGoodsSold;
    else
        status = item.refund ? PieceGoodsReturned : PieceGoodsSold;
    const quint8 result = checkCode(item.markingCode, QString::number(item.quantity), status, item.measurementUnit);
    m_api->confirmMarkingCode(accept ? 1 : 0);
    return result;
}

// The parameter has no name because the answer does not depend on the item: nothing is sent to the
// register, and the same JSON with success set to true is returned for each call.
CrmResult PiritCRM::checkMarkingCode(const MarkingCheckItem &)
{
    CrmResult r;
    r.message = QStringLiteral("Проверка КМ через ОИСМ.");
    qDebug().noquote() << r.message;
    r.document = QJsonDocument(QJsonObject{
        {QStringLiteral("success"), true},
        {QStringLiteral("message"),
         tr("Проверка КП КМ выполнена с положительным результатом, статус товара ОИСМ не проверен.")}});
    return r;
}

CrmResult PiritCRM::purchase(Receipt &)
{
    CrmResult r;
    r.error = 400;
    r.message = QStringLiteral("Печать чека продажи");
    r.description = QStringLiteral("Не реализовано");
    logResult(r);
    return r;
}

// Closes the fiscal document and, when the answer reports a failure, goes by the register's status
// instead of that answer. A false from here makes the receipt's close step cancel the document and
// report 1405, which is why a close that did go through has to be recognised.
bool PiritCRM::closeReceipt()
{
    const MData reply = m_api->closeDocument(0);
    // Only bit 2 of the close's answer says the document did not close.
    if (!(reply.errorCode & 4))
        return true;
    // Recorded as 4 so that lastError and errorText, used in the next line and later by the
    // receipt's fail, speak of this close and not of an earlier step.
    m_printer->record(4);
    qDebug().noquote() << "Error on closeCheck()" << m_printer->lastError() << m_printer->errorText();
    // The close may have gone through all the same: the register's status
    // says whether a document is still open.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The first status query goes out at once; the pause comes before the second, third and
        // fourth, so three at most. A false from m_pause ends the waiting and the close counts as
        // failed.
        if (attempt > 0 && !m_pause(1000))
            break;
        qDebug().noquote() << "Check error on document closing.";
        int fatal = 0, flags = 0, document = 0;
        // The first status that can be read decides: document 0 means that none is open, so the
        // close went through. Only a failed query leads to another attempt.
        if (m_api->getStatusFlags(&fatal, &flags, &document) == 0)
            return document == 0;
    }
    return false;
}

// Pirit's receipt: every step is a call of the library that answers at
// once, with texts in the register's code page; a refused step cancels the
// document.
class PiritReceiptSteps : public ReceiptSteps
{
public:
    // Holds references into the CRM object and to what its api and printer pointers lead to, so it
    // must not outlive them. sale and refund build it on the stack for a single run.
    explicit PiritReceiptSteps(PiritCRM &crm) : m_crm(crm), m_api(*crm.m_api), m_printer(*crm.m_printer) {}

    bool open(Receipt &receipt, bool refund, CrmResult *r) override;
    bool position(ReceiptItem &item, bool refund, CrmResult *r) override;
    bool afterPositions(Receipt &receipt, CrmResult *r) override;
    CrmCodes::PaymentCodes paymentCodes() const override
    {
        // The simulator counts payments with code 0 as cash when it closes a receipt. The card's
        // code is read from the CRM object, the other two are constants of this class.
        return {0, m_crm.m_cardPaymentCode, PaymentPrepaidCode, PaymentCreditCode};
    }
    bool pay(int type, int code, int amount, PaymentForm form, CrmResult *r) override;
    void refusePayment(int type, PaymentForm form, CrmResult *r) override;
    bool beforeClose(Receipt &receipt, CrmResult *r) override;
    bool close(Receipt &receipt, CrmResult *r) override;

private:
    static constexpr int PaymentPrepaidCode = 13;
    static constexpr int PaymentCreditCode = 14;

    // A refused step: its code in the description with the register's
    // error (`code`, when given, recorded as that error first).
    bool fail(CrmResult *r, int error, const QString &format, int code = -1);
    // The format is asked of the register once a receipt, when a position
    // first needs it.
    bool ffd12();

    PiritCRM &m_crm;
    PiritApi &m_api;
    PiritPrinter &m_printer;
    std::optional<bool> m_format12;
};

// Common end of a refused step: fills the result, logs it, cancels the document and returns false,
// so a step can return its value directly. The description is built before the cancel, and the
// cancel's answer is not recorded, so the reported error stays that of the refused step. The
// message already in the result is left alone.
bool PiritReceiptSteps::fail(CrmResult *r, int error, const QString &format, int code)
{
    // For calls whose answer did not pass through m_printer.record, such as addMarkingCode. With
    // the default of -1 the last recorded error is used, so a step that relies on it must have
    // recorded its own answer.
    if (code >= 0)
        m_printer.record(code);
    r->error = error;
    r->description = format.arg(error).arg(m_printer.lastError()).arg(m_printer.errorTextWithExtension());
    logResult(*r);
    m_api.cancelDocument();
    return false;
}

// The answer is kept in this object, and a new one is built for each sale or refund. A changed
// format is therefore noticed at the next receipt, while the positions of one receipt all follow
// the same branch.
bool PiritReceiptSteps::ffd12()
{
    if (!m_format12)
        m_format12 = m_crm.ffdVersion() == QLatin1String(CrmCodes::Ffd12);
    return *m_format12;
}

// A refused open ends in fail like the other steps, so a cancel is sent even when no document came
// to be opened; the cancel's answer is not looked at.
bool PiritReceiptSteps::open(Receipt &receipt, bool refund, CrmResult *r)
{
    if (m_crm.openDocument(refund ? DocRefund : DocSale, m_crm.m_cashierName, receipt.taxSystem, true))
        return true;
    m_crm.logOpenFailure();
    return fail(r, 1402, QStringLiteral("%1 Ошибка открытия документа (%2): %3"));
}

// Adds one item, with the marking data sent before addPosition. The marking calls carry no
// position number, so their place in the sequence is the only thing that ties them to an item;
// moving them after addPosition would break that tie.
bool PiritReceiptSteps::position(ReceiptItem &item, bool refund, CrmResult *r)
{
    // tag1162 alone decides whether an item is handled as marked: when it is empty, a filled
    // markingCode is not sent.
    if (!item.tag1162.isEmpty()) {
        qInfo().noquote() << "Маркированный товар: " << item.description << item.qrCode << item.markType
                          << QString::fromLatin1(item.markingCode) << hexOf(item.markingCode) << item.markGroup
                          << item.markGtin << item.markSerial << item.markMrp << hexOf(item.tag1162);
        if (ffd12()) {
            const quint8 status = refund ? AbstractCRM::PieceGoodsReturned : AbstractCRM::PieceGoodsSold;
            // The quantity is held in thousandths, so 2000 goes out as "2". No result stops the
            // sale, 0 included: the code is confirmed with 1 in any case and the result travels on
            // to the register in addMarkingCode.
            const quint8 result = m_crm.checkCode(item.markingCode, QString::number(item.quantity / 1000), status,
                                                  item.measurementUnit);
            m_api.confirmMarkingCode(1);
            qDebug().noquote() << "Adding marking code...";
            qDebug().noquote() << "Source marking code: " + QString::fromLatin1(item.markingCode);
            qDebug().noquote() << "Hex: " + hexOf(item.markingCode);
            QByteArray transformed;
            // Bytes below 0x20 are written as "$" and two hex digits, the others stay as they are:
            // the separator 0x1D becomes the three characters "$1d". The simulator answers
            // BadParameter to a code that still holds a raw control byte.
            for (char c : item.markingCode) {
                // The cast matters where char is signed: a byte such as 0x90 would be negative,
                // compare as less than 0x20 and be rewritten as a control character.
                if (quint8(c) < 0x20) {
                    const QByteArray replaced = "$" + QByteArray(1, c).toHex();
                    qDebug().noquote() << "Control character found: " + hexOf(QByteArray(1, c));
                    qDebug().noquote() << "Transformed byte: " + QString::fromLatin1(replaced);
                    transformed += replaced;
                } else {
                    transformed += c;
                }
            }
            qDebug().noquote() << "Transformed marking code: " + QString::fromLatin1(transformed);
            qDebug().noquote() << "Hex: " + hexOf(transformed);
            const int added = m_api.addMarkingCode(transformed, status, item.measurementUnit, result);
            qDebug().noquote() << "Error code: " << added;
            if (added != 0)
                return fail(r, 1409, QStringLiteral("%1 Ошибка добавления  кода маркировки (%2): %3"), added);
            // The permit goes out after the code has been accepted and before the position is
            // added. When there is no value to send, a warning is logged and the item is sold all
            // the same.
            if (CrmCodes::carriesPermit(item, refund)) {
                qDebug().noquote() << "ReqID: " + item.reqId + "; ReqTimespamp: " + item.reqTimestamp;
                if (const QString value = CrmCodes::industryValue(item); !value.isEmpty()) {
                    qDebug().noquote() << "Будет передан тэг 1265: " + value + " в составе тэга 1260.";
                    m_api.setIndustryRequisite(CrmCodes::PermitAuthority,
                                               CrmCodes::permitActDate().toString(QStringLiteral("ddMMyyyy")).toLatin1(),
                                               CrmCodes::PermitActNumber, m_printer.encode(value));
                } else {
                    qWarning().noquote() << "Невозможно задать тэг 1265, нет данных в запросе!";
                }
            }
        } else {
            // Outside format 1.2 there is no check and no addMarkingCode; the bytes of the tag go
            // out as the product code. Here each byte is rewritten, printable ones too: 0x44 0x4D
            // becomes "$44$4d".
            QByteArray value;
            for (char c : item.tag1162)
                value += "$" + QByteArray(1, c).toHex();
            qDebug().noquote() << "Converted tag 1162: " + QString::fromLatin1(value);
            // A refusal is recorded and logged but does not stop the position; the answer of
            // addPosition is then recorded over it.
            qDebug().noquote() << "res = " << m_printer.record(m_api.setProductCode(value));
        }
    }
    qDebug().noquote() << "Единицы измерения: " + CrmCodes::measurementUnitName(item.measurementUnit);
    // The format is handed over as a function and not as a value, so for an unmarked item the
    // register is asked only if positionAmount calls it.
    const CrmCodes::PositionAmount amount = CrmCodes::positionAmount(item, [this] { return ffd12(); });
    const int tax = taxNumber(item.vat);
    qDebug().noquote() << QStringLiteral("НДС: %1; %2").arg(item.vat).arg(tax);
    if (m_printer.record(m_api.addPosition(m_printer.encode(item.description), amount.quantity, amount.price, tax,
                                           item.paymentTypeSign, item.paymentItemSign,
                                           m_printer.encode(QString::number(item.measurementUnit))))
        != 0)
        return fail(r, 1401, QStringLiteral("%1 Ошибка добавления позиции (%2): %3"));
    return true;
}

// Applies the rounding discount when it lies in 1..98. The simulator subtracts it from a total in
// kopecks, so 45 lowers the sum by 0.45. The discount is sent only after an accepted subtotal, and
// the second subtotal only after an accepted discount. A refusal is recorded, but the step still
// returns true and the receipt goes on.
bool PiritReceiptSteps::afterPositions(Receipt &receipt, CrmResult *)
{
    if (receipt.truncDiscount >= 1 && receipt.truncDiscount <= 98) {
        qInfo().noquote() << "Применяю скидку для округления: " << receipt.truncDiscount;
        if (m_printer.record(m_api.subtotal()) == 0
            && m_printer.record(m_api.addDiscount(1, QByteArray(), receipt.truncDiscount)) == 0)
            m_printer.record(m_api.subtotal());
    }
    return true;
}

// Registers one payment. In the list form the amount is sent as it is, a zero included, and a
// refusal gives 1424. In the single form an amount of 0 or less counts as done, and the error of a
// refusal depends on the type: 1407 for prepaid, 1408 for credit, 1404 for the rest.
bool PiritReceiptSteps::pay(int type, int code, int amount, PaymentForm form, CrmResult *r)
{
    // A lambda, so that the register is called only where paid() is reached: in `amount <= 0 ||
    // paid()` a zero amount sends nothing.
    auto paid = [&] { return m_printer.record(m_api.addPayment(code, amount, QByteArray())) == 0; };
    if (form == PaymentForm::List) {
        qDebug().noquote() << CrmCodes::paymentLogText(type) + QStringLiteral(". Код ККМ: ") << code;
        if (paid())
            return true;
        qWarning().noquote() << "Ошибка при регистрации оплаты" << amount << code;
        return fail(r, 1424, QStringLiteral("%1 Ошибка регистрации оплаты (%2): %3"));
    }
    // The single form: nothing registered for an amount of 0.
    switch (type) {
    case CrmCodes::PaymentPrepaid:
        if (amount <= 0 || paid())
            return true;
        qWarning().noquote() << "Ошибка при регистрации предоплаты";
        return fail(r, 1407, QStringLiteral("%1 Ошибка регистрации предоплаты (возможно старая версия прошивки ККТ) (%2): %3"));
    case CrmCodes::PaymentCredit:
        if (amount <= 0 || paid())
            return true;
        qWarning().noquote() << "Ошибка при регистрации постоплаты";
        return fail(r, 1408, QStringLiteral("%1 Ошибка регистрации постоплаты (%2): %3"));
    }
    qDebug().noquote() << CrmCodes::paymentLogText(type) + QStringLiteral(". Код ККМ: ") << code;
    if (amount <= 0 || paid())
        return true;
    qWarning().noquote() << "Ошибка при регистрации оплаты" << amount << code;
    return fail(r, 1404, QStringLiteral("%1 Ошибка при регистрации оплаты (%2): %3"));
}

// There is no register error to report for an unknown type, so this does not go through fail. It
// cancels the document itself and, unlike fail, replaces the message as well.
void PiritReceiptSteps::refusePayment(int type, PaymentForm, CrmResult *r)
{
    qWarning().noquote() << "Неизвестный способ оплаты" << type;
    m_api.cancelDocument();
    r->error = 1403;
    r->message = QStringLiteral("Ошибка выбора способа оплаты (%1)").arg(1403);
    r->description = QStringLiteral("Неизвестный способ оплаты");
    logResult(*r);
}

bool PiritReceiptSteps::beforeClose(Receipt &receipt, CrmResult *r)
{
    const QString contact = CrmCodes::clientContact(receipt);
    if (!contact.isEmpty()) {
        qDebug().noquote() << "Sending invoice to client contact: " + contact;
        // The contact set before is cleared first, then the new one is sent. Only a refusal of the
        // second call ends the receipt; its code is handed to fail because it was not recorded.
        m_api.clearBuyerContact();
        const int set = m_api.setBuyerContact(m_printer.encode(contact));
        if (set != 0)
            return fail(r, 1406, QStringLiteral("%1 Ошибка передачи контакта клиента в электронный чек (%2): %3"), set);
    } else {
        qDebug().noquote() << "No client contact";
    }

    if (!receipt.operatorInn.isEmpty()) {
        qDebug().noquote() << "Set cashier INN:" << receipt.operatorInn;
        // A refusal of the cashier's INN does not stop the receipt, unlike one of the contact. The
        // caption ends in a space because the simulator joins caption and value with nothing
        // between them.
        m_api.printOfdRequisite(1203, 128, m_printer.encode(QStringLiteral("ИНН кассира: ")),
                                m_printer.encode(receipt.operatorInn));
    }
    return true;
}

// Number and fiscal sign are read back after the close and not before, since the document gets
// them by closing: until then the last document would be the previous one. The simulator assigns
// both in closeDocument.
bool PiritReceiptSteps::close(Receipt &, CrmResult *r)
{
    if (!m_crm.closeReceipt())
        return fail(r, 1405, QStringLiteral("%1 Ошибка закрытия документа (%2): %3"));
    qDebug().noquote() << "Read FN data.";
    const QString number = m_crm.lastDocNumber();
    const QString sign = m_crm.lastFiscalSign();
    ReceiptFlow::madeSale(r, number, sign);
    return true;
}

// sale and refund differ only in the flag given to the flow, which comes back to the steps and
// picks the document type and the planned status of marked goods. The steps object is new for each
// receipt, so the remembered format starts empty.
CrmResult PiritCRM::sale(Receipt &receipt)
{
    PiritReceiptSteps steps(*this);
    return ReceiptFlow::run(receipt, false, steps);
}

CrmResult PiritCRM::refund(Receipt &receipt)
{
    PiritReceiptSteps steps(*this);
    return ReceiptFlow::run(receipt, true, steps);
}

// The whole correction is one call of the library, with no open, positions or close around it.
// Sums arrive in kopecks and are passed on in roubles: 12345 becomes 123.45. On success only the
// message is set and the other fields of the result keep their defaults.
CrmResult PiritCRM::correction(const CorrectionData &data)
{
    CrmResult r;
    r.message = QStringLiteral("Печать чека коррекции");
    PiritApi::Correction c;
    c.operatorName = m_printer->encode(m_cashierName);
    c.cash = data.summCash / 100.0;
    c.cashless = data.summCashless / 100.0;
    // Two independent flags packed into 0..3: type 1 adds 2, initiatedBy 1 adds 1. Type 1 with
    // another initiator gives 2, and both together give 3.
    c.kind = (data.type == 1 ? 2 : 0) + (data.initiatedBy == 1 ? 1 : 0);
    // An invalid date of the reason document is replaced by today's.
    c.date = data.reasonDocDate.isValid() ? data.reasonDocDate : QDate::currentDate();
    c.reasonDoc = m_printer->encode(data.reasonDoc);
    c.description = m_printer->encode(data.description);
    c.tax18 = data.summTax18 / 100.0;
    c.tax10 = data.summTax10 / 100.0;
    c.tax0 = data.summTax0 / 100.0;
    c.taxNone = data.summTaxNone / 100.0;
    c.tax118 = data.summTax118 / 100.0;
    c.tax110 = data.summTax110 / 100.0;
    if (m_printer->record(m_api->correction(c)) != 0) {
        r.error = 500;
        r.description = QStringLiteral("Ошибка печати чека коррекции (%1): %2").arg(m_printer->lastError()).arg(m_printer->errorText());
        logResult(r);
        m_api->cancelDocument();
    }
    return r;
}

// The result starts as 500 and becomes 200 only on the last lines, so the early returns need not
// set an error. An empty list returns before the service document is opened, so there is nothing
// to close.
CrmResult PiritCRM::printNonFiscal(const NonFiscalItems &items)
{
    CrmResult r;
    r.message = QStringLiteral("Печать нефискального документа.");
    r.error = 500;
    if (items.empty())
        return r;
    openService();
    bool printed = true;
    for (const auto &item : items) {
        if (item->type == NonFiscalItemType::Text) {
            // The first refused line ends this text only: the break leaves the loop over lines,
            // and the items after it are still printed.
            for (const QString &line : static_cast<const Text &>(*item).lines) {
                if (m_printer->record(m_api->printString(m_printer->encode(line), 0)) != 0) {
                    qWarning().noquote() << "Ошибка печати: " + line;
                    printed = false;
                    break;
                }
            }
        } else if (item->type == NonFiscalItemType::Barcode) {
            // A refused barcode is logged and nothing more; `printed` follows the text lines
            // alone, so the document can still be reported with 200.
            if (m_printer->record(m_api->printBarcode(0, 8, 44, 8, static_cast<const AbstractCRM::Barcode &>(*item).data)) != 0)
                qWarning().noquote() << "Ошибка печати QR-кода!";
        }
    }
    const int failedWith = m_printer->lastError();
    m_api->closeDocument(CloseService);
    // A document whose text did not print is not reported as printed.
    if (!printed) {
        m_printer->record(failedWith);
        r.description = QStringLiteral("Ошибка печати нефискального документа (%1): %2").arg(failedWith).arg(m_printer->errorText());
        logResult(r);
        return r;
    }
    r.error = 200;
    return r;
}

// Prints the text whole and, only if that is refused, in pieces of up to 70 characters: 150
// characters make pieces of 70, 70 and 10. The simulator refuses a line of more than 72 bytes, so
// a long URL takes the second way. A refused piece ends the printing, and the pieces before it
// stay on paper. The three C strings serve the log only.
bool PiritCRM::printSplit(const QString &text, const char *wholeFailed, const char *splitPrefix, const char *pieceFailed)
{
    if (m_printer->record(m_api->printString(m_printer->encode(text), 0)) == 0)
        return true;
    qWarning().noquote() << wholeFailed << text;
    qDebug().noquote() << "Error code: " << m_printer->lastError();
    qDebug().noquote() << splitPrefix;
    for (int i = 0; i < text.size(); i += 70) {
        if (m_printer->record(m_api->printString(m_printer->encode(text.mid(i, 70)), 0)) != 0) {
            qWarning().noquote() << pieceFailed;
            qDebug().noquote() << "Error code: " << m_printer->lastError();
            return false;
        }
    }
    return true;
}

// Prints the lines, the QR code, the URL as text and the signature, in this order, inside one
// service document. The first refusal among them ends the printing; the answers for the blank
// lines between them are ignored.
CrmResult PiritCRM::egaisSlip(const QStringList &lines, const QString &url, const QString &sign, int *qrError)
{
    CrmResult r;
    r.message = QStringLiteral("Печать слип-чека ЕГАИС");
    auto print = [this](const QString &text) { return m_printer->record(m_api->printString(m_printer->encode(text), 0)) == 0; };
    // The printing runs in a lambda called on the spot, so that a `return false` leaves only the
    // printing and still reaches the close below.
    const bool ok = [&] {
        openService();
        for (const QString &line : lines) {
            if (!print(line)) {
                qWarning().noquote() << "Ошибка печати" << line;
                return false;
            }
        }
        m_api->printString(" ", 0);
        if (m_api->printBarcode(0, 8, 44, 8, m_printer->encode(url)) != 0) {
            // The refusal is recorded as 1 and not as the code the call returned, so the
            // description at the end shows 1.
            m_printer->record(1);
            qWarning().noquote() << "Ошибка печати QR-кода" << url;
            return false;
        }
        m_printer->record(0);
        m_api->printString(" ", 0);
        if (!printSplit(url, "Ошибка печати URL целиком", "Try to split url", "Ошибка печати URL с разбивкой"))
            return false;
        m_api->printString(" ", 0);
        if (m_api->printString(m_printer->encode(sign), 0) != 0) {
            m_printer->record(1);
            qWarning().noquote() << "Ошибка печати подписи" << sign;
            qDebug().noquote() << "Error code: " << m_printer->lastError();
            qDebug().noquote() << "Try to split sign";
            // The same pieces of 70 characters as in printSplit: a signature of 128 characters
            // goes out as 70 and 58.
            for (int i = 0; i < sign.size(); i += 70) {
                if (m_printer->record(m_api->printString(m_printer->encode(sign.mid(i, 70)), 0)) != 0) {
                    qWarning().noquote() << "Ошибка печати подписи с разбивкой";
                    qDebug().noquote() << "Error code: " << m_printer->lastError();
                    return false;
                }
            }
        }
        m_api->printString(" ", 0);
        return true;
    }();
    // The service document is closed also after a failure: left open, it
    // would refuse the next receipt.
    m_api->closeDocument(CloseService);
    if (!ok) {
        qWarning().noquote() << "Ошибка печати чека ЕГАИС";
        r.error = 500;
        // The pointer may be null. A failure at any point of the slip writes 170 here; after a
        // success the caller's value is left as it was.
        if (qrError)
            *qrError = 170;
        r.description = QStringLiteral("Ошибка печати чека ЕГАИС (%1): %2").arg(m_printer->lastError()).arg(m_printer->errorText());
        logResult(r);
    }
    return r;
}

// Unlike egaisSlip, goes on after a refused line, so the rest of the slip still comes out; the
// code of the last refused line is kept for the result. A slip without lines returns 500 before a
// service document is opened.
CrmResult PiritCRM::paycardSlip(const PaycardSlipData &slip)
{
    CrmResult r;
    r.message = QStringLiteral("Печать слип-чека эквайринга");
    if (slip.lines.isEmpty()) {
        r.error = 500;
        r.description = QStringLiteral("Не реализовано");
        logResult(r);
        return r;
    }
    openService();
    int failedWith = 0;
    for (const QString &line : slip.lines) {
        if (m_printer->record(m_api->printString(m_printer->encode(line), 0)) != 0) {
            qWarning().noquote() << "Ошибка печати" << line;
            failedWith = m_printer->lastError();
        }
    }
    m_api->closeDocument(CloseService);
    // A slip with a line missing (the amount, the signature) is no slip.
    if (failedWith != 0) {
        // Lines printed after the refused one have replaced the last error, so its code is
        // recorded again before errorText is asked for the description.
        m_printer->record(failedWith);
        qWarning().noquote() << "Ошибка печати слип-чека эквайринга";
        r.error = 500;
        r.description = QStringLiteral("Ошибка печати слип-чека эквайринга (%1): %2").arg(failedWith).arg(m_printer->errorText());
        logResult(r);
    }
    return r;
}
