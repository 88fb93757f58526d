/*
 * Stands in for a register by logging each operation, waiting through m_pause and handing back a
 * prepared CrmResult. Sales and purchases share sellOrBuy, while cash put in and taken out share
 * cashDocument. Receipts, cash documents and corrections clear m_shiftClosed, which isDayOpened
 * reads back. Documents are numbered through countDocument, which rewrites the counter file that
 * lastDocNumber reads, so the number lives on disk and the shift state only in the object.
 */
#include "testcrm.h"

#include "settings/settings.h"

#include <QFile>
#include <QSaveFile>

#include "devices/deviceworker.h"

#include <QDebug>

// m_pause returns nothing, so an operation cannot tell that its wait was cut short: it still
// counts its document and answers as usual.
TestCRM::TestCRM(QObject *parent)
    : AbstractCRM(parent)
    , m_pause([](int ms) { DeviceWorker::pause(ms); })
{
}

bool TestCRM::init()
{
    qInfo().noquote() << "Используется драйвер-заглушка ККМ";
    return true;
}

void TestCRM::close()
{
    qDebug().noquote() << "TestCRM: close()";
}

bool TestCRM::isConnected()
{
    qDebug().noquote() << "TestCRM: isConnected()";
    return true;
}

QString TestCRM::driverName()
{
    qDebug().noquote() << "TestCRM: driverName()";
    return QStringLiteral("TestCRM");
}

QVariantMap TestCRM::additionalInfo()
{
    m_pause(500);
    return {};
}

bool TestCRM::isDayOpened()
{
    qDebug().noquote() << "TestCRM: isDayOpened()";
    m_pause(200);
    // False in a new object, because m_shiftClosed starts as true; the first receipt, cash
    // document or correction turns the answer to true.
    return !m_shiftClosed;
}

bool TestCRM::shiftExceed24h()
{
    qDebug().noquote() << "TestCRM: shiftExceed24h()";
    m_pause(200);
    // No opening time is kept for the emulated shift, so there is nothing to measure 24 hours
    // from.
    return false;
}

// Positions are numbered from 0 in the log. Purchases and refunds pass `full` as false and so get
// only the texts, quantity and price of each position.
void TestCRM::logItems(const Receipt &receipt, bool full) const
{
    for (int i = 0; i < receipt.items.size(); ++i) {
        const ReceiptItem &item = receipt.items.at(i);
        qDebug().noquote() << "Печать торговой позиции " + QString::number(i);
        qDebug().noquote() << item.preLine;
        // The price is held in hundredths: 12345 is logged as 123.45.
        qDebug().noquote() << item.description << item.quantity << item.vatInfo << double(item.unitPrice) / 100
                           << item.unitName;
        qDebug().noquote() << item.postLine;
        if (!full)
            continue;
        qDebug().noquote() << " ";
        // Marking details depend on tag1162 alone; its bytes are logged in hex because they need
        // not be printable text.
        if (!item.tag1162.isEmpty())
            qDebug().noquote() << "Маркированный товар: " + item.description + "; QRCode: " + item.qrCode
                                      + "; Mark type: " + item.markType + "; Group: " + item.markGroup
                                      + ", GTIN: " + item.markGtin + ", Serial: " + item.markSerial
                                      + ", MRP: " + item.markMrp + "; TAG1162: "
                                      + QString::fromLatin1(item.tag1162.toHex());
        // Either of the two values is enough, so a half-filled check result still shows up in the
        // log.
        if (!item.reqId.isEmpty() || !item.reqTimestamp.isEmpty())
            qDebug().noquote() << "Проверка КМ: reqId: " + item.reqId + "; reqTimestamp: " + item.reqTimestamp;
    }
}

bool TestCRM::logPayment(int paymentType) const
{
    if (paymentType == 1) {
        qDebug().noquote() << "Способ оплаты: наличные.";
        return true;
    }
    if (paymentType == 2) {
        qDebug().noquote() << "Способ оплаты: карта.";
        return true;
    }
    return false;
}

CrmResult TestCRM::sellOrBuy(Receipt &receipt, bool buying)
{
    // The shift opens before the payment type is looked at, so a refused receipt leaves it open
    // too.
    m_shiftClosed = false;
    CrmResult result;
    // Both ways out of the method overwrite these three defaults; seeing -1 in a reply would mean
    // that a newly added path forgot to set its result.
    result.error = -1;
    result.message = QStringLiteral("Значение поля 'message' по умолчанию");
    result.description = QStringLiteral("Значение поля 'description' по умолчанию");
    qDebug().noquote() << (buying ? "TestCRM: purchase()" : "TestCRM: sale()");
    logItems(receipt, !buying);
    // Only the single payment type is looked at; a receipt paid through the
    // "payments" list alone has type 0 and is refused, as the real register
    // flow of this emulator always did.
    if (!logPayment(receipt.paymentType)) {
        qWarning().noquote() << "Неизвестный способ оплаты" << receipt.paymentType;
        // The refusal comes before the pause and countDocument, so it takes no time and uses up no
        // document number.
        result.error = 1301;
        result.message = QStringLiteral("Неизвестный способ оплаты (%1)").arg(1301);
        result.description = QStringLiteral("Неизвестный способ оплаты %1").arg(receipt.paymentType);
        return result;
    }
    qDebug().noquote() << "Итог: " << double(receipt.payment) / 100;
    for (const QString &line : std::as_const(receipt.messages))
        qDebug().noquote() << line;
    m_pause(3000);
    countDocument();
    result.error = 0;
    result.message = buying ? QStringLiteral("Покупка проведена успешно") : QStringLiteral("Продажа проведена успешно");
    // Clears the default text, so a successful sale has an empty description where a refund keeps
    // "OK".
    result.description = QString();
    return result;
}

CrmResult TestCRM::sale(Receipt &receipt)
{
    return sellOrBuy(receipt, false);
}

CrmResult TestCRM::purchase(Receipt &receipt)
{
    return sellOrBuy(receipt, true);
}

// Follows the steps of sellOrBuy but starts from a successful result, so only the refusal has to
// fill it in. An unknown payment type gives 400 here and 1301 there.
CrmResult TestCRM::refund(Receipt &receipt)
{
    m_shiftClosed = false;
    CrmResult result;
    qDebug().noquote() << "TestCRM: refund()";
    logItems(receipt, false);
    if (!logPayment(receipt.paymentType)) {
        result.error = 400;
        result.message = QStringLiteral("Ошибка печати возврата");
        result.description = QStringLiteral("Неизвестный способ оплаты: %1").arg(receipt.paymentType);
        qWarning().noquote() << result.toLogString();
        return result;
    }
    qDebug().noquote() << "Итог: " << double(receipt.payment) / 100;
    for (const QString &line : std::as_const(receipt.messages))
        qDebug().noquote() << line;
    m_pause(3000);
    countDocument();
    // Still holds the defaults of CrmResult: error 0, an empty message and the description "OK".
    return result;
}

CrmResult TestCRM::cashIn(int amount, const QString &)
{
    return cashDocument("cashIn", amount);
}

CrmResult TestCRM::cashOut(int amount, const QString &)
{
    return cashDocument("cashOut", amount);
}

// `what` only names the caller in the log. No drawer sum is kept, so taking cash out succeeds for
// any amount.
CrmResult TestCRM::cashDocument(const char *what, int amount)
{
    m_shiftClosed = false;
    qDebug().noquote() << QStringLiteral("TestCRM: %1()").arg(QLatin1String(what));
    qDebug().noquote() << "Amount: " << amount;
    m_pause(2000);
    countDocument();
    return {};
}

// The correction data is not read, and there is no pause, unlike in the other operations that
// count a document.
CrmResult TestCRM::correction(const CorrectionData &)
{
    m_shiftClosed = false;
    qDebug().noquote() << "TestCRM: correction()";
    countDocument();
    return {};
}

// Takes a document number but leaves m_shiftClosed alone, so a report made before the first
// receipt does not open the shift.
CrmResult TestCRM::xReport(const QString &)
{
    qDebug().noquote() << "TestCRM: xReport()";
    m_pause(5000);
    countDocument();
    return {};
}

CrmResult TestCRM::zReport(const QString &)
{
    // The emulated shift stays open: nothing closes it but a restart.
    qDebug().noquote() << "TestCRM: zReport()";
    // Waits as long as the X-report and likewise moves lastDocNumber on by one.
    m_pause(5000);
    countDocument();
    return {};
}

// The slip takes no number from the counter. The last parameter is never written, so callers must
// set their variable before the call.
CrmResult TestCRM::egaisSlip(const QStringList &lines, const QString &url, const QString &sign, int *)
{
    qDebug().noquote() << "TestCRM: egaisSlip()";
    qDebug().noquote() << "Lines: (" + lines.join(QStringLiteral(", ")) + ")";
    qDebug().noquote() << "Url: " + url;
    qDebug().noquote() << "Sign: " + sign;
    m_pause(2000);
    return {};
}

// Succeeds with or without lines; a slip without them is only mentioned in the log. Neither case
// pauses or counts a document.
CrmResult TestCRM::paycardSlip(const PaycardSlipData &slip)
{
    CrmResult result;
    result.message = QStringLiteral("Печать слип-чека эквайринга");
    if (slip.lines.isEmpty()) {
        qInfo().noquote() << "Тут должна быть печать чека, который передан не как набор строк.";
        return result;
    }
    qInfo().noquote() << " ";
    qInfo().noquote() << "СЛИП-ЧЕК:";
    for (const QString &line : slip.lines)
        qInfo().noquote() << line;
    qInfo().noquote() << " ";
    return result;
}

CrmResult TestCRM::printNonFiscal(const NonFiscalItems &)
{
    CrmResult result;
    result.error = 200;
    result.message = QStringLiteral("Печать нефискального документа.");
    return result;
}

// The lines go to the log only; nothing is kept for later receipts.
CrmResult TestCRM::setOptions(const QList<ClicheLine> &header, const QList<ClicheLine> &trailer)
{
    qDebug().noquote() << "TestCRM: setOptions()";
    for (const ClicheLine &line : header)
        qDebug().noquote() << "Header: " << line.line << line.text << line.width;
    for (const ClicheLine &line : trailer)
        qDebug().noquote() << "Trailer: " << line.line << line.text << line.width;
    m_pause(1000);
    return {};
}

// The item is not looked at: each code gets the same refusal, 2000.
CrmResult TestCRM::checkMarkingCode(const MarkingCheckItem &)
{
    CrmResult result;
    result.error = 2000;
    result.message = QStringLiteral("Проверка КМ не поддерживается!");
    result.description = QStringLiteral("Проверка КМ не возможна!");
    return result;
}

// Empty when there are no global settings. Both users of the path test for that before opening the
// file.
QString TestCRM::counterFile() const
{
    const Settings *settings = Settings::global();
    return settings ? settings->dataDirectory() + QStringLiteral("/emulated_register_counter") : QString();
}

// Gives "0" when there is no path or the file cannot be opened, as before the first document. Text
// that is not a number also becomes 0, while "41" with a line break after it reads as 41.
QString TestCRM::lastDocNumber()
{
    const QString path = counterFile();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("0");
    return QString::number(file.readAll().trimmed().toLongLong());
}

// With "41" in the file the next document is 42; with no file it is 1. A failed save only logs a
// warning, so the operation still succeeds, but the next document gets the same number again.
void TestCRM::countDocument()
{
    const qint64 number = lastDocNumber().toLongLong() + 1;
    const QString path = counterFile();
    // QSaveFile replaces the old file only at commit, so an interrupted write leaves the previous
    // number in place. The conditions below must keep their order: open, write, commit.
    QSaveFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(number)) < 0
        || !file.commit())
        qWarning().noquote() << "TestCRM: счётчик документов не сохранён";
    qDebug().noquote() << "TestCRM: документ №" + QString::number(number);
}
