// The ATOL driver's documents: sale and refund through the shared receipt
// flow, correction, the marking checks, non-fiscal documents and slips.
#include "atol10crm.h"

#include "crm/crmcodes.h"
#include "crm/receiptflow.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

using namespace AtolParam;

namespace {
// Translates the request's VAT code into the register's tax number for position(). Rates above 100
// are the ones extracted from a total: 110 means 10/110 and gives 4, while plain 10 gives 2. -1
// stands for no VAT and gives 6, which is not the same as a rate of 0%, giving 5.
uint atolTaxType(int vat)
{
    // The numbers 2, 4, 5 and 6 carry the same meaning in the tax table of correction(), which
    // lists them by hand, so a change to one of those cases has to be made in both places.
    switch (vat) {
    case -1:
        return 6;
    case 0:
        return 5;
    case 5:
        return 9;
    case 105:
        return 11;
    case 7:
        return 10;
    case 107:
        return 12;
    case 10:
        return 2;
    case 110:
        return 4;
    case 20:
        return 7;
    case 120:
        return 8;
    }
    // A rate missing from the table gives 0 and raises no error here. For example, 18 has no case,
    // so position() passes 0 on as the tax type.
    return 0;
}
} // namespace

// Makes at most two attempts and returns nothing on success. When the cancel in between fails, the
// caller gets the error of the first attempt; when it succeeds and the second attempt fails too,
// the caller gets the error of the second. The caller's attributes arrive as a function because
// they may have to be set twice.
std::optional<Atol10CRM::LibError> Atol10CRM::openReceipt(uint type, bool electronic,
                                                          const std::function<void()> &setAttributes)
{
    // One complete attempt: parameters do not survive a call, so the second try has to set the
    // caller's attributes, the type and the electronic flag all over again.
    auto open = [&] {
        setAttributes();
        m_api->setInt(DocumentType, type);
        m_api->setBool(ElectronicOnly, electronic);
        return m_api->call(AtolCall::OpenReceipt) == 0;
    };
    if (open())
        return std::nullopt;
    // Read before the cancel below, because the cancel is a library call too and its own outcome
    // would replace this error.
    const LibError refused = lastError();
    // Only this driver opens documents on the register: one still open is
    // ours, left when the connection went in the middle of it. With none
    // open the first refusal stands.
    if (m_api->call(AtolCall::CancelReceipt) != 0)
        return refused;
    qWarning().noquote() << QStringLiteral("Чек не открыт (%1): %2. Отменён незавершённый документ, повторяю.")
                                .arg(refused.code)
                                .arg(refused.text);
    // The cancel went through, so a document really was open and the way should now be free. This
    // is the only retry; there is no loop.
    if (open())
        return std::nullopt;
    return lastError();
}

// ATOL's receipt. The library forgets every parameter after a call, so
// whatever a call needs is set right before it, and a failed call is
// followed by the cancel of the receipt.
class AtolReceiptSteps : public ReceiptSteps
{
public:
    // Holds references only, so the object must not outlive the driver. sale() and refund() create
    // it on the stack for a single receipt.
    explicit AtolReceiptSteps(Atol10CRM &crm) : m_crm(crm), m_api(*crm.m_api) {}

    bool open(Receipt &receipt, bool refund, CrmResult *r) override;
    bool position(ReceiptItem &item, bool refund, CrmResult *r) override;
    // The codes that pay() later receives as its code argument and sends as the payment type,
    // without translating them again.
    CrmCodes::PaymentCodes paymentCodes() const override { return {0, 1, 2, 3}; }
    bool pay(int type, int code, int amount, PaymentForm form, CrmResult *r) override;
    void refusePayment(int type, PaymentForm form, CrmResult *r) override;
    bool beforeClose(Receipt &receipt, CrmResult *r) override;
    bool close(Receipt &receipt, CrmResult *r) override;

private:
    Atol10CRM &m_crm;
    AtolApi &m_api;
    // Fixed once in open() from the register's format code and read by the later steps, so a
    // receipt keeps to one format from its first line to its close.
    bool m_ffd12 = false;
    // Set by position() once a code has been sent for checking; beforeClose() waits for the
    // storage only when it is set.
    bool m_marked = false;
};

// Everything that needs a library call of its own, such as the cashier, the last document number
// and the buyer's TLV, is done before the attributes are set. The refusal for a missing contact
// also comes before the opening, so at that point there is no document to cancel.
bool AtolReceiptSteps::open(Receipt &receipt, bool refund, CrmResult *r)
{
    m_crm.registerCashier(receipt.operatorName, receipt.operatorInn);
    // Taken before the receipt opens, so it is the number of the last document before this one;
    // close() reads the number again for the finished sale.
    r->doc_num_ccm = m_crm.lastDocNumber();
    qDebug().noquote() << "FDF version: " + m_crm.m_ffdName;
    m_ffd12 = m_crm.m_ffdCode == 120;

    const bool hasClient = !receipt.clientInn.isEmpty();
    if (hasClient) {
        qDebug().noquote() << "Client name: " + receipt.clientName;
        qDebug().noquote() << "Client taxpayer number: " + receipt.clientInn;
    }
    // The buyer's TLV is formed before the receipt's own attributes are set:
    // forming it is a call of its own, after which the library has
    // forgotten every parameter set before it.
    QByteArray clientTlv;
    // Only format 1.2 packs the buyer into one structure. For the older formats the name and the
    // taxpayer number are set as separate tags among the attributes below.
    if (hasClient && m_ffd12) {
        m_api.setString(AtolTag::ClientName, receipt.clientName);
        m_api.setString(AtolTag::ClientInn, receipt.clientInn);
        m_api.call(AtolCall::FormTlv);
        clientTlv = m_api.getBytes(TagValue);
    }

    const QString contact = CrmCodes::clientContact(receipt);
    if (contact.isEmpty()) {
        qWarning().noquote() << "No client contact!";
        // A missing contact is only a warning for an ordinary register, but stops the sale with
        // 1513 on one registered for internet payments.
        if (m_crm.m_internetOnly) {
            r->error = 1513;
            r->message = QStringLiteral("Ошибка печати чека (%1)").arg(1513);
            r->description = QStringLiteral(
                "ККМ зарегестрирован для расчётов в сети интернет. Необходимо указать телефон или email клиента!");
            return false;
        }
    }

    // Run by openReceipt() once per attempt, so it may only set parameters. A library call in here
    // would wipe what it had set before; that is why the buyer's TLV arrives ready-made and is
    // merely reused on the second try.
    auto attributes = [&] {
        // One bit per system: code 1 is bit 0.
        if (const QString name = CrmCodes::taxSystemName(receipt.taxSystem); !name.isEmpty()) {
            // Code 3, for example, becomes 1u << 2, which is 4. The name check above keeps a code
            // without a name, such as 0 with its negative shift, away from this line; the register
            // then applies its default system.
            m_api.setInt(AtolTag::TaxSystem, 1u << (receipt.taxSystem - 1));
            qDebug().noquote() << QStringLiteral("СНО: ") + name;
        } else {
            qDebug().noquote() << "Применяется СНО по умолчанию.";
        }
        if (!contact.isEmpty()) {
            qDebug().noquote() << "Send invoice to client:" << contact;
            m_api.setString(AtolTag::ClientContact, contact);
        }
        if (hasClient) {
            if (m_ffd12) {
                m_api.setBytes(AtolTag::ClientInfo, clientTlv);
            } else {
                m_api.setString(AtolTag::ClientName, receipt.clientName);
                m_api.setString(AtolTag::ClientInn, receipt.clientInn);
            }
        }
    };
    // A refusal needs no cancel here: openReceipt() has already tried one, and the error it
    // returns was read at the right moment, so it is passed on instead of being asked for again.
    if (const auto refused = m_crm.openReceipt(refund ? DocSaleReturn : DocSale, receipt.noPrint != 0, attributes)) {
        r->message = QStringLiteral("Ошибка печати чека (%1)").arg(1025);
        m_crm.failWith(r, 1025, QStringLiteral("Ошибка открытия документа продажи (%1): %2"), *refused);
        return false;
    }
    // The receipt is open from here on, so the header prints inside it. A failed header line is
    // logged and the sale goes on.
    if (!receipt.header.isEmpty()) {
        qDebug().noquote() << "Print header string" << receipt.header;
        if (!m_crm.printLine(receipt.header))
            qWarning().noquote() << "Print header string error";
    }
    return true;
}

// Registers one item in a fixed order: check the marking code, form the industry TLV, print the
// pre-line, and only then set the position's parameters and register it. The first three make
// library calls, which would erase parameters set earlier, so their results are kept on the item
// and set again at the end.
bool AtolReceiptSteps::position(ReceiptItem &item, bool refund, CrmResult *r)
{
    if (m_ffd12 && !item.markingCode.isEmpty()) {
        qDebug().noquote() << "Проверка КМ";
        MarkingCheckItem check;
        check.refund = refund;
        check.markingGroup = item.markGroup;
        check.markingCode = item.markingCode;
        check.measurementUnit = item.measurementUnit;
        check.quantity = item.quantity;
        // The fraction's text is what makes validateMarkingCode() treat the goods as measured; the
        // flag set with it goes only to the log there.
        if (!item.fractionalQuantity.isEmpty()) {
            check.fractional = true;
            check.fractionalQuantity = item.fractionalQuantity;
        }
        // Accepts the code for this receipt and allows the online check. The answer stays on the
        // item until the registration below hands it to the register.
        item.markValidation = m_crm.validateMarkingCode(check, true, true);
        m_marked = true;
    }
    if (m_ffd12 && CrmCodes::carriesPermit(item, refund)) {
        qDebug().noquote() << "ReqID: " + item.reqId + "; ReqTimespamp: " + item.reqTimestamp;
        // Without a value no TLV is formed, and the position is still registered, just without the
        // permit details.
        if (const QString value = CrmCodes::industryValue(item); !value.isEmpty()) {
            m_api.setString(AtolTag::FoivId, QString::fromLatin1(CrmCodes::PermitAuthority));
            m_api.setString(AtolTag::FoundationDate, CrmCodes::permitActDate().toString(QStringLiteral("dd.MM.yyyy")));
            m_api.setString(AtolTag::FoundationNumber, QString::fromLatin1(CrmCodes::PermitActNumber));
            m_api.setString(AtolTag::IndustryValue, value);
            m_api.call(AtolCall::FormTlv);
            // Read straight after the forming call, while its result is still available. The bytes
            // are attached further down, among the position's own parameters.
            item.industryTlv = m_api.getBytes(TagValue);
            qDebug().noquote() << "Будет передан тэг 1265: " + value + " в составе тэга 1260.";
            qDebug().noquote() << "Тэг 1260 сформирован: " + QString::fromLatin1(item.industryTlv.toHex(' '));
        } else {
            qDebug().noquote() << "Невозможно задать тэг 1265, нет данных в запросе!";
        }
    }
    qDebug().noquote() << "Регистрация позиции " + item.description;
    if (!item.preLine.isEmpty() && !m_crm.printLine(item.preLine))
        qWarning().noquote() << "Print preline string error";

    // The first of the position's parameters. From here to the Registration call there must be no
    // other library call, printing included, or the register would get an incomplete position.
    m_api.setString(PositionName, item.description);
    // Price and quantity come out of one conversion and belong together, so neither should be
    // replaced on its own. The lambda lets the shared code ask whether the register works in
    // format 1.2.
    const CrmCodes::PositionAmount amount = CrmCodes::positionAmount(item, [this] { return m_ffd12; });
    m_api.setDouble(Price, amount.price);
    m_api.setDouble(Quantity, amount.quantity);
    if (m_ffd12) {
        // Goods sold as a fraction of a package are registered with unit 0, whatever unit the
        // request gave; the fraction itself travels in its own parameter below.
        const quint8 unit = item.fractionalQuantity.isEmpty() ? item.measurementUnit : 0;
        qDebug().noquote() << "Единицы измерения: " + CrmCodes::measurementUnitName(unit);
        m_api.setInt(AtolParam::MeasurementUnit, unit);
    }
    const uint taxType = atolTaxType(item.vat);
    qDebug().noquote() << QStringLiteral("Установливается НДС: %1; %2").arg(item.vat).arg(taxType);
    m_api.setInt(TaxType, taxType);
    if (item.paymentItemSign > 0) {
        qDebug().noquote() << QStringLiteral("Add paymentItemSign (%1)").arg(item.paymentItemSign);
        m_api.setInt(AtolTag::PaymentItemSign, uint(item.paymentItemSign));
    }
    if (item.paymentTypeSign > 0) {
        qDebug().noquote() << QStringLiteral("Add paymentTypeSign (%1)").arg(item.paymentTypeSign);
        m_api.setInt(AtolTag::PaymentMethodSign, uint(item.paymentTypeSign));
    }
    // Format 1.2 takes the code itself with its status and check result, whereas the older formats
    // take the prepared bytes of tag 1162. Either field being filled is enough to enter this
    // block.
    if (!item.tag1162.isEmpty() || !item.markingCode.isEmpty()) {
        qDebug().noquote() << "Маркированный товар: " << item.markGroup << QString::fromLatin1(item.markingCode)
                           << item.markGtin << item.markSerial << item.markMrp;
        if (m_ffd12) {
            if (!item.industryTlv.isEmpty())
                m_api.setBytes(AtolTag::IndustryRequisite, item.industryTlv);
            m_api.setInt(MarkingCodeType, MarkingCodeAny);
            m_api.setString(MarkingCode, QString::fromLatin1(item.markingCode));
            // The status follows two questions, whether a fraction is sold and whether this is a
            // return. A fraction in a refund, for example, gives MeasuredGoodsReturned.
            uint status;
            if (!item.fractionalQuantity.isEmpty())
                status = refund ? AbstractCRM::MeasuredGoodsReturned : AbstractCRM::MeasuredGoodsSold;
            else
                status = refund ? AbstractCRM::PieceGoodsReturned : AbstractCRM::PieceGoodsSold;
            m_api.setInt(MarkingStatus, status);
            if (!item.fractionalQuantity.isEmpty())
                m_api.setString(MarkingFractionalQuantity, item.fractionalQuantity);
            m_api.setInt(MarkingProcessingMode, 0);
            m_api.setInt(MarkingValidationResult, item.markValidation);
        } else {
            m_api.setBytes(AtolTag::ProductCode, item.tag1162);
        }
    }
    // One refused position ends the whole receipt. The error is read first and the receipt
    // cancelled second, since the cancel would overwrite the reason.
    if (m_api.call(AtolCall::Registration) != 0) {
        const Atol10CRM::LibError e = m_crm.lastError();
        m_api.call(AtolCall::CancelReceipt);
        r->error = 1502;
        r->message = QStringLiteral("Ошибка печати чека (%1)").arg(1502);
        r->description =
            QStringLiteral("%1 (%2): %3").arg(QStringLiteral("Ошибка добавления позиции в чек")).arg(e.code).arg(e.text);
        return false;
    }
    // Printed after the registration so that it stands under the position. By now the position is
    // in the receipt, so a failed line is only logged.
    if (!item.postLine.isEmpty() && !m_crm.printLine(item.postLine))
        qWarning().noquote() << "Print postline string error";
    return true;
}

// Sends one payment to the open receipt. The amount is in kopecks and the register wants roubles,
// so 12345 goes out as 123.45. On a refusal the error is read, the receipt is cancelled and 1504
// is reported.
bool AtolReceiptSteps::pay(int type, int code, int amount, PaymentForm form, CrmResult *r)
{
    const bool cashOrCard = CrmCodes::isSinglePaymentType(type);
    // The single form has only ever given this register its one payment;
    // prepayment and postpayment go to it in the payment list.
    if (form == PaymentForm::Single && !cashOrCard)
        return true;
    qDebug().noquote() << (cashOrCard ? CrmCodes::paymentLogText(type) + QStringLiteral(". Код ККМ: ") + QString::number(code)
                                      : CrmCodes::paymentLogText(type));
    m_api.setInt(PaymentType, uint(code));
    m_api.setDouble(PaymentSum, Atol10CRM::roubles(amount));
    if (m_api.call(AtolCall::Payment) == 0)
        return true;
    const Atol10CRM::LibError e = m_crm.lastError();
    m_api.call(AtolCall::CancelReceipt);
    r->error = 1504;
    r->message = QStringLiteral("Ошибка добавления оплаты (%1)").arg(1504);
    r->description = QStringLiteral("%1 (%2): %3").arg(QStringLiteral("Ошибка добавления оплаты")).arg(e.code).arg(e.text);
    return false;
}

// Both branches cancel the receipt and differ only in what they report: 1505 for the single form,
// 1503 with the offending type in the description for the payment list.
void AtolReceiptSteps::refusePayment(int type, PaymentForm form, CrmResult *r)
{
    if (form == PaymentForm::Single) {
        qWarning().noquote() << "Payment: Unknown CCM code" << type;
        m_api.call(AtolCall::CancelReceipt);
        r->error = 1505;
        r->message = QStringLiteral("Ошибка выбора способа оплаты (%1)").arg(1505);
        r->description = QStringLiteral("Неизвестный способ оплаты");
        return;
    }
    qWarning().noquote() << "Неизвестный способ оплаты" << type;
    m_api.call(AtolCall::CancelReceipt);
    r->error = 1503;
    r->message = QStringLiteral("Неизвестный способ оплаты (%1)").arg(1503);
    r->description = QStringLiteral("Неизвестный способ оплаты: %1").arg(type);
}

// The last moment at which anything can be printed inside the receipt, and the last at which it
// can be given up because the storage has not finished with its codes.
bool AtolReceiptSteps::beforeClose(Receipt &receipt, CrmResult *r)
{
    for (const QString &line : receipt.messages) {
        if (line.isEmpty())
            continue;
        qDebug().noquote() << "Print message string" << line;
        if (!m_crm.printLine(line))
            qWarning().noquote() << "Print message string error";
    }
    // Receipts in older formats, or without a checked code, skip the wait altogether.
    if (m_ffd12 && m_marked && !m_crm.waitMarkingValidations()) {
        m_api.call(AtolCall::CancelReceipt);
        r->error = 1507;
        r->message = QStringLiteral("Ошибка печати чека.");
        r->description = QStringLiteral("Проверка кодов маркировки не завершилась за %1 с").arg(m_crm.m_markingWaitLimit / 1000);
        return false;
    }
    return true;
}

// A failed close call does not settle the outcome; the storage is asked whether the document was
// closed. Only a receipt it does not confirm as closed is cancelled and reported as 1507.
// Otherwise the sale is recorded as made, because reporting a failure would invite a second
// receipt for the same goods.
bool AtolReceiptSteps::close(Receipt &, CrmResult *r)
{
    qDebug().noquote() << "Закрытие чека...";
    if (m_api.call(AtolCall::CloseReceipt) != 0) {
        // Read before the question to the storage, which is a call of its own and would replace
        // the error of the close.
        const Atol10CRM::LibError closeError = m_crm.lastError();
        // A receipt the storage has closed is a sale made, whatever the
        // close call said (the printer may have failed after it); only one
        // that is still open is cancelled.
        const bool checked = m_api.call(AtolCall::CheckDocumentClosed) == 0;
        // A question that itself failed counts as not closed, and the flag is then not read at
        // all.
        if (!checked || !m_api.getBool(DocumentClosed)) {
            qWarning().noquote() << QStringLiteral("Close check error %1: %2").arg(closeError.code).arg(closeError.text);
            m_api.call(AtolCall::CancelReceipt);
            r->error = 1507;
            r->message = QStringLiteral("Ошибка печати чека.");
            // The numbering from %2 is harmless: QString::arg fills the lowest marker left, so %2
            // takes the code and %3 the text.
            r->description = QStringLiteral("Ошибка при закрытии чека %2: %3").arg(closeError.code).arg(closeError.text);
            return false;
        }
        qWarning().noquote() << QStringLiteral("Чек закрыт в ФН, несмотря на ошибку (%1): %2")
                                    .arg(closeError.code)
                                    .arg(closeError.text);
    }
    // Read after the close, so both values belong to the receipt just made.
    const QString number = m_crm.lastDocNumber();
    const QString sign = m_crm.lastFiscalSign();
    ReceiptFlow::madeSale(r, number, sign);
    return true;
}

// The shared flow decides the order of the steps, and the steps object talks to the register. A
// new object for each receipt means the format and marking flags never carry over from the
// previous one.
CrmResult Atol10CRM::sale(Receipt &receipt)
{
    AtolReceiptSteps steps(*this);
    return done(ReceiptFlow::run(receipt, false, steps));
}

CrmResult Atol10CRM::refund(Receipt &receipt)
{
    AtolReceiptSteps steps(*this);
    return done(ReceiptFlow::run(receipt, true, steps));
}

// Answers with error 500 without touching the register.
CrmResult Atol10CRM::purchase(Receipt &)
{
    CrmResult r;
    r.error = 500;
    r.message = QStringLiteral("Не реализовано");
    r.description = QStringLiteral("Функционал покупки не реализован для этого драйвера");
    return done(r);
}

// Asks every 500 ms whether the storage is done. With the default limit of 60000 that is 121
// questions and 120 pauses, the first question coming at once. It leaves the cancelling of the
// receipt to beforeClose().
bool Atol10CRM::waitMarkingValidations()
{
    for (int waited = 0;; waited += 500) {
        m_api->call(AtolCall::MarkingValidationsReady);
        if (m_api->getBool(MarkingValidationReady))
            return true;
        // The limit is tested first, so no pause follows the last question. A pause that returns
        // false ends the wait in the same way as the limit does.
        if (waited >= m_markingWaitLimit || !m_pause(500)) {
            qWarning().noquote() << "Проверка КМ в ФН не завершена, чек отменяется";
            return false;
        }
    }
}

// Builds the correction step by step: basis, opening, two payments, six tax sums, total, close.
// The first step to fail after the opening cancels the document and ends the operation, so a
// partly filled correction is never closed.
CrmResult Atol10CRM::correction(const CorrectionData &data)
{
    CrmResult r;
    r.message = QStringLiteral("Печать чека коррекции");
    registerCashier(m_cashierName, m_cashierInn);
    m_api->setString(AtolTag::CorrectionDescription, data.description);
    // The reason has only a date, while the parameter takes a date with time, so midnight is used.
    m_api->setDateTime(AtolTag::CorrectionDocDate, QDateTime(data.reasonDocDate, QTime(0, 0)));
    m_api->setString(AtolTag::CorrectionDocNumber, data.reasonDoc);
    m_api->call(AtolCall::FormTlv);
    // Formed ahead of the opening and kept as bytes, because forming is a library call and would
    // erase attributes already set.
    const QByteArray basis = m_api->getBytes(TagValue);
    // Refused before anything is opened, so there is no document to cancel.
    if (data.type != 0 && data.type != 1) {
        r.error = 500;
        r.description = QStringLiteral("Неизвестный тип чека коррекции: %1\n  Данным драйвером поддерживается только "
                                       "коррекция прихода(0) и коррекция расхода(1)")
                            .arg(data.type);
        return done(r);
    }
    // Runs one call for which the parameters are already set. On failure it fills the result and
    // cancels the document, so the caller only has to return.
    auto step = [this, &r](AtolCall call, const QString &pattern) {
        if (m_api->call(call) == 0)
            return true;
        failWith(&r, 500, pattern, true);
        return false;
    };
    auto attributes = [&] {
        m_api->setInt(AtolTag::CorrectionType, uint(data.initiatedBy));
        m_api->setBytes(AtolTag::CorrectionBasis, basis);
    };
    if (const auto refused = openReceipt(data.type == 0 ? DocCorrectionIncome : DocCorrectionExpense, false, attributes)) {
        failWith(&r, 500, QStringLiteral("Ошибка открытия документа коррекции (%1): %2"), *refused);
        return done(r);
    }
    // Both payments are sent, even when one of them is zero. Each needs its parameters set anew
    // because the call before it has cleared them.
    const struct
    {
        uint type;
        int sum;
        const char *pattern;
    } payments[] = {{0, data.summCash, "Ошибка добавления суммы оплат наличными (%1): %2"},
                    {1, data.summCashless, "Ошибка добавления суммы оплат безналичными (%1): %2"}};
    for (const auto &p : payments) {
        m_api->setInt(PaymentType, p.type);
        m_api->setDouble(PaymentSum, roubles(p.sum));
        if (!step(AtolCall::Payment, QString::fromUtf8(p.pattern)))
            return done(r);
    }
    // These are tax numbers of the register, not rates: 5 is 0% and 6 is no VAT. All six sums are
    // sent, zeros included, and the pattern beside each one tells the log which sum was refused.
    const struct
    {
        uint type;
        int sum;
        const char *pattern;
    } taxes[] = {{5, data.summTax0, "Ошибка добавления суммы продаж с НДС 0% (%1): %2"},
                 {6, data.summTaxNone, "Ошибка добавления суммы продаж без НДС (%1): %2"},
                 {1, data.summTax18, "Ошибка добавления суммы налога 18% (%1): %2"},
                 {2, data.summTax10, "Ошибка добавления суммы налога 10% (%1): %2"},
                 {4, data.summTax110, "Ошибка добавления суммы налога 10/110 (%1): %2"},
                 {3, data.summTax118, "Ошибка добавления суммы налога 20/120 (%1): %2"}};
    for (const auto &t : taxes) {
        m_api->setInt(TaxType, t.type);
        m_api->setDouble(TaxSum, roubles(t.sum));
        if (!step(AtolCall::ReceiptTax, QString::fromUtf8(t.pattern)))
            return done(r);
    }
    // Widened before adding: 2000000000 plus 500000000 kopecks would not fit in an int. The total
    // is computed from the two payments, so it always agrees with them.
    m_api->setDouble(Sum, roubles(qint64(data.summCash) + data.summCashless));
    // The close is tried only after the total was taken. Its own answer needs no check, as step()
    // has already written a failure into the result.
    if (step(AtolCall::ReceiptTotal, QStringLiteral("Ошибка добавления итога (%1): %2")))
        step(AtolCall::CloseReceipt, QStringLiteral("Ошибка закрытия чека (%1): %2"));
    return done(r);
}

// An empty list is refused before a document is opened. After that, a text line that fails cancels
// the document, while a barcode that fails is only logged and the rest still prints.
CrmResult Atol10CRM::printNonFiscal(const NonFiscalItems &items)
{
    CrmResult r;
    r.message = QStringLiteral("Печать нефискального документа.");
    if (items.empty()) {
        r.error = 500;
        r.description = QStringLiteral("Нет строк для печати");
        return done(r);
    }
    const QString failed = QStringLiteral("Ошибка печати нефискального документа");
    if (m_api->call(AtolCall::BeginNonfiscal) != 0) {
        failStep(&r, failed, true);
        return done(r);
    }
    // The type field decides the cast, so an item whose type does not match its real class would
    // be read as the wrong object.
    for (const auto &item : items) {
        if (item->type == NonFiscalItemType::Text) {
            for (const QString &line : static_cast<const Text &>(*item).lines) {
                if (!printLine(line)) {
                    failStep(&r, failed, true);
                    return done(r);
                }
            }
        } else if (item->type == NonFiscalItemType::Barcode) {
            m_api->setInt(BarcodeType, BarcodeQr);
            m_api->setString(AtolParam::Barcode, QString::fromLatin1(static_cast<const AbstractCRM::Barcode &>(*item).data));
            m_api->setInt(Alignment, AlignCentre);
            m_api->setInt(BarcodeScale, BarcodeScaleQr);
            if (m_api->call(AtolCall::PrintBarcode) != 0)
                qWarning().noquote() << "Ошибка печати штрихкода!";
        }
    }
    if (m_api->call(AtolCall::EndNonfiscal) != 0) {
        failStep(&r, failed, true);
        return done(r);
    }
    r.error = 200;
    return r;
}

// Prints the lines, the address as a QR code, the address as text and then the signature. Text and
// QR failures cancel the document; only the QR failure is also reported through qrError.
CrmResult Atol10CRM::egaisSlip(const QStringList &lines, const QString &url, const QString &sign, int *qrError)
{
    CrmResult r;
    r.message = QStringLiteral("Печать слип-чека ЕГАИС.");
    qDebug().noquote() << "egais slip begin: " << m_api->call(AtolCall::BeginNonfiscal);
    const QString failed = QStringLiteral("Ошибка печати слип-чека ЕГАИС");
    for (const QString &line : lines) {
        qDebug().noquote() << "Print egais slip line:" << line;
        if (!printLine(line)) {
            failStep(&r, failed, true);
            return done(r);
        }
    }
    if (!printLine(QStringLiteral(" "))) {
        failStep(&r, failed, true);
        return done(r);
    }
    m_api->setString(AtolParam::Barcode, url);
    m_api->setInt(BarcodeType, BarcodeQr);
    m_api->setInt(Alignment, AlignCentre);
    m_api->setInt(BarcodeScale, BarcodeScaleQr);
    if (m_api->call(AtolCall::PrintBarcode) != 0) {
        // Read before the cancel further down, which would replace it.
        const LibError e = lastError();
        r.error = 500;
        r.description = QStringLiteral("Ошибка печати QR кода (%1): %2").arg(e.code).arg(e.text);
        qWarning().noquote() << "Ошибка печати QR-code" << url;
        qWarning().noquote() << r.toLogString();
        m_api->call(AtolCall::CancelReceipt);
        // Written only on this path and only when the caller gave a pointer, so the caller should
        // set a starting value of its own.
        if (qrError)
            *qrError = 150;
        return r;
    }
    if (!printLine(url) || !printLine(QStringLiteral(" "))) {
        failStep(&r, failed, true);
        return done(r);
    }
    // The signature in pairs of characters: "01 23 45 ...".
    QString spaced = sign;
    // The step is 3 because each inserted space shifts the rest: "012345" becomes "01 2345" at
    // index 2 and "01 23 45" at index 5. The size is read again on each pass, and a signature of
    // two characters or fewer stays as it is.
    for (int i = 2; i < spaced.size(); i += 3)
        spaced.insert(i, QLatin1Char(' '));
    if (!printLine(spaced)) {
        failStep(&r, QStringLiteral("Ошибка печати подписи"), true);
        return done(r);
    }
    qDebug().noquote() << "egais slip end: " << m_api->call(AtolCall::EndNonfiscal);
    return r;
}

// The whole slip is put together in memory first, so the register's document is open only while
// lines are printed. Any line that fails cancels it.
CrmResult Atol10CRM::paycardSlip(const PaycardSlipData &slip)
{
    CrmResult r;
    r.message = QStringLiteral("Печать слип-чека терминала");
    const QString failed = QStringLiteral("Ошибка печати слип-чека");
    QList<std::pair<QString, uint>> out;
    auto add = [&out](const QString &text, uint alignment = AlignLeft) { out.append({text, alignment}); };
    // Lines supplied with the slip replace the layout below completely; the other fields are then
    // not used.
    if (!slip.lines.isEmpty()) {
        for (const QString &line : slip.lines)
            add(line);
    } else {
        add(QStringLiteral("Оплата покупки"), AlignCentre);
        // The amount is in kopecks: 12345 prints as 123.45 RUB.
        add(QString::number(slip.amount / 100.0, 'f', 2) + QStringLiteral(" RUB"), AlignCentre);
        add(QString());
        add(QStringLiteral("ОДОБРЕНО"), AlignCentre);
        if (!slip.terminal.isEmpty())
            add(QStringLiteral("Терминал: ") + slip.terminal);
        if (!slip.pan.isEmpty())
            add(QStringLiteral("Карта: ") + slip.pan);
        if (!slip.cardHolder.isEmpty())
            add(slip.cardHolder, AlignRight);
        if (!slip.chequeNumber.isEmpty())
            add(QStringLiteral("Чек N: ") + slip.chequeNumber + QLatin1Char(' ')
                + QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yy HH:mm")));
        add(QStringLiteral("Комиссия эквайрера: ") + QStringLiteral("0 RUB"));
        add(QStringLiteral(" "));
        add(QStringLiteral(" "));
        add(QStringLiteral("______________________"), AlignCentre);
        add(QStringLiteral("подпись клиента"), AlignCentre);
        add(QStringLiteral(" "));
        if (!slip.additional.isEmpty()) {
            for (const QString &line : slip.additional)
                add(line);
            add(QStringLiteral(" "));
        }
        if (!slip.rrn.isEmpty())
            add(QStringLiteral("Номер ссылки: ") + slip.rrn);
        if (!slip.authCode.isEmpty())
            add(QStringLiteral("Код авторизации: ") + slip.authCode);
        add(QStringLiteral(" "));
    }
    if (m_api->call(AtolCall::BeginNonfiscal) != 0) {
        failStep(&r, failed, true);
        return done(r);
    }
    for (const auto &[text, alignment] : out) {
        if (!printLine(text, alignment)) {
            failStep(&r, failed, true);
            return done(r);
        }
    }
    if (m_api->call(AtolCall::EndNonfiscal) != 0)
        failStep(&r, failed, true);
    return done(r);
}

// Checks a code outside any receipt. An unreachable server does not fail the request but turns the
// check into an offline one. The verdict goes back as JSON in the result's document, and the code
// is declined so that it does not stay behind for a later receipt.
CrmResult Atol10CRM::checkMarkingCode(const MarkingCheckItem &item)
{
    CrmResult r;
    r.message = QStringLiteral("Проверка КМ через ОИСМ.");
    qDebug().noquote() << "Проверка связи с сервером ИСМ...";
    m_api->call(AtolCall::PingMarkingServer);
    bool ready = false;
    // Up to 11 questions, at 0, 500 and so on to 5000 ms, with 10 pauses between them. The test
    // for 5000 avoids a pause after the last one, and a pause that returns false stops the polling
    // early.
    for (int waited = 0; waited <= 5000; waited += 500) {
        m_api->call(AtolCall::MarkingServerStatus);
        ready = m_api->getBool(MarkingServerReady);
        if (ready || waited == 5000 || !m_pause(500))
            break;
    }
    // The response time, the error and its text belong to the last status call, so they are read
    // before validateMarkingCode() makes calls of its own.
    qDebug().noquote() << "Время ответа сервера: " << m_api->getInt(MarkingServerResponseTime);
    const uint serverError = m_api->getInt(MarkingServerError);
    bool online = true;
    // A server that never answered is no more use than one that refused.
    if (serverError != 0 || !ready) {
        const QString text = m_api->getString(MarkingServerErrorText);
        qWarning().noquote() << QStringLiteral("Нет связи с сервером ИСМ! Ошибка %1: %2").arg(serverError).arg(text);
        qWarning().noquote() << "Проверка КМ выполняется офлайн!";
        online = false;
    }
    const quint8 result = validateMarkingCode(item, false, online);
    const CrmCodes::MarkingCheckVerdict verdict = CrmCodes::markingCheckVerdict(result);
    r.document = QJsonDocument(QJsonObject{{QStringLiteral("success"), verdict.success},
                                           {QStringLiteral("message"), verdict.message}});
    // validateMarkingCode() returns without declining when the code is empty or the check did not
    // start; this call covers those cases as well.
    m_api->call(AtolCall::DeclineMarkingCode);
    return r;
}

// Runs one check from start to finish and returns the register's result as a byte. Receipts pass
// accept as true and the stand-alone check passes false; that argument, not the verdict, decides
// what happens to the code afterwards.
quint8 Atol10CRM::validateMarkingCode(const MarkingCheckItem &item, bool accept, bool onlineAllowed)
{
    qDebug().noquote() << "Validating marking code...";
    qDebug().noquote() << "Refund:" << item.refund;
    qDebug().noquote() << "Marking code:" << QString::fromLatin1(item.markingCode) << QString::fromLatin1(item.markingCode.toHex());
    qDebug().noquote() << "Measurement unit:" << CrmCodes::measurementUnitName(item.measurementUnit);
    qDebug().noquote() << "Quantity:" << item.quantity;
    qDebug().noquote() << "Fractional:" << item.fractional << item.fractionalQuantity;

    // Anything left from an earlier check is dropped first. The answers are ignored, so having
    // nothing to drop does not stop the new check. Both calls must stay ahead of the parameters,
    // which they would erase.
    m_api->call(AtolCall::ClearMarkingValidationResult);
    m_api->call(AtolCall::CancelMarkingValidation);
    m_api->setInt(MarkingCodeType, MarkingCodeAny);
    if (item.markingCode.isEmpty()) {
        qWarning().noquote() << "Empty marking code!";
        return 0;
    }
    m_api->setString(MarkingCode, QString::fromLatin1(item.markingCode));
    // Keg beer counts as measured even without a fraction in the request, so its quantity and unit
    // are sent too. Piece goods are checked without either.
    const bool measured = !item.fractionalQuantity.isEmpty() || item.markingGroup == QLatin1String("keg_beer");
    uint status;
    if (measured)
        status = item.refund ? MeasuredGoodsReturned : MeasuredGoodsForSale;
    else
        status = item.refund ? PieceGoodsReturned : PieceGoodsSold;
    m_api->setInt(MarkingStatus, status);
    if (measured) {
        // The quantity is held in thousandths: 1500 is sent as 1.5.
        m_api->setDouble(Quantity, item.quantity / 1000.0);
        m_api->setInt(AtolParam::MeasurementUnit, item.measurementUnit);
    }
    m_api->setInt(MarkingProcessingMode, 0);
    m_api->setBool(MarkingOffline, !onlineAllowed);
    // A check that never started or never finished is no verdict: it
    // answers a value outside the table, which no caller takes for a pass.
    constexpr quint8 NotChecked = 0xFF;
    if (m_api->call(AtolCall::BeginMarkingValidation) != 0) {
        const LibError e = lastError();
        qWarning().noquote() << QStringLiteral("Проверка КМ не начата (%1): %2").arg(e.code).arg(e.text);
        return NotChecked;
    }
    bool ready = false;
    // Ten questions with nine pauses of 500 ms, so about 4.5 seconds at most. The last round
    // leaves without a pause, and a false pause ends the loop early.
    for (int i = 0; i < 10; ++i) {
        if (m_api->call(AtolCall::MarkingValidationStatus) == 0 && m_api->getBool(MarkingValidationReady)) {
            ready = true;
            break;
        }
        if (i == 9 || !m_pause(500))
            break;
    }
    if (!ready) {
        qWarning().noquote() << "Проверка КМ не завершена";
        // The check was started, so it has to be closed even without an answer; otherwise the code
        // would still be pending at the register.
        m_api->call(AtolCall::DeclineMarkingCode);
        return NotChecked;
    }
    // Read before the accept or decline call, after which the value could no longer be relied on.
    const quint8 result = quint8(m_api->getInt(MarkingValidationResult));
    m_api->call(accept ? AtolCall::AcceptMarkingCode : AtolCall::DeclineMarkingCode);
    qDebug().noquote() << "Validation result: " + QString::number(result, 2);
    return result;
}
