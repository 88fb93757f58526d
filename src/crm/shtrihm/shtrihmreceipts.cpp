// The Shtrih-M driver's documents: sale and refund through the shared
// receipt flow, correction, the marking checks, non-fiscal documents and
// slips.
#include "shtrihmcrmclassic.h"

#include "crm/crmcodes.h"
#include "crm/receiptflow.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

using P = ShtrihmProp;
using M = ShtrihmMethod;

namespace {
// ECR modes the driver looks at.
constexpr qint64 ModeDocumentOpen = 8;

// Turns a VAT rate into the driver's tax code. The values from 105 up are 100 plus the rate, for
// tax counted out of a price that includes it, and have codes of their own: 20 gives 1, but 120
// gives 5. A rate outside the list ends in 0, as -1 does, so a new rate needs its own case here.
int tax1(int vat)
{
    switch (vat) {
    case -1:
        return 0;
    case 0:
        return 3;
    case 5:
        return 7;
    case 105:
        return 9;
    case 7:
        return 8;
    case 107:
        return 10;
    case 10:
        return 2;
    case 110:
        return 6;
    case 20:
        return 1;
    case 120:
        return 5;
    }
    return 0;
}

void logResult(const CrmResult &r)
{
    qWarning().noquote() << r.toLogString();
}

QString rightJustified(const QString &text, int width)
{
    return text.rightJustified(width, QLatin1Char(' '));
}
} // namespace

// Answers with error 400 without reaching the register; the receipt is left unread.
CrmResult ShtrihmCRMClassic::purchase(Receipt &)
{
    CrmResult r;
    r.error = 400;
    r.message = QStringLiteral("Печать чека покупки");
    r.description = QStringLiteral("Не реализовано");
    logResult(r);
    return r;
}

// Registers a correction as one driver call that reads its sums and taxes from properties. Type 0
// or 1 is accepted; another type is refused with error 500 before a correction property is set. On
// success the error field keeps its initial value.
CrmResult ShtrihmCRMClassic::correction(const CorrectionData &data)
{
    CrmResult r;
    r.message = QStringLiteral("Печать чека коррекции");
    prepareShift();
    // Set after the shift is prepared, so that the password of this call is the one in force when
    // the correction is built.
    usePassword(data.operatorPassword);
    if (data.type != 0 && data.type != 1) {
        qWarning().noquote() << "Неизвестный тип чека коррекции" << data.type;
        r.error = 500;
        r.description = QStringLiteral("Неизвестный тип чека коррекции: %1\n  Данным драйвером поддерживается только "
                                       "коррекция прихода(0) и коррекция расхода(1)")
                            .arg(data.type);
        logResult(r);
        return r;
    }
    m_api->setInt(P::CorrectionType, data.initiatedBy);
    // Type 0, a correction of income, becomes sign 1, and type 1, a correction of expense, becomes
    // sign 3.
    m_api->setInt(P::CalculationSign, data.type == 0 ? 1 : 3);
    // The total goes first and its two parts follow. The cast makes the addition run in 64 bits.
    // With 150000 in cash and 50000 cashless, the three sums are 200000, 150000 and 50000.
    m_api->setInt(P::Summ1, qint64(data.summCash) + data.summCashless);
    m_api->setInt(P::Summ2, data.summCash);
    m_api->setInt(P::Summ3, data.summCashless);
    // The driver's properties outlive a document, so the sums not used here are zeroed to keep a
    // previous receipt's payments out of the correction.
    m_api->setInt(P::Summ4, 0);
    m_api->setInt(P::Summ5, 0);
    m_api->setInt(P::Summ6, 0);
    m_api->setInt(P::TaxValue1, data.summTax18);
    m_api->setInt(P::TaxValue2, data.summTax10);
    m_api->setInt(P::TaxValue3, data.summTax0);
    m_api->setInt(P::TaxValue4, data.summTaxNone);
    m_api->setInt(P::TaxValue5, data.summTax118);
    m_api->setInt(P::TaxValue6, data.summTax110);
    if (run(M::FNBuildCorrectionReceipt2) != 0) {
        r.error = 500;
        // The driver's code and text are taken before the cancel, which runs commands of its own
        // and would leave its own result there.
        r.description = driverError(QStringLiteral("Ошибка формирования чека %1: %2"));
        logResult(r);
        cancelDocument();
    }
    return r;
}

// Finds out whether a document was closed although the close reported an error. It asks for the
// status up to four times, and the first answer that arrives decides. No answer in four attempts,
// or an interrupted wait, counts as not closed.
bool ShtrihmCRMClassic::closingCheck()
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The first attempt is immediate, so there are at most three waits of 1000. A false from
        // the pause ends the check early.
        if (attempt > 0 && !m_pause(1000))
            break;
        qDebug().noquote() << "Check error on document closing.";
        // A failed query leaves the mode properties without a fresh value, so they are not looked
        // at and the next attempt asks again.
        if (run(M::GetECRStatus) != 0)
            continue;
        const qint64 advanced = m_api->getInt(P::ECRAdvancedMode);
        // In these submodes the register is still busy with the printout, so the printing is
        // waited out before the verdict is returned.
        if (advanced == 2 || advanced == 3 || advanced == 5) {
            qDebug().noquote() << "Wait for receipt printing.";
            run(M::WaitForPrinting);
        }
        const bool closed = m_api->getInt(P::ECRMode) != ModeDocumentOpen;
        qDebug().noquote() << "receiptClosed =" << closed;
        return closed;
    }
    return false;
}

// Shtrih-M's receipt: the classic driver takes a position or a tag per
// call, but the payments and the receipt's own attributes are properties
// that the close reads all at once.
class ShtrihmReceiptSteps : public ReceiptSteps
{
public:
    // Takes a reference out of the driver's pointer at once, so the library must be present when
    // the steps are built, and the driver must outlive them.
    explicit ShtrihmReceiptSteps(ShtrihmCRMClassic &crm) : m_crm(crm), m_api(*crm.m_api) {}

    bool open(Receipt &receipt, bool refund, CrmResult *r) override;
    bool position(ReceiptItem &item, bool refund, CrmResult *r) override;
    bool afterPositions(Receipt &receipt, CrmResult *r) override;
    // These codes are the numbers of the sums that pay() fills: 1, the sum chosen in the settings
    // for cards, 14 and 15.
    CrmCodes::PaymentCodes paymentCodes() const override { return {1, m_crm.m_cardPaymentCode, 14, 15}; }
    bool pay(int type, int code, int amount, PaymentForm form, CrmResult *r) override;
    void refusePayment(int type, PaymentForm form, CrmResult *r) override;
    bool beforeClose(Receipt &receipt, CrmResult *r) override;
    bool close(Receipt &receipt, CrmResult *r) override;

private:
    // A fatal step ends the receipt and cancels it; a logged one records its
    // code and the receipt goes on.
    bool fatal(CrmResult *r, int error, const QString &format, const QString &detail = QString());
    void logged(CrmResult *r, int error, const QString &format, const QString &detail = QString());
    // Marking steps report the driver's error code and text of their own.
    bool markingFatal(CrmResult *r, int error, const QString &message, int result);
    // The format takes three exchanges with the register: asked once a
    // receipt, when a position first needs it.
    bool ffd12();

    ShtrihmCRMClassic &m_crm;
    ShtrihmApi &m_api;
    // Field 17 of table 17, read by open() before the first position. The value 4 makes position()
    // send the measurement unit as well.
    qint64 m_format = 0;
    std::optional<bool> m_format12;
};

// Returns false so that a step can end with a single return of this call. The error is recorded
// before the cancel, because the cancel would replace the driver's result.
bool ShtrihmReceiptSteps::fatal(CrmResult *r, int error, const QString &format, const QString &detail)
{
    logged(r, error, format, detail);
    m_crm.cancelDocument();
    return false;
}

// Records the error without stopping the receipt. A later error overwrites it, and a successful
// close() sets the code back to 0, so for a completed receipt the log is where it can still be
// found.
void ShtrihmReceiptSteps::logged(CrmResult *r, int error, const QString &format, const QString &detail)
{
    r->error = error;
    r->description = m_crm.driverError(format, detail);
    logResult(*r);
}

// Puts the method's return value into the message and the driver's separate error code and text
// into the description. Both properties are read before the cancelling call, which may change
// them.
bool ShtrihmReceiptSteps::markingFatal(CrmResult *r, int error, const QString &message, int result)
{
    r->error = error;
    r->message = message.arg(result);
    r->description = QStringLiteral("Ошибка %1: %2").arg(m_api.getInt(P::ErrorCode)).arg(m_api.getText(P::ErrorDescription));
    logResult(*r);
    m_crm.run(M::FNCancelDocument);
    return false;
}

bool ShtrihmReceiptSteps::ffd12()
{
    // The answer is kept in this object, so it holds for one receipt: sale() and refund() build
    // new steps each time.
    if (!m_format12)
        m_format12 = m_crm.ffdVersion() == QLatin1String(CrmCodes::Ffd12);
    return *m_format12;
}

// Prepares the shift and the properties that the first position relies on. The failures handled
// here are recorded and the receipt goes on, so this step returns true.
bool ShtrihmReceiptSteps::open(Receipt &receipt, bool refund, CrmResult *r)
{
    m_crm.prepareShift();
    if (!m_crm.readTable(17, 1, 17, &m_format)) {
        logged(r, 1221, QStringLiteral("Ошибка чтения таблицы Штрих-М %1: %2"));
        // Without a readable format the value 2 is assumed, which keeps the measurement unit from
        // being sent.
        m_format = 2;
    }
    m_api.setInt(P::Password, m_crm.m_password);
    if (!receipt.header.isEmpty() && !m_crm.printLine(receipt.header))
        logged(r, 1201, QStringLiteral("Ошибка печати строки в начале чека Штрих-М %1: %2"));
    // Registers nothing yet: the type stays in the property until a position's FNOperation reads
    // it, 1 for a sale and 2 for a refund.
    m_api.setInt(P::CheckType, refund ? 2 : 1);
    return true;
}

// Sets the properties of one position, registers it, and then attaches its marking data. That
// order matters: the marking calls carry no position number, so they have to follow their own
// FNOperation before another position is added.
bool ShtrihmReceiptSteps::position(ReceiptItem &item, bool refund, CrmResult *r)
{
    if (!item.preLine.isEmpty() && !m_crm.printLine(item.preLine))
        logged(r, 1205, QStringLiteral("Ошибка печати строки перед позицией %1: %2"));
    // The format query is passed as a function, so the register is asked for its format only if
    // the amount depends on it.
    const CrmCodes::PositionAmount amount = CrmCodes::positionAmount(item, [this] { return ffd12(); });
    m_api.setReal(P::Quantity, amount.quantity);
    m_api.setInt(P::Price, amount.priceKopecks);
    if (m_format == 4) {
        qDebug().noquote() << "Единицы измерения: " + CrmCodes::measurementUnitName(item.measurementUnit);
        m_api.setInt(P::MeasureUnit, item.measurementUnit);
    }
    m_api.setText(P::StringForPrinting, item.description);
    const int tax = tax1(item.vat);
    qDebug().noquote() << QStringLiteral("НДС: %1; %2").arg(item.vat).arg(tax);
    m_api.setInt(P::Tax1, tax);
    // A sign below 1 means that none was given, so nothing is sent for it.
    if (item.paymentTypeSign >= 1) {
        qDebug().noquote() << QStringLiteral("Добавляется признак способа расчета (%1)").arg(item.paymentTypeSign);
        m_api.setInt(P::PaymentTypeSign, item.paymentTypeSign);
    }
    if (item.paymentItemSign >= 1) {
        qDebug().noquote() << QStringLiteral("Добавляется признак предмета расчета (%1)").arg(item.paymentItemSign);
        m_api.setInt(P::PaymentItemSign, item.paymentItemSign);
    }
    if (m_crm.run(M::FNOperation) != 0)
        return fatal(r, 1226, QStringLiteral("Ошибка добавления позиции %1: %2"));

    // Only a marked item has this tag. With format 1.2 the full code is checked and sent; with the
    // others the tag itself is sent.
    if (!item.tag1162.isEmpty()) {
        qInfo().noquote() << "Маркированный товар: " << item.description << item.qrCode << item.markType
                          << QString::fromLatin1(item.markingCode) << QString::fromLatin1(item.markingCode.toHex())
                          << item.markGroup << item.markGtin << item.markSerial << item.markMrp
                          << QString::fromLatin1(item.tag1162.toHex());
        if (ffd12()) {
            MarkingCheckItem check;
            check.markingCode = item.markingCode;
            check.quantity = item.quantity / 1000;
            check.measurementUnit = item.measurementUnit;
            check.refund = refund;
            // The check runs inside the log statement, so the statement cannot be dropped as mere
            // logging. Its verdict is logged and does not stop the sale; a failure of
            // FNSendItemBarcode just below does.
            qDebug().noquote() << "Validation result: " << m_crm.validateMarkingCode(check, true, true);
            m_api.setBytes(P::BarCode, item.markingCode);
            if (const int result = m_crm.run(M::FNSendItemBarcode))
                return markingFatal(r, 1551, QStringLiteral("Ошибка маркировки товара %1!"), result);
            if (CrmCodes::carriesPermit(item, refund)) {
                qDebug().noquote() << "ReqID: " + item.reqId + "; ReqTimespamp: " + item.reqTimestamp;
                // An empty value means the item has no permit data, so the whole group is skipped
                // with a warning and the position stays registered.
                if (const QString value = CrmCodes::industryValue(item); !value.isEmpty()) {
                    qDebug().noquote() << "Будет передан тэг 1265: " + value + " в составе тэга 1260.";
                    // Tag 1260 is a container. It is begun with type 8, filled with four text tags
                    // of type 7, read back as one block of bytes, and sent for the position.
                    m_api.setInt(P::TagNumber, 1260);
                    m_api.setInt(P::TagType, 8);
                    if (const int result = m_crm.run(M::FNBeginSTLVTag))
                        return markingFatal(r, 1552, QStringLiteral("Ошибка формирования тэга 1260 %1!"), result);
                    const std::pair<int, QString> tags[] = {
                        {1262, QString::fromLatin1(CrmCodes::PermitAuthority)},
                        {1263, CrmCodes::permitActDate().toString(QStringLiteral("dd.MM.yyyy"))},
                        {1264, QString::fromLatin1(CrmCodes::PermitActNumber)},
                        {1265, value}};
                    // Type and number are set anew on each pass, since the container's own type
                    // and number are still in those properties when the loop begins.
                    for (const auto &[tag, text] : tags) {
                        m_api.setInt(P::TagType, 7);
                        m_api.setInt(P::TagNumber, tag);
                        m_api.setText(P::TagValueStr, text);
                        m_crm.run(M::FNAddTag);
                    }
                    m_crm.run(M::GetTagAsTLV);
                    const QByteArray tlv = m_api.getBytes(P::TLVData);
                    qDebug().noquote() << "Тэг 1260: " << tlv.toHex(' ');
                    // The block is handed back explicitly as the input of the send. A failed send
                    // is logged as a warning and does not cancel the receipt, unlike a failure to
                    // begin the container.
                    m_api.setBytes(P::TLVData, tlv);
                    if (m_crm.run(M::FNSendTagOperation) != 0)
                        qWarning().noquote() << QStringLiteral("Ошибка передачи тэга 1260 %1: %2")
                                                    .arg(m_api.getInt(P::ErrorCode))
                                                    .arg(m_api.getText(P::ErrorDescription));
                } else {
                    qWarning().noquote() << "Невозможно задать тэг 1265, нет данных в запросе!";
                }
            }
        } else {
            // The tag travels as hexadecimal text with BinaryConversion switched on: the bytes 44
            // 4D are passed as "444d".
            const QString hex = QString::fromLatin1(item.tag1162.toHex());
            qDebug().noquote() << "MarkTag to CRM: " + hex;
            m_api.setInt(P::TagNumber, 1162);
            m_api.setInt(P::TagType, 9);
            m_api.setInt(P::BinaryConversion, 1);
            m_api.setText(P::TagValueBin, hex);
            if (const int result = m_crm.run(M::FNSendTagOperation))
                return markingFatal(r, 1551, QStringLiteral("Ошибка маркировки товара %1!"), result);
        }
    }
    // A line that fails here cancels the receipt, while a failed line before the position is
    // recorded and passed over.
    if (!item.postLine.isEmpty() && !m_crm.printLine(item.postLine))
        return fatal(r, 1207, QStringLiteral("Ошибка печати строки после позиции %1: %2"));
    return true;
}

// Sends what belongs to the whole receipt and leaves the driver ready for the payments: the
// closing text is set and the payment sums are empty.
bool ShtrihmReceiptSteps::afterPositions(Receipt &receipt, CrmResult *r)
{
    if (!receipt.clientEmail.isEmpty() || !receipt.clientPhone.isEmpty()) {
        // The e-mail wins when both contacts are given; the phone is used when there is no e-mail.
        const QString contact = receipt.clientEmail.isEmpty() ? receipt.clientPhone : receipt.clientEmail;
        qDebug().noquote() << "Sending invoice to client contact: " + contact;
        m_api.setText(P::CustomerEmail, contact);
        if (m_crm.run(M::FNSendCustomerEmail) != 0)
            return fatal(r, 1203, QStringLiteral("Ошибка передачи контакта клиента для ОФД %1: %2"));
        // The request to skip paper is looked at only after a contact has been sent, so a receipt
        // without a contact is printed even when noPrint is set.
        if (receipt.noPrint) {
            qDebug().noquote() << "Don't print invoce";
            m_api.setInt(P::Password, m_crm.m_password);
            if (!m_crm.writeTable(17, 1, 7, 1)) {
                qDebug().noquote() << "Invoice printing cancelation failed.";
                logged(r, 1204, QStringLiteral("Ошибка отмены печати бумажного чка %1: %2"));
            }
        } else {
            qDebug().noquote() << "Print invoice";
        }
    } else {
        qDebug().noquote() << "No client contact";
    }

    if (!receipt.operatorInn.isEmpty()) {
        qDebug().noquote() << "Set cashier INN:" << receipt.operatorInn;
        m_api.setInt(P::TagNumber, 1203);
        m_api.setInt(P::TagType, 7);
        m_api.setText(P::TagValueStr, receipt.operatorInn);
        m_crm.run(M::FNSendTag);
    }

    // An empty line separates the positions from the additional text.
    if (!receipt.messages.isEmpty() || !receipt.trailer.isEmpty())
        m_crm.printLine(QStringLiteral(" "));
    for (const QString &message : receipt.messages) {
        qDebug().noquote() << "Print additional string:" << message;
        if (!m_crm.printLine(message))
            logged(r, 1208, QStringLiteral("Ошибка печати доп. строки (%3) %1: %2"), message);
    }

    // Position names went through this same property. A blank is written when there is no trailer,
    // so that the close does not find an earlier text there.
    m_api.setText(P::StringForPrinting, receipt.trailer.isEmpty() ? QStringLiteral(" ") : receipt.trailer);
    // The payments are sums 1 to 16 of the close; none left from before.
    for (int i = 1; i <= 16; ++i)
        m_api.setInt(ShtrihmProps::summ(i), 0);
    return true;
}

// Puts one payment into the sum with the number of its code; nothing reaches the register before
// the close. The amount is set and not added, so a second payment with the same code would replace
// the first. With card code 2, an amount of 15000 ends up in Summ2.
bool ShtrihmReceiptSteps::pay(int type, int code, int amount, PaymentForm form, CrmResult *r)
{
    const bool single = form == PaymentForm::Single;
    // The card's code is a setting; only sums 2 to 4 are cashless here.
    if (type == CrmCodes::PaymentCard && (code < 2 || code > 4)) {
        // A receipt with a single payment reports error 1209 together with the driver's result.
        // Otherwise error 1222 is reported, with a text that names the code and its permitted
        // range. Both ways cancel the document.
        if (single) {
            qWarning().noquote() << "Неизвестный способ оплаты. Код ККМ: " << code;
            return fatal(r, 1209, QStringLiteral("Неизвестный способ оплаты (%3) %1: %2"), QString::number(code));
        }
        r->error = 1222;
        r->description = QStringLiteral("Некорректно задан код оплаты безналичными (%1 из 2..4)").arg(code);
        logResult(*r);
        m_crm.cancelDocument();
        return false;
    }
    if (CrmCodes::isSinglePaymentType(type))
        qDebug().noquote() << CrmCodes::paymentLogText(type) + QStringLiteral(". Код ККМ: ") << code;
    else if (!single)
        qDebug().noquote() << CrmCodes::paymentLogText(type);
    m_api.setInt(ShtrihmProps::summ(code), amount);
    return true;
}

// Cancels the receipt for a payment type that has no code. It returns nothing, so the caller has
// to end the receipt itself.
void ShtrihmReceiptSteps::refusePayment(int type, PaymentForm form, CrmResult *r)
{
    qWarning().noquote() << "Неизвестный способ оплаты" << type;
    if (form == PaymentForm::Single)
        fatal(r, 1210, QStringLiteral("Неизвестный способ оплаты (%3) %1: %2"), QString::number(type));
    else
        fatal(r, 1220, QStringLiteral("Неизвестный тип оплаты (%3) %1: %2"), QString::number(type));
}

bool ShtrihmReceiptSteps::beforeClose(Receipt &receipt, CrmResult *)
{
    // The rounding discount is passed on only from 1 to 98; a value outside that range is ignored
    // and the receipt closes without it.
    if (receipt.truncDiscount >= 1 && receipt.truncDiscount <= 98) {
        qInfo().noquote() << "Применяю скидку для округления: " << receipt.truncDiscount;
        m_api.setInt(P::RoundingSumm, receipt.truncDiscount);
    }
    // One bit per system: code 1 is bit 0.
    if (const QString name = CrmCodes::taxSystemName(receipt.taxSystem); !name.isEmpty()) {
        qDebug().noquote() << QStringLiteral("СНО: ") + name;
        // Code 3, for example, gives 1 << 2, which is 4. The shift needs a code of at least 1, and
        // the name lookup above filters out the codes it does not know.
        m_api.setInt(P::TaxType, 1 << (receipt.taxSystem - 1));
    } else {
        qDebug().noquote() << "Применяется СНО по умолчанию.";
    }
    return true;
}

// Closes the receipt, then collects its number and fiscal sign. A reported error is not final: if
// closingCheck() finds the document closed, the receipt counts as done, because cancelling or
// repeating it would contradict what the register has recorded.
bool ShtrihmReceiptSteps::close(Receipt &, CrmResult *r)
{
    if (m_crm.run(M::FNCloseCheckEx) != 0) {
        // The close's own error says why; the status queries after it would
        // only say that they worked.
        const QString failed = m_crm.driverError(QStringLiteral("Ошибка закрытия чека %1: %2"));
        if (!m_crm.closingCheck()) {
            r->error = 1231;
            r->description = failed;
            logResult(*r);
            m_crm.cancelDocument();
            return false;
        }
    }
    m_crm.run(M::FNGetStatus);
    // With no document left open, the number from the status belongs to the receipt just closed.
    // No number is set before FNFindDocument, so the search relies on what the status call left.
    // If either query fails to help, the fields stay empty and the receipt is still successful.
    if (m_api.getInt(P::FNCurrentDocument) == 0) {
        r->doc_num_ccm = QString::number(m_api.getInt(P::DocumentNumber));
        if (m_crm.run(M::FNFindDocument) == 0)
            r->doc_fpd = m_api.getText(P::FiscalSignAsString);
    }
    // Clears whatever the recorded but non-fatal steps left in the result.
    r->error = 0;
    r->description = QStringLiteral("Продажа проведена успешно");
    return true;
}

CrmResult ShtrihmCRMClassic::sale(Receipt &receipt)
{
    // Fresh steps for each receipt, because they remember the register's format.
    ShtrihmReceiptSteps steps(*this);
    return ReceiptFlow::run(receipt, false, steps);
}

CrmResult ShtrihmCRMClassic::refund(Receipt &receipt)
{
    ShtrihmReceiptSteps steps(*this);
    return ReceiptFlow::run(receipt, true, steps);
}

// Has a marking code checked, logs the findings, then accepts or declines it as the caller asked.
// The return value is the server's checking status as bits; a failed check returns 0 and skips the
// accept or decline.
quint8 ShtrihmCRMClassic::validateMarkingCode(const MarkingCheckItem &item, bool accept, bool)
{
    qDebug().noquote() << "Validating marking code...";
    qDebug().noquote() << "Marking code: " + QString::fromLatin1(item.markingCode);
    qDebug().noquote() << "Refund: " << item.refund;
    qDebug().noquote() << "Measurement unit: " + CrmCodes::measurementUnitName(item.measurementUnit);
    qDebug().noquote() << "Quantity: " << item.quantity;
    qDebug().noquote() << "Fractional: " << item.fractional;
    qDebug().noquote() << "Fractional quantity: " + item.fractionalQuantity;
    qDebug().noquote() << "MC std string: " + QString::fromLatin1(item.markingCode);
    m_api->setInt(P::CheckItemMode, 0);
    m_api->setBytes(P::BarCode, item.markingCode);
    m_api->setReal(P::Quantity, double(item.quantity));
    m_api->setInt(P::Numerator, 0);
    m_api->setInt(P::Denominator, 1);
    m_api->setInt(P::DivisionalQuantity, 0);
    int status;
    // A fractional quantity selects the status for measured goods, and an empty one the status for
    // piece goods, each with a variant for refunds.
    if (!item.fractionalQuantity.isEmpty())
        status = item.refund ? MeasuredGoodsReturned : MeasuredGoodsSold;
    else
        status = item.refund ? PieceGoodsReturned : PieceGoodsSold;
    qDebug().noquote() << QStringLiteral("Status: %1 (%2)").arg(CrmCodes::plannedStatusName(status)).arg(status);
    m_api->setInt(P::ItemStatus, status);
    const int result = run(M::FNCheckItemBarcode2);
    qDebug().noquote() << QStringLiteral("Validation error: %1 (%2)").arg(m_api->getText(P::ResultCodeDescription)).arg(result);
    if (result != 0)
        return 0;

    // Bit 0 says whether the fiscal storage could check the code, and bit 1 whether the result was
    // positive. So 3 is checked and positive, 1 is checked and negative, and 0 is not checked.
    const qint64 local = m_api->getInt(P::CheckItemLocalResult);
    qDebug().noquote() << ((local & 1) ? "Код маркировки проверен фискальным накопителем с использованием ключа проверки КП"
                                       : "Код маркировки не может быть проверен фискальным накопителем с использованием ключа проверки КП");
    qDebug().noquote() << ((local & 2) ? "Результат проверки КП КМ фискальным накопителем с использованием ключа проверки КП положительный"
                                       : "Результат проверки КП КМ фискальным накопителем с использованием ключа проверки КП отрицательный (в случае, если значение нулевого бита равно «1») или код маркировки не может быть проверен фискальным накопителем с использованием ключа проверки КП (в случае, если значение нулевого бита равно «0»)");
    switch (m_api->getInt(P::CheckItemLocalError)) {
    case 0:
        qDebug().noquote() << "КМ проверен в ФН";
        break;
    case 1:
        qDebug().noquote() << "КМ данного типа не подлежит проверки в ФН";
        break;
    case 2:
        qDebug().noquote() << "ФН не содержит ключ проверки кода проверки этого КМ";
        break;
    case 3:
        qDebug().noquote() << "Проверка невозможна, так как отсутствуют идентификаторы применения GS1 91 и/или 92 или их формат неверный";
        break;
    case 4:
        qDebug().noquote() << "Проверка КМ в ФН невозможна по иной причине";
        break;
    default:
        qWarning().noquote() << "Неизвестная ошибка";
    }

    const qint64 serverError = m_api->getInt(P::KMServerErrorCode);
    const quint8 checking = quint8(m_api->getInt(P::KMServerCheckingStatus));
    qDebug().noquote() << "Online validation result: " << checking;
    if (serverError == 255) {
        qWarning().noquote() << "Таймаут проверки";
    } else if (serverError == 32) {
        static const char *const texts[] = {nullptr, "Неверный фискальный признак ответа", "Неверный формат реквизиов ответа",
                                            "Неверный номер запроса в ответе", "Неверный номер ФН",
                                            "Неверный CRC блока данных", nullptr, "Неверная длина ответа"};
        // The table has eight entries, so the bound comes first; statuses 0 and 6 have no text and
        // log nothing.
        if (checking < 8 && texts[checking])
            qWarning().noquote() << texts[checking];
    } else {
        // Logs one text for a set bit and another, as a warning, for a clear one. For status 15,
        // bits 0 to 3 are set and bit 4 is clear, so the last line is the warning about data
        // transfer mode.
        auto bit = [checking](int n, const char *set, const char *clear) {
            if (checking & (1 << n))
                qDebug().noquote() << set;
            else
                qWarning().noquote() << clear;
        };
        bit(0, "Код маркировки проверен", "Код маркировки не был проверен ФН и (или) ОИСМ");
        bit(1, "Результат проверки КП КМ положительный ", "Сведения о статусе товара от ОИСМ не получены");
        bit(2, "От ОИСМ получены сведения, что планируемый статус товара корректен", "Сведения о статусе товара от ОИСМ не получены");
        bit(3, "От ОИСМ получены сведения, что планируемый статус товара корректен",
            "От ОИСМ получены сведения, что планируемый статус товара некорректен или сведения о статусе товара от ОИСМ не получены");
        bit(4, "Результат проверки КП КМ сформирован ККТ, работающей в автономном режиме",
            "Результат проверки КП КМ и статуса товара сформирован ККТ, работающей в режиме передачи данных");
    }
    // Runs last, after the results have been read, because another method may change them. The
    // choice follows the argument and not the outcome of the check.
    run(accept ? M::FNAcceptMakringCode : M::FNDeclineMarkingCode);
    return checking;
}

// A check on its own, with no sale behind it, so the code is declined afterwards. The verdict goes
// into the JSON document and not into the error field; a check that could not run is judged as
// status 0.
CrmResult ShtrihmCRMClassic::checkMarkingCode(const MarkingCheckItem &item)
{
    CrmResult r;
    r.message = QStringLiteral("Проверка КМ через ОИСМ.");
    const CrmCodes::MarkingCheckVerdict verdict = CrmCodes::markingCheckVerdict(validateMarkingCode(item, false, true));
    r.document = QJsonDocument(QJsonObject{{QStringLiteral("success"), verdict.success},
                                           {QStringLiteral("message"), verdict.message}});
    return r;
}

// Prints the items in order and stops at the first failure; what was printed before stays on
// paper.
CrmResult ShtrihmCRMClassic::printNonFiscal(const NonFiscalItems &items)
{
    CrmResult r;
    r.message = QStringLiteral("Печать нефискального документа.");
    // Failure is the starting value, so the early returns need not set it. An empty list is
    // therefore answered with 500 and no description.
    r.error = 500;
    if (items.empty())
        return r;
    for (const auto &item : items) {
        if (item->type == NonFiscalItemType::Barcode) {
            m_api->setBytes(P::BarCode, static_cast<const AbstractCRM::Barcode &>(*item).data);
            m_api->setInt(P::BarcodeType, 3);
            m_api->setInt(P::BarcodeParameter1, 0);
            m_api->setInt(P::BarcodeParameter3, 5);
            m_api->setInt(P::BarcodeParameter5, 3);
            if (run(M::LoadAndPrint2DBarcode) != 0) {
                r.description = driverError(QStringLiteral("Ошибка печати QR кода %1: %2"));
                logResult(r);
                return r;
            }
        } else {
            // Whatever is not a barcode is cast to text without a check, so a new item type needs
            // a branch of its own.
            for (const QString &line : static_cast<const Text &>(*item).lines) {
                if (!printLine(line)) {
                    r.description = driverError(QStringLiteral("Ошибка печати строки %1: %2"));
                    logResult(r);
                    return r;
                }
            }
        }
    }
    // Success is 200 here, whereas the slips below leave the error field untouched.
    r.error = 200;
    return r;
}

// Prints the lines, a QR code of the address, then the address and the signature as text, and the
// cliche last. The first failed step ends the slip.
CrmResult ShtrihmCRMClassic::egaisSlip(const QStringList &lines, const QString &url, const QString &sign, int *)
{
    CrmResult r;
    r.message = QStringLiteral("Печать слип-чека ЕГАИС");
    // Fills the shared result and returns a copy of it, so a failure inside a nested helper can
    // also be seen in the shared result.
    auto fail = [&](const QString &description) {
        r.error = 500;
        r.description = description;
        logResult(r);
        return r;
    };
    for (int i = 0; i < lines.size(); ++i)
        if (!printLine(lines.at(i)))
            return fail(driverError(QStringLiteral("Ошибка печати строки (%3) %1: %2"), QString::number(i)));
    if (!lines.isEmpty() && !printLine(QStringLiteral(" ")))
        return fail(driverError(QStringLiteral("Ошибка %1: %2")));
    m_api->setBytes(P::BarCode, url.toUtf8());
    m_api->setInt(P::BarcodeType, 3);
    m_api->setInt(P::BarcodeParameter1, 0);
    m_api->setInt(P::BarcodeParameter3, 5);
    m_api->setInt(P::BarcodeParameter5, 3);
    if (run(M::LoadAndPrint2DBarcode) != 0)
        return fail(driverError(QStringLiteral("Ошибка печати QR кода %1: %2")));
    // Prints a blank line and then the text in pieces of 32 characters: 70 characters give pieces
    // of 32, 32 and 6. An empty text prints just the blank line.
    auto pieces = [&](const QString &text, const char *logLine, const QString &format) {
        if (!printLine(QStringLiteral(" ")))
            return fail(driverError(QStringLiteral("Ошибка %1: %2")));
        for (int i = 0; i < text.size(); i += 32) {
            const QString piece = text.mid(i, 32);
            qDebug().noquote() << logLine << text.mid(i) << "( size =" << piece.size() << ")";
            if (!printLine(piece))
                return fail(driverError(format));
        }
        return r;
    };
    // The helper returns the shared result, so success is recognised by an error that is still 0.
    if (pieces(url, "Печать url:", QStringLiteral("Ошибка печати url %1: %2")).error != 0)
        return r;
    if (pieces(sign, "Печать sign:", QStringLiteral("Ошибка печати подписи %1: %2")).error != 0)
        return r;
    if (run(M::PrintCliche) != 0)
        return fail(driverError(QStringLiteral("Ошибка печати клише %1: %2")));
    return r;
}

// Prints the terminal's own lines when it supplied them, otherwise builds a slip from the separate
// fields. Both ways end with the trailer and the cliche.
CrmResult ShtrihmCRMClassic::paycardSlip(const PaycardSlipData &slip)
{
    CrmResult r;
    r.message = QStringLiteral("Печать слип-чека платежного терминала");
    auto fail = [&](const QString &format) {
        r.error = 500;
        r.description = driverError(format);
        logResult(r);
        return r;
    };
    if (!slip.lines.isEmpty()) {
        for (const QString &line : slip.lines)
            if (!printLine(line))
                return fail(QStringLiteral("Ошибка печати строк слип-чека %1: %2"));
    } else {
        // The number beside each line identifies it in an error message and is not a position on
        // paper. Absent fields leave gaps in the numbering, and the additional lines share 16.
        QList<std::pair<int, QString>> layout;
        const QString amount = QString::number(slip.amount / 100.0, 'f', 2) + QStringLiteral(" RUB");
        // The amount's width grows by half its length, which keeps its middle near column 18. An
        // amount of 12345 becomes "123.45 RUB", 10 characters, padded to 10 / 2 + 18 = 23.
        layout << std::pair{1, QStringLiteral(" ")} << std::pair{2, rightJustified(QStringLiteral("Оплата покупки"), 23)}
               << std::pair{3, rightJustified(amount, int(amount.size()) / 2 + 18)} << std::pair{4, QString()}
               << std::pair{5, rightJustified(QStringLiteral("ОДОБРЕНО"), 20)};
        // Label and padded value together make 32 columns, here 10 + 22. The padding does not cut,
        // so a longer value makes a longer line.
        if (!slip.terminal.isEmpty())
            layout << std::pair{6, QStringLiteral("Терминал: ") + rightJustified(slip.terminal, 22)};
        if (!slip.pan.isEmpty())
            layout << std::pair{7, QStringLiteral("Карта: ") + rightJustified(slip.pan, 25)};
        if (!slip.cardHolder.isEmpty())
            layout << std::pair{8, rightJustified(slip.cardHolder, 32)};
        // The time is the moment of printing. The parts add up to 7 + 10 + 1 + 14 = 32 columns
        // when the number fits into 10.
        if (!slip.chequeNumber.isEmpty())
            layout << std::pair{9, QStringLiteral("Чек N: ") + slip.chequeNumber.leftJustified(10, QLatin1Char(' ')) + QLatin1Char(' ')
                                       + QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yy HH:mm"))};
        layout << std::pair{10, QStringLiteral("Комиссия эквайрера: ") + rightJustified(QStringLiteral("0 RUB"), 12)}
               << std::pair{11, QString()} << std::pair{12, QString()}
               << std::pair{13, rightJustified(QStringLiteral("______________________"), 27)}
               << std::pair{14, rightJustified(QStringLiteral("подпись клиента"), 23)} << std::pair{15, QString()};
        if (!slip.additional.isEmpty()) {
            for (const QString &line : slip.additional)
                layout << std::pair{16, line};
            layout << std::pair{17, QString()};
        }
        if (!slip.rrn.isEmpty())
            layout << std::pair{18, QStringLiteral("Номер ссылки: ") + rightJustified(slip.rrn, 18)};
        if (!slip.authCode.isEmpty())
            layout << std::pair{19, QStringLiteral("Код авторизации: ") + rightJustified(slip.authCode, 15)};
        layout << std::pair{20, QString()};
        for (const auto &[number, line] : layout)
            if (!printLine(line))
                return fail(QStringLiteral("Ошибка ") + QString::number(number) + QStringLiteral(" %1: %2"));
    }
    // Steps 21 and 22 continue the numbering of the built lines.
    if (run(M::PrintTrailer) != 0) {
        // The driver's error is recorded before the cancel replaces it.
        fail(QStringLiteral("Ошибка 21 %1: %2"));
        cancelDocument();
        return r;
    }
    if (run(M::PrintCliche) != 0)
        return fail(QStringLiteral("Ошибка 22 %1: %2"));
    return r;
}
