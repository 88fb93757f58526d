/*
 * Turns JSON requests for sales, refunds, corrections, card slips and non-fiscal printing into the
 * records the register driver takes, and answers each with a CrmResult. A request is checked for
 * its shape first, then for its amounts where it has any, and a bad one is answered through
 * refused() without printing. Sales and refunds share buildReceipt() and take a document number
 * from the database, given back if the register fails to print. A sale can also be checked against
 * the stock, which goes down only after printing. The marking check request is only parsed here.
 */
#include "receiptrequests.h"

#include "abstractcrm.h"
#include "settings/settings.h"
#include "crmcodes.h"
#include "http/logbody.h"
#include "store/generatereferencesid.h"
#include "store/goodstable.h"
#include "store/threaddb.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>

namespace {
// Builds the refusal from scratch, so a caller that assigns it over its own result keeps only what
// it passes in, such as the message. The body is logged only when given; the entry points pass it
// for malformed requests.
CrmResult refused(int error, const QString &message, const QString &description, const QByteArray &body = {})
{
    CrmResult r;
    r.error = error;
    r.message = message;
    r.description = description;
    qWarning().noquote() << r.toLogString();
    if (!body.isEmpty())
        qWarning().noquote() << bodyForLog(body, 4000);
    return r;
}

// Integer value of a JSON number (fractions cut); 0 for anything else.
int intOf(const QJsonValue &v)
{
    // 2.9 gives 2 and -2.9 gives -2. The string "5" gives 0, the same as a missing member, so a
    // caller cannot tell these apart from a real 0.
    return v.isDouble() ? int(v.toDouble()) : 0;
}

QString withDocNum(QString text, const QString &docNum)
{
    // text is passed by value, so the replacement changes a copy and the caller's string stays as
    // it was.
    return text.replace(QStringLiteral("{doc_num}"), docNum);
}

// Refuses nothing: intOf() and toString() turn a member of the wrong type into 0 or an empty
// string. The checks on quantity and unit_price belong to buildReceipt() and have to come before
// this call.
ReceiptItem parseItem(const QJsonObject &o, const QString &docNum)
{
    ReceiptItem item;
    item.description = withDocNum(o.value(QStringLiteral("description")).toString(), docNum);
    item.preLine = withDocNum(o.value(QStringLiteral("pre_line")).toString(), docNum);
    item.postLine = withDocNum(o.value(QStringLiteral("post_line")).toString(), docNum);
    item.unitName = o.value(QStringLiteral("unit_name")).toString();
    item.vatInfo = intOf(o.value(QStringLiteral("vat_info")));
    item.paymentTypeSign = intOf(o.value(QStringLiteral("payment_type_sign")));
    item.paymentItemSign = intOf(o.value(QStringLiteral("payment_item_sign")));
    item.markType = QString::fromLatin1(CrmCodes::MarkTypeGs1);
    item.markGroup = o.value(QStringLiteral("good_mark_group")).toString();
    // The code arrives as an array of byte values. The cast to qint8 takes signed and unsigned
    // notation alike: 232 and -24 both become the byte 0xE8.
    if (o.value(QStringLiteral("marking_code")).isArray()) {
        for (const QJsonValue &b : o.value(QStringLiteral("marking_code")).toArray())
            item.markingCode.append(char(qint8(intOf(b))));
    }
    item.markGtin = o.value(QStringLiteral("good_mark_gtin")).toString();
    item.markSerial = o.value(QStringLiteral("good_mark_serial")).toString();
    item.markMrp = o.value(QStringLiteral("good_mark_mrp")).toString();
    item.measurementUnit = CrmCodes::measurementUnitOf(o.value(QStringLiteral("measurement_unit")));
    if (o.value(QStringLiteral("fractional_quantity")).isString())
        item.fractionalQuantity = o.value(QStringLiteral("fractional_quantity")).toString();
    item.reqId = o.value(QStringLiteral("reqId")).toString();
    item.reqTimestamp = o.value(QStringLiteral("reqTimestamp")).toString();
    const QJsonArray qr = o.value(QStringLiteral("qrcodes")).toArray();
    // Only the first code goes into the item; the rest appear just in the debug output.
    if (!qr.isEmpty()) {
        qDebug().noquote() << "QRCodes: " << qr.toVariantList();
        item.qrCode = qr.first().toString();
    }
    const QJsonValue quantity = o.value(QStringLiteral("quantity"));
    const QJsonValue price = o.value(QStringLiteral("unit_price"));
    // An explicit JSON null in either member leaves both fields at their defaults. An absent
    // member is Undefined, for which isNull() is false, so it goes through intOf() and gives 0.
    if (!quantity.isNull() && !price.isNull()) {
        item.quantity = intOf(quantity);
        item.unitPrice = intOf(price);
    }
    const QJsonValue vat = o.value(QStringLiteral("vat"));
    // An explicit null gives -1 and bypasses normalizeVat(); an absent vat is not null, so it is
    // normalized as 0.
    item.vat = vat.isNull() ? -1 : CrmCodes::normalizeVat(intOf(vat));
    qDebug().noquote() << "Supported VAT's: " << "-1, 0, 5, 105, 7, 107, 10, 110, 18, 118, 20, 120";
    CrmCodes::buildTag1162(&item);
    return item;
}
} // namespace

// Converts through registerNumber() and, when that declines, replaces *error with a 400 that names
// the member and shows the value. On false the caller has to stop and not use *out.
bool ReceiptRequests::amountOf(const QJsonValue &value, const char *member, const QString &message, int *out,
                               CrmResult *error)
{
    if (CrmCodes::registerNumber(value, out))
        return true;
    // QJsonDocument takes an object or an array at the top, so the value is wrapped to be printed
    // and the brackets are cut off again: [1.5] becomes 1.5. The answer shows at most 64
    // characters of it, which keeps a long string or a nested object from filling the message.
    const QString shown =
        QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    *error = refused(400, message,
                     QStringLiteral("Недопустимое значение %1: %2 (от 0 до %3)")
                         .arg(QLatin1String(member), shown.left(64))
                         .arg(CrmCodes::MaxRegisterNumber));
    return false;
}

// crm must be non-null and stay alive while requests are served: the methods call it without a
// check.
ReceiptRequests::ReceiptRequests(AbstractCRM *crm, SharedDatabases databases, const QMap<QString, QString> &operators)
    : m_crm(crm)
    , m_databases(std::move(databases))
    , m_operators(operators)
{
}

// An absent, empty or non-string tax_system gives code 0. The name 'ausn' is resolved from the
// register instead of the name table: the one system registered there is used. *error must come in
// with its message set, since a refusal carries that message over.
bool ReceiptRequests::taxSystem(const QJsonObject &body, int *code, CrmResult *error)
{
    const QString name = body.value(QStringLiteral("tax_system")).toString();
    qDebug().noquote() << "Recieved tax system " << name;
    if (name.isEmpty()) {
        *code = 0;
    } else if (name == QLatin1String("ausn")) {
        const QList<int> registered = m_crm->registeredTaxSystems();
        // size() is tested first, so first() is not called on an empty list. Two registered
        // systems are refused even if one of them is TaxUsn, because nothing in the request says
        // which to take.
        if (registered.size() != 1 || (registered.first() != CrmCodes::TaxUsn && registered.first() != CrmCodes::TaxUsnDr)) {
            *error = refused(400, error->message, QStringLiteral("Некорректная СНО!"));
            return false;
        }
        *code = registered.first();
    } else {
        *code = CrmCodes::taxSystemFromName(name);
        // A negative value marks an unknown name. It stays in *code after the refusal, so the
        // caller has to drop the receipt.
        if (*code < 0) {
            *error = refused(400, error->message,
                             QStringLiteral("Передана неизвестная СНО (должна быть одна из: 'osn', 'usn', 'usn_dr', "
                                            "'envd', 'eshd', 'psn')"));
            return false;
        }
    }
    qDebug().noquote() << "Tax system set to " << *code;
    return true;
}

// Fills a receipt for both sale and refund. Pass a fresh one, because payments, messages and items
// are appended. *error works both ways: its message is the headline for a refusal, and the refusal
// then replaces the whole result. On false the receipt and the stock map may be half filled and
// must not be used. stock may be null; otherwise it collects the quantity sold per good_id.
bool ReceiptRequests::buildReceipt(const QJsonObject &body, const QString &docNum, bool isRefund, Receipt *receipt,
                                   QMap<int, int> *stock, CrmResult *error)
{
    // Amounts and quantities the register cannot take are refused before it
    // is touched.
    auto number = [&](const QJsonValue &value, const char *what, int *out) {
        return amountOf(value, what, error->message, out, error);
    };
    if (!number(body.value(QStringLiteral("payment")), "payment", &receipt->payment))
        return false;
    // Entries that are not objects are skipped, not refused. If no entry is left, the list stays
    // empty and ReceiptFlow::run() takes the single payment form from type and payment.
    for (const QJsonValue &p : body.value(QStringLiteral("payments")).toArray()) {
        if (!p.isObject())
            continue;
        int summ = 0;
        if (!number(p.toObject().value(QStringLiteral("summ")), "payments.summ", &summ))
            return false;
        const ReceiptPayment payment{intOf(p.toObject().value(QStringLiteral("type"))), summ};
        qDebug().noquote() << QStringLiteral("Sale payment: %1, %2").arg(payment.type).arg(payment.summ);
        receipt->payments.append(payment);
    }
    receipt->paymentType = intOf(body.value(QStringLiteral("type")));
    const QJsonObject additional = body.value(QStringLiteral("additional")).toObject();
    receipt->header = additional.value(QStringLiteral("header")).toString();
    receipt->trailer = additional.value(QStringLiteral("trailer")).toString();
    // A refund neither reads nor checks these two members, so a bad prepayment there refuses
    // nothing and both fields keep their defaults.
    if (!isRefund
        && (!number(body.value(QStringLiteral("prepayment")), "prepayment", &receipt->prepayment)
            || !number(body.value(QStringLiteral("postpayment")), "postpayment", &receipt->postpayment)))
        return false;
    if (!number(body.value(QStringLiteral("trunc_discount")), "trunc_discount", &receipt->truncDiscount))
        return false;
    const QJsonObject client = body.value(QStringLiteral("client")).toObject();
    receipt->clientEmail = client.value(QStringLiteral("email")).toString();
    receipt->clientPhone = client.value(QStringLiteral("phone")).toString();
    const QJsonObject partner = body.value(QStringLiteral("check")).toObject().value(QStringLiteral("partner")).toObject();
    // The two kinds take the buyer by different rules: a refund only when legal_type_id is 1, a
    // sale whenever inn is a non-empty string, whatever the legal type.
    if (isRefund) {
        if (intOf(partner.value(QStringLiteral("legal_type_id"))) == 1) {
            receipt->clientName = partner.value(QStringLiteral("name")).toString();
            receipt->clientInn = partner.value(QStringLiteral("inn")).toString();
        }
    } else if (!partner.value(QStringLiteral("inn")).toString().isEmpty()) {
        receipt->clientInn = partner.value(QStringLiteral("inn")).toString();
        receipt->clientName = partner.value(QStringLiteral("name")).toString();
    }
    const QJsonValue printInvoice = body.value(QStringLiteral("print_invoice"));
    // The flag is turned round: print_invoice false gives noPrint 1, true gives 0. A missing or
    // non-boolean value also gives 0, so the receipt prints unless told otherwise.
    receipt->noPrint = printInvoice.isBool() ? (printInvoice.toBool() ? 0 : 1) : 0;
    receipt->operatorEmail = body.value(QStringLiteral("operator_email")).toString();
    receipt->operatorName = body.value(QStringLiteral("operator_name")).toString();
    receipt->operatorInn = body.value(QStringLiteral("operator_inn")).toString();
    // An unknown operator only leaves a warning in the log; the receipt goes on with the name and
    // inn the request gave.
    if (receipt->operatorEmail.isEmpty() || !m_operators.contains(receipt->operatorEmail))
        qWarning().noquote() << "Оператор" << receipt->operatorEmail << "не найден";
    for (const QJsonValue &m : body.value(QStringLiteral("messages")).toArray())
        receipt->messages.append(withDocNum(m.toString(), docNum));
    if (!taxSystem(body, &receipt->taxSystem, error))
        return false;
    for (const QJsonValue &v : body.value(QStringLiteral("items")).toArray()) {
        // Refused, unlike a bad payment entry: sale() pairs receipt.items.at(i) with the i-th JSON
        // item. Skipping an entry would shift the descriptions and could run past the end of the
        // list.
        if (!v.isObject()) {
            *error = refused(400, error->message, QStringLiteral("Позиция чека должна быть объектом"));
            return false;
        }
        // The converted value is thrown away. These calls are made for their refusal alone, and
        // parseItem() reads both members again.
        int checked = 0;
        if (!number(v.toObject().value(QStringLiteral("quantity")), "quantity", &checked)
            || !number(v.toObject().value(QStringLiteral("unit_price")), "unit_price", &checked))
            return false;
        const ReceiptItem item = parseItem(v.toObject(), docNum);
        receipt->items.append(item);
        // Every line of a good counts: two lines of 2 and 1 units sell 3.
        if (stock)
            (*stock)[intOf(v.toObject().value(QStringLiteral("good_id")))] += item.quantity;
    }
    return true;
}

// Compares the stored stock with the quantity the caller asks for, which has to be the total for
// the good and not one line's. unit_multiply comes from the request's item here, while
// lowerStock() takes it from the stored good.
bool ReceiptRequests::stockAllows(const QJsonObject &item, int goodId, int quantity, const QString &description,
                                  CrmResult *error)
{
    Good good;
    // Stays None when the set has no goods database, and the sale then passes just as it does for
    // an unknown good.
    ThreadDb::Found found = ThreadDb::Found::None;
    m_databases->with([&](const DatabaseSet &set) {
        if (set.goods)
            found = GoodsTable(set.goods).byId(goodId, QStringLiteral("avial_check_query"), &good);
    });
    if (found != ThreadDb::Found::Row)
        return true; // an unknown good is not refused
    const QJsonValue multiplyValue = item.value(QStringLiteral("unit_multiply"));
    const double multiply = multiplyValue.isDouble() ? multiplyValue.toDouble() : 1.0;
    const qint64 avial = good.avial;
    qDebug().noquote() << "request avial: " << quantity << "db avial: " << avial << "unit_multiply: " << multiply;
    // Both sides are in thousandths of a unit. A stock of 5000 with multiplier 1 refuses 6000 but
    // allows exactly 5000; with multiplier 10 it counts as 50000 and 6000 passes. A non-zero
    // ignoreGoodCount turns the check off for the good.
    if (good.ignoreGoodCount == 0 && double(avial) * multiply < double(quantity)) {
        *error = refused(500, error->message,
                         QStringLiteral("Ошибка регистрации позиции: Продажи в минус запрещены (%1)").arg(description));
        return false;
    }
    return true;
}

void ReceiptRequests::lowerStock(const QMap<int, int> &stock)
{
    // The stock of a printed receipt goes down unless the agent is closing.
    m_databases->with([&](const DatabaseSet &set) {
        if (set.goods)
            lowerStock(set.goods, stock);
    });
}

// Each good keeps its stock twice, as avial inside its JSON text in whole units and as a separate
// avial value in thousandths, and setStock() gets both so that they move together. A good that
// cannot be read or written is logged and the loop goes on, so one failure does not hold back the
// others. Nothing stops the stock from going below zero.
void ReceiptRequests::lowerStock(ThreadDb *goods, const QMap<int, int> &stock)
{
    for (auto it = stock.cbegin(); it != stock.cend(); ++it) { // ascending good_id
        const int goodId = it.key();
        const int quantity = it.value();
        GoodsTable table(goods);
        Good stored;
        QString error;
        if (table.byId(goodId, QStringLiteral("avial_upd_query"), &stored, &error) != ThreadDb::Found::Row) {
            qDebug().noquote() << "Ошибка поиска товара (для обновления количества)" << error;
            continue;
        }
        QJsonObject good = stored.object();
        // A quantity of 3000 is 3 sold units. With multiplier 10 the JSON avial falls by 0.3, say
        // from 5 to 4.7, and the separate value by 300, from 5000 to 4700.
        const double q = double(quantity) / 1000.0;
        const QJsonValue multiplyValue = good.value(QStringLiteral("unit_multiply"));
        // A missing, non-numeric or zero multiplier counts as 1, which also keeps the divisions
        // below from dividing by zero.
        const double m = multiplyValue.isDouble() && multiplyValue.toDouble() != 0 ? multiplyValue.toDouble() : 1.0;
        qDebug().noquote() << "Unit multiplier = " << m;
        good.insert(QStringLiteral("avial"), good.value(QStringLiteral("avial")).toDouble() - q / m);
        // Worked out from the stored value and not from the JSON one, with the fraction cut: 5000
        // less 1000 / 3 is 4666.67 and is stored as 4666.
        const qint64 avial = qint64(double(stored.avial) - double(quantity) / m);
        qDebug().noquote() << "Update avial: " << good.value(QStringLiteral("avial")).toDouble() << avial;
        if (table.setStock(goodId, QString::fromUtf8(QJsonDocument(good).toJson(QJsonDocument::Compact)), avial,
                           QStringLiteral("avial_upd_query"), &error))
            qDebug().noquote() << "Обновлено количество товара: " << goodId << "(" << avial << ")";
        else
            qDebug().noquote() << "Ошибка обновления количества товаров" << error;
    }
}

namespace {
// Checks only the outer shape that sale and refund share. type must be a number even when a
// payments list is given. The contents of the lists, and members such as client, check and
// tax_system, are left to buildReceipt().
bool validReceiptBody(const QJsonDocument &doc)
{
    if (!doc.isObject())
        return false;
    const QJsonObject b = doc.object();
    return (b.value(QStringLiteral("payment")).isDouble() || b.value(QStringLiteral("payments")).isArray())
           && b.value(QStringLiteral("type")).isDouble() && b.value(QStringLiteral("additional")).isObject()
           && b.value(QStringLiteral("items")).isArray() && b.value(QStringLiteral("messages")).isArray();
}
} // namespace

CrmResult ReceiptRequests::sale(const QByteArray &raw)
{
    CrmResult result;
    result.message = QStringLiteral("Ошибка печати чека продажи");
    result.description = QString();
    qDebug().noquote() << "Sale data (JSON): " << bodyForLog(raw, 8000);
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    // This check and the next return directly because no number has been taken yet. Once one is
    // reserved, a failing return has to go through giveBack().
    if (!validReceiptBody(doc))
        return refused(400, result.message,
                       QStringLiteral("Ошибка обработки запроса продажи: неправильно сформирован запрос."), raw);
    const QJsonObject body = doc.object();
    if (body.value(QStringLiteral("items")).toArray().isEmpty())
        return refused(400, result.message, QStringLiteral("В запросе продажи нет торговых позиций"));

    const QJsonObject check = body.value(QStringLiteral("check")).toObject();
    const bool carryOut = check.value(QStringLiteral("is_carry_out")).toBool();
    // Either flag, carryOut or repeat, turns off both the stock check before printing and the
    // lowering of the stock after it.
    const bool repeat = !carryOut && intOf(check.value(QStringLiteral("current_state"))) == 15;
    // Only a string counts as a given number; a doc_num sent as a JSON number reads as empty, and
    // a new one is taken.
    const QString givenDocNum = check.value(QStringLiteral("doc_num")).toString();
    // A receipt without a number of its own takes the next one now, before
    // it prints: an offline sale made while the register prints then gets
    // the number after it, never the same one. If the receipt does not
    // print, the number is given back unless a later document has taken
    // the one after it.
    int reserved = 0;
    if (givenDocNum.isEmpty()) {
        m_databases->with([&](const DatabaseSet &set) { reserved = GenerateReferencesId::generateId(set.sys); });
        if (reserved <= 0)
            return refused(500, result.message, QStringLiteral("Не удалось получить номер документа."));
    }
    const QString docNum = givenDocNum.isEmpty() ? QString::number(reserved) : givenDocNum;
    qDebug().noquote() << "Sale doc_num: " << docNum;
    result.doc_num = docNum;
    // Hands its argument back so that it fits in a return statement. When the request brought its
    // own number, reserved is still 0 and nothing is released.
    auto giveBack = [&](const CrmResult &r) {
        if (reserved > 0)
            m_databases->with([&](const DatabaseSet &set) { GenerateReferencesId::releaseId(reserved, set.sys); });
        return r;
    };

    Receipt receipt;
    QMap<int, int> stock;
    if (!buildReceipt(body, docNum, false, &receipt, &stock, &result))
        return giveBack(result);
    const Settings *settings = Settings::global();
    // Comes after buildReceipt(), which sums the stock map, and before the register is called, so
    // a refusal leaves nothing printed. Without a settings object the check is skipped.
    if (settings && settings->pos()->disableNegativeSales() && !carryOut && !repeat) {
        const QJsonArray items = body.value(QStringLiteral("items")).toArray();
        for (int i = 0; i < items.size(); ++i) {
            const int goodId = intOf(items.at(i).toObject().value(QStringLiteral("good_id")));
            // The whole quantity of the good on this receipt, over all its lines.
            if (!stockAllows(items.at(i).toObject(), goodId, stock.value(goodId), receipt.items.at(i).description, &result))
                return giveBack(result);
        }
    }

    CrmResult printed = m_crm->sale(receipt);
    // The driver's result takes the place of the local one, so the number is put in again, for a
    // failed print too.
    printed.doc_num = docNum;
    if (printed.error != 0)
        return giveBack(printed);
    qDebug().noquote() << (givenDocNum.isEmpty() ? "Increment sale doc_num" : "Do not increment sale doc_num");
    // Reached only after a successful print, so a failed receipt leaves the stock alone.
    if (!carryOut && !repeat)
        lowerStock(stock);
    return printed;
}

CrmResult ReceiptRequests::refund(const QByteArray &raw)
{
    // The return number is taken before anything else: every refund request
    // uses one, also one that is then refused. A refund the register fails
    // to print gives it back (unless a later one took the next number).
    int reserved = 0;
    m_databases->with([&](const DatabaseSet &set) { reserved = GenerateReferencesId::generateReturnId(set.sys); });
    const QString docNum = QString::number(reserved);
    CrmResult result;
    result.message = QStringLiteral("Ошибка печати чека возврата");
    qDebug().noquote() << "Refund data (JSON): " << bodyForLog(raw, 8000);
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    if (!validReceiptBody(doc))
        return refused(400, result.message, QStringLiteral("Неправильно сформирован запрос"), raw);
    if (doc.object().value(QStringLiteral("items")).toArray().isEmpty())
        return refused(400, result.message, QStringLiteral("В запросе нет позиций."));
    Receipt receipt;
    // No stock map is passed: a refund does not change the stock here.
    if (!buildReceipt(doc.object(), docNum, true, &receipt, nullptr, &result))
        return result;
    const CrmResult printed = m_crm->refund(receipt);
    // The test on reserved skips the release when no number was obtained.
    if (printed.error != 0 && reserved > 0)
        m_databases->with([&](const DatabaseSet &set) { GenerateReferencesId::releaseReturnId(reserved, set.sys); });
    return printed;
}

CrmResult ReceiptRequests::correction(const QByteArray &raw)
{
    const QString message = QStringLiteral("Ошибка печати чека коррекции");
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("summ")).isDouble())
        return refused(400, message, QStringLiteral("Неправильно составлен запрос."), raw);
    const QJsonObject b = doc.object();
    CorrectionData data;
    data.type = intOf(b.value(QStringLiteral("type")));
    data.initiatedBy = intOf(b.value(QStringLiteral("initiated_by")));
    int summ = 0;
    CrmResult refusal;
    // Pairs each member with the variable it fills, so one loop can check them in this order and
    // the refusal names the first bad one. summ goes to a local: it is checked like the others,
    // but CorrectionData receives only the separate amounts.
    const std::pair<const char *, int *> amounts[] = {
        {"summ", &summ},
        {"summ_cash", &data.summCash},
        {"summ_cashless", &data.summCashless},
        {"summ_tax_18", &data.summTax18},
        {"summ_tax_10", &data.summTax10},
        {"summ_tax_118", &data.summTax118},
        {"summ_tax_110", &data.summTax110},
        {"summ_tax_0", &data.summTax0},
        {"summ_tax_none", &data.summTaxNone},
    };
    for (const auto &[member, out] : amounts) {
        if (!amountOf(b.value(QLatin1String(member)), member, message, out, &refusal))
            return refusal;
    }
    data.description = b.value(QStringLiteral("description")).toString();
    data.reasonDoc = b.value(QStringLiteral("reason_doc")).toString();
    // The day comes first, so 05-03 is 5 March. An absent or differently written date becomes an
    // invalid QDate, not a refusal.
    data.reasonDocDate = QDate::fromString(b.value(QStringLiteral("reason_doc_date")).toString(), QStringLiteral("dd-MM-yyyy"));
    data.operatorPassword = b.value(QStringLiteral("operator_password")).toString();
    return m_crm->correction(data);
}

CrmResult ReceiptRequests::paycard(const QByteArray &raw)
{
    const QString message = QStringLiteral("Ошибка печати слип-чека терминала оплаты");
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("amount")).isDouble())
        return refused(400, message, QStringLiteral("Неправильно составлен запрос."), raw);
    const QJsonObject b = doc.object();
    // A member that is not an array gives an empty list. An element that is not a string becomes
    // an empty line, so the number of lines stays the same.
    auto strings = [&b](const char *key) {
        QStringList out;
        for (const QJsonValue &v : b.value(QLatin1String(key)).toArray())
            out << v.toString();
        return out;
    };
    PaycardSlipData slip;
    CrmResult refusal;
    if (!amountOf(b.value(QStringLiteral("amount")), "amount", message, &slip.amount, &refusal))
        return refusal;
    slip.authCode = b.value(QStringLiteral("auth_code")).toString();
    slip.rrn = b.value(QStringLiteral("rrn")).toString();
    slip.terminal = b.value(QStringLiteral("terminal")).toString();
    slip.pan = b.value(QStringLiteral("pan")).toString();
    slip.cardHolder = b.value(QStringLiteral("card_holder")).toString();
    slip.chequeNumber = b.value(QStringLiteral("cheque_number")).toString();
    slip.additional = strings("additional");
    slip.lines = strings("lines");
    return m_crm->paycardSlip(slip);
}

// Keeps the order of the request, since the elements are printed as one list. An element of
// unknown type is logged and left out while the rest still prints; if none is known, the driver
// gets an empty list.
CrmResult ReceiptRequests::nonFiscal(const QByteArray &raw)
{
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("nonfiscal")).isArray())
        return refused(400, QStringLiteral("Ошибка печати нефискального документа."),
                       QStringLiteral("Неправильно составлен запрос."), raw);
    AbstractCRM::NonFiscalItems items;
    for (const QJsonValue &v : doc.object().value(QStringLiteral("nonfiscal")).toArray()) {
        const QJsonObject o = v.toObject();
        const QString type = o.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("text")) {
            auto text = QSharedPointer<AbstractCRM::Text>::create();
            for (const QJsonValue &line : o.value(QStringLiteral("data")).toArray())
                text->lines << line.toString();
            items.push_back(text);
        } else if (type == QLatin1String("barcode")) {
            const QString kind = o.value(QStringLiteral("barcodeType")).toString();
            if (kind != QLatin1String("QR")) {
                qWarning().noquote() << "Неизвестный тип штрихкода: " + kind;
                continue;
            }
            auto barcode = QSharedPointer<AbstractCRM::Barcode>::create();
            // The data is an array of byte values, not text: 81 and 82 become the characters Q and
            // R. A plain string here reads as an empty array and gives a barcode without data.
            for (const QJsonValue &b : o.value(QStringLiteral("data")).toArray())
                barcode->data.append(char(quint8(intOf(b))));
            items.push_back(barcode);
        } else {
            qWarning().noquote() << "Неизвестный тип: " + type;
        }
    }
    return m_crm->printNonFiscal(items);
}

// Has no way to refuse: a body that is not valid JSON reads as an empty object, and the members
// taken from it fall back to false, empty or 0.
MarkingCheckItem ReceiptRequests::markingCheckItem(const QByteArray &body)
{
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    const QJsonObject good = request.value(QStringLiteral("marked_good")).toObject();
    MarkingCheckItem item;
    item.refund = request.value(QStringLiteral("refund")).toBool();
    item.markingGroup = good.value(QStringLiteral("marking_group")).toString();
    const QJsonValue code = good.value(QStringLiteral("marking_code"));
    if (code.isArray()) {
        // toInt() differs from intOf() on fractions: 65.5 gives 0 here, where intOf() would give
        // 65.
        for (const QJsonValue &b : code.toArray())
            item.markingCode.append(char(qint8(b.toInt())));
    }
    qDebug().noquote() << "MC bytes: " + QString::fromLatin1(item.markingCode.toHex(' '));
    const QJsonValue cis = good.value(QStringLiteral("cis"));
    if (cis.isArray()) {
        QByteArray bytes;
        for (const QJsonValue &b : cis.toArray())
            bytes.append(char(quint8(b.toInt())));
        qDebug().noquote() << "CIS bytes: " + QString::fromLatin1(bytes.toHex(' '));
        item.cis = QString::fromLocal8Bit(bytes);
        qDebug().noquote() << "CIS string: " + item.cis;
    }
    item.measurementUnit = CrmCodes::measurementUnitOf(good.value(QStringLiteral("measurement_units")));
    // The request counts in thousandths, so 2000 gives 2. The division is between integers and
    // cuts the remainder: 2500 gives 2 as well.
    item.quantity = good.value(QStringLiteral("quantity")).toInteger() / 1000;
    const QJsonValue fractional = good.value(QStringLiteral("fractional_quantity"));
    if (fractional.isString()) {
        item.fractional = true;
        item.fractionalQuantity = fractional.toString();
    }
    return item;
}
