/*
 * Plays the cash register in memory behind the library's calls. Apart from opening and closing the
 * port, a library call logs itself through enter, which may answer with a planted failure or a
 * closed port before any state is looked at. A receipt needs openPort, commandStart and an open
 * call; positions, marks and payments then gather in m_open until closeDocument checks the sums,
 * stamps the document from m_memory and moves it to m_documents. Public methods take m_mutex,
 * while the helpers enter, refuse, print and openAny take no lock and count on the caller holding
 * it.
 */
#include "piritsimulator.h"

#include "crm/simulatedregister.h"

#include <QTextCodec>
#include <QtEndian>
#include <cstring>

PiritSimulator::PiritSimulator()
    : m_codec(QTextCodec::codecForName("CP866"))
{
}

PiritSimulator::~PiritSimulator() = default;

// codecForName returns null when Qt has no such codec; the text is then read as Latin-1, so
// Cyrillic comes out wrong but nothing crashes. The codec belongs to Qt and is not deleted here.
QString PiritSimulator::decode(const QByteArray &bytes) const
{
    return m_codec ? m_codec->toUnicode(bytes) : QString::fromLatin1(bytes);
}

// Returns the code it is given, so a call can refuse in one statement. The extended code is kept
// only with WrongState, for a later extendedError: a position added with no document open returns
// WrongState and leaves 8 there. Other codes leave the previous extended value standing.
int PiritSimulator::refuse(int code, int extended)
{
    if (code == WrongState)
        m_extended = extended;
    return code;
}

// Common entry of the library calls: `entry` is the log line with its arguments, `name` the bare
// key for planted failures. The call is logged even if it then fails. Callers test the answer with
// `if (const int code = enter(...))`, which works only while Ok is 0.
int PiritSimulator::enter(const QString &entry, const QString &name)
{
    m_log << entry;
    // Looked up before the port, so a planted code is returned even with the port closed. take
    // removes it, so it strikes once and the next call of that name goes through.
    if (m_failNext.contains(name)) {
        const auto [code, extended] = m_failNext.take(name);
        return refuse(code, extended);
    }
    if (!m_portOpen || !m_reachable)
        return PortClosed;
    return Ok;
}

// Builds an answer in the register's frame format, for the same parsing as a real one. A single
// field "0" makes 11 bytes: 6 of header, the field with its separator, then ETX and two characters
// of checksum.
MData PiritSimulator::reply(const QList<QByteArray> &fields) const
{
    // STX, packet id, command (2), error (2), the fields each closed by FS, ETX, CRC.
    QByteArray frame = QByteArray("\x02") + "1" + "01" + "00";
    for (const QByteArray &f : fields)
        frame += f + '\x1c';
    // Two literals on purpose: written as one, "\x0300" would take the zeros as further hex digits
    // of the escape. The checksum is always "00" and is not computed from the frame.
    frame += "\x03" "00";
    MData out;
    // A frame longer than the answer's buffer is cut to its size, so memcpy stays inside it.
    out.dataLength = int32_t(qMin(frame.size(), qsizetype(sizeof(out.data))));
    std::memcpy(out.data, frame.constData(), size_t(out.dataLength));
    return out;
}

MData PiritSimulator::failedReply(int code) const
{
    MData out;
    out.errorCode = code;
    return out;
}

void PiritSimulator::setClock(FiscalMemory::Clock clock)
{
    QMutexLocker lock(&m_mutex);
    m_memory.setClock(std::move(clock));
}

// Paper is checked first, so m_printed holds only lines that came out. printString, printBarcode
// and the X report end here.
int PiritSimulator::print(const QString &line)
{
    if (m_paperOut)
        return PaperOut;
    m_printed << line;
    return Ok;
}

// Does not go through enter, which would answer PortClosed for a port that is not open yet. A
// failure planted under "openPort" gives PortClosed whatever code it was planted with, and is used
// up by this attempt.
int PiritSimulator::openPort(const QByteArray &portName, int baudRate)
{
    QMutexLocker lock(&m_mutex);
    m_log << QStringLiteral("openPort %1 %2").arg(QString::fromUtf8(portName)).arg(baudRate);
    if (m_failNext.contains(QStringLiteral("openPort")) || !m_reachable) {
        m_failNext.remove(QStringLiteral("openPort"));
        return PortClosed;
    }
    m_portOpen = true;
    return Ok;
}

// Forgets the start along with the port, so commandStart is needed again before a document can be
// opened. A document that is open stays open, as after a lost connection.
int PiritSimulator::closePort()
{
    QMutexLocker lock(&m_mutex);
    m_log << QStringLiteral("closePort");
    m_portOpen = false;
    m_started = false;
    return Ok;
}

int PiritSimulator::commandStart()
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("commandStart"), QStringLiteral("commandStart")))
        return code;
    m_started = true;
    return Ok;
}

// Packs the state into statusFlags: 1 for not started, 4 for an open shift, 8 for an expired one.
// A started register with a fresh shift open gives 4, the same before commandStart gives 5.
// documentStatus is 1 for a service document as well as for a fiscal one; closeReceipt reads it
// after a failed close. On a refusal the three outputs are not written.
int PiritSimulator::getStatusFlags(int *fatalStatus, int *statusFlags, int *documentStatus)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("getStatusFlags"), QStringLiteral("getStatusFlags")))
        return code;
    *fatalStatus = m_fatal;
    *statusFlags = (m_started ? 0 : 1) | (m_memory.shiftOpen() ? 4 : 0) | (m_memory.shiftExpired() ? 8 : 0);
    *documentStatus = m_open || m_serviceOpen ? 1 : 0;
    return Ok;
}

// Shared by both open calls. It wants commandStart first (extended code 1) and no other document
// open (9). The caller must hold the mutex and have passed enter.
int PiritSimulator::openAny(int type, const QByteArray &operatorName, int taxIndex)
{
    if (!m_started)
        return refuse(WrongState, 1);
    if (m_open || m_serviceOpen)
        return refuse(WrongState, 9);
    // A service document is only a flag, with no contents and no number. It is opened before the
    // shift is looked at, so slips can be printed even when the shift has expired.
    if (type == 1) {
        m_serviceOpen = true;
        return Ok;
    }
    // Fiscal documents are refused after the shift's limit until a Z report closes it. Otherwise
    // the shift is opened along with the document, with no separate call.
    if (m_memory.shiftExpired())
        return ShiftOver24h;
    m_memory.openShift();
    Document doc;
    doc.type = type;
    doc.operatorName = decode(operatorName);
    doc.taxIndex = taxIndex;
    m_open = doc;
    return Ok;
}

int PiritSimulator::openDocument(int type, int section, const QByteArray &operatorName)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libOpenDocument %1 %2 %3").arg(type).arg(section).arg(decode(operatorName)),
                               QStringLiteral("libOpenDocument")))
        return code;
    // -1 marks a document opened without a tax system.
    return openAny(type, operatorName, -1);
}

// Logged under its own name but planted failures use the key "libOpenDocument", the same as for
// the plain open, so one failure strikes whichever of the two is called next.
int PiritSimulator::openDocumentWithTax(int type, int section, const QByteArray &operatorName, int taxIndex)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libOpenDocumentEx %1 %2 %3 %4").arg(type).arg(section).arg(decode(operatorName)).arg(taxIndex),
                               QStringLiteral("libOpenDocument")))
        return code;
    return openAny(type, operatorName, taxIndex);
}

// Clears the contact in both places where setBuyerContact may have put it: the one kept outside
// documents and the one in the open document.
int PiritSimulator::clearBuyerContact()
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libCleanBuyerAddress"), QStringLiteral("libCleanBuyerAddress")))
        return code;
    m_contact.clear();
    if (m_open)
        m_open->contact.clear();
    return Ok;
}

int PiritSimulator::setBuyerContact(const QByteArray &contact)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libSetBuyerAddress ") + decode(contact), QStringLiteral("libSetBuyerAddress")))
        return code;
    if (m_open)
        m_open->contact = decode(contact);
    else
        m_contact = decode(contact);
    return Ok;
}

// Accepts positions only in a sale or a refund (types 2 and 3). A quantity of 0 or less and a
// negative price are bad parameters, while a price of 0 is allowed. No sum is kept here;
// closeDocument works it out from the list.
int PiritSimulator::addPosition(const QByteArray &name, double quantity, double price, int taxNumber,
                                int paymentMethodSign, int paymentObjectSign, const QByteArray &unitCode)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libAddPositionLarge %1 %2 %3 %4 %5 %6 %7")
                                   .arg(decode(name))
                                   .arg(quantity)
                                   .arg(price)
                                   .arg(taxNumber)
                                   .arg(paymentMethodSign)
                                   .arg(paymentObjectSign)
                                   .arg(decode(unitCode)),
                               QStringLiteral("libAddPositionLarge")))
        return code;
    if (!m_open)
        return refuse(WrongState, 8);
    if (m_open->type != 2 && m_open->type != 3)
        return refuse(WrongState, 16);
    if (quantity <= 0 || price < 0)
        return BadParameter;
    m_open->positions.append({decode(name), quantity, price, taxNumber, paymentMethodSign, paymentObjectSign, decode(unitCode)});
    return Ok;
}

// Answers with the result and error set by setMarkingCheck, whatever the code is, in the
// three-field form that checkCode accepts. The code is logged in hex because it may hold control
// bytes. No open document is needed, so a code can be checked before a sale.
MData PiritSimulator::checkMarkingCode(const QByteArray &code, const QByteArray &quantity, int plannedStatus, int unit)
{
    QMutexLocker lock(&m_mutex);
    if (const int failed = enter(QStringLiteral("libMarkCodeValidation %1 %2 %3 %4")
                                     .arg(QString::fromLatin1(code.toHex()), decode(quantity))
                                     .arg(plannedStatus)
                                     .arg(unit),
                                 QStringLiteral("libMarkCodeValidation")))
        return failedReply(failed);
    return reply({"1", QByteArray::number(m_markResult), QByteArray::number(m_markError)});
}

int PiritSimulator::confirmMarkingCode(int accept)
{
    QMutexLocker lock(&m_mutex);
    return enter(QStringLiteral("libConfirmMarkCode %1").arg(accept), QStringLiteral("libConfirmMarkCode"));
}

// Keeps the mark in the open document in a list apart from the positions. The check result is
// stored as the caller gave it and not compared with what checkMarkingCode answered.
int PiritSimulator::addMarkingCode(const QByteArray &code, int plannedStatus, int unit, int checkResult)
{
    QMutexLocker lock(&m_mutex);
    if (const int failed = enter(QStringLiteral("libAddMarkCode %1 %2 %3 %4")
                                     .arg(QString::fromLatin1(code))
                                     .arg(plannedStatus)
                                     .arg(unit)
                                     .arg(checkResult),
                                 QStringLiteral("libAddMarkCode")))
        return failed;
    if (!m_open)
        return refuse(WrongState, 8);
    // Control characters reach the register only as "$hh".
    for (char c : code)
        if (quint8(c) < 0x20)
            return BadParameter;
    m_open->marks.append({code, plannedStatus, unit, checkResult});
    return Ok;
}

int PiritSimulator::setProductCode(const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libSetExtraRequisite ") + QString::fromLatin1(value),
                               QStringLiteral("libSetExtraRequisite")))
        return code;
    if (!m_open)
        return refuse(WrongState, 8);
    m_open->productCodes << value;
    return Ok;
}

// The four values are joined into one string that serves both the log and the document, so the two
// always show the same text.
int PiritSimulator::setIndustryRequisite(const QByteArray &authority, const QByteArray &date, const QByteArray &number,
                                         const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    const QString requisite = QStringLiteral("%1 %2 %3 %4").arg(decode(authority), decode(date), decode(number), decode(value));
    if (const int code = enter(QStringLiteral("libSetExtraRequisiteEx ") + requisite, QStringLiteral("libSetExtraRequisiteEx")))
        return code;
    if (!m_open)
        return refuse(WrongState, 8);
    m_open->industryRequisites << requisite;
    return Ok;
}

int PiritSimulator::subtotal()
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libSubTotal"), QStringLiteral("libSubTotal")))
        return code;
    return m_open ? Ok : refuse(WrongState, 8);
}

// Discounts add up over several calls and are subtracted from the total in kopecks at closing. The
// kind and the name are only logged.
int PiritSimulator::addDiscount(int kind, const QByteArray &name, int amount)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libAddDiscount %1 %2 %3").arg(kind).arg(decode(name)).arg(amount),
                               QStringLiteral("libAddDiscount")))
        return code;
    if (!m_open)
        return refuse(WrongState, 8);
    m_open->discount += amount;
    return Ok;
}

// Payments are appended without a look at the total: too little money shows only when
// closeDocument compares the sums. Amounts are in kopecks, so 100.00 is 10000.
int PiritSimulator::addPayment(int code, qint64 amount, const QByteArray &text)
{
    QMutexLocker lock(&m_mutex);
    if (const int failed = enter(QStringLiteral("libAddPayment %1 %2 %3").arg(code).arg(amount).arg(decode(text)),
                                 QStringLiteral("libAddPayment")))
        return failed;
    if (!m_open)
        return refuse(WrongState, 8);
    m_open->payments.append({code, amount});
    return Ok;
}

int PiritSimulator::printOfdRequisite(int tag, int attributes, const QByteArray &caption, const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    const QString requisite = QStringLiteral("%1 %2%3").arg(tag).arg(decode(caption), decode(value));
    if (const int code = enter(QStringLiteral("libPrintRequsitOFD %1 ").arg(attributes) + requisite,
                               QStringLiteral("libPrintRequsitOFD")))
        return code;
    if (!m_open)
        return refuse(WrongState, 8);
    m_open->requisites << requisite;
    return Ok;
}

// Closes whichever document is open. The checks come before any change, so a refusal for paper or
// money leaves a fiscal document open, to be closed again or cancelled. Refusals by state are
// answered with 4, the bit that closeReceipt tests, and the finer reason waits in m_extended.
MData PiritSimulator::closeDocument(int cut)
{
    QMutexLocker lock(&m_mutex);
    // A planted WrongState or PaperOut is turned into 4, as for a refusal found further down;
    // other codes, PortClosed among them, pass unchanged.
    if (const int code = enter(QStringLiteral("libCloseDocument %1").arg(cut), QStringLiteral("libCloseDocument")))
        return failedReply(code == WrongState || code == PaperOut ? 4 : code);
    // The service document goes first: it has no sums or stamp, and its close is accepted even
    // without paper.
    if (m_serviceOpen) {
        m_serviceOpen = false;
        return reply({"0"});
    }
    if (!m_open) {
        refuse(WrongState, 8);
        return failedReply(4);
    }
    Document &doc = *m_open;
    qint64 total = 0;
    // Each position is rounded to whole kopecks before adding, as the payments are whole kopecks:
    // 2 pieces at 10.55 give 2110, and a discount of 10 leaves 2100.
    for (const Position &p : doc.positions)
        total += qRound64(p.quantity * p.price * 100);
    total -= doc.discount;
    qint64 paid = 0;
    qint64 cash = 0;
    for (const auto &[code, amount] : doc.payments) {
        paid += amount;
        if (code == 0)
            cash += amount;
    }
    if (m_paperOut)
        return failedReply(4);
    // Only sales and refunds must be covered by payments. Cash documents of types 4 and 5 have no
    // positions and pass.
    if ((doc.type == 2 || doc.type == 3) && paid < total) {
        refuse(WrongState, 12);
        return failedReply(4);
    }
    if (doc.type == 2) {
        // Change is taken out of the cash: a total of 90000 paid with 100000 in cash adds 90000 to
        // the drawer. With a card the change still comes from cash: 50000 by card and 100000 in
        // cash for 120000 adds 70000.
        m_memory.addCash(cash - qMax<qint64>(0, paid - total));
        m_income += total / 100.0;
    } else if (doc.type == 3) {
        m_memory.addCash(-cash);
        m_incomeReturn += total / 100.0;
    }
    const FiscalMemory::Stamp stamp = m_memory.stamp();
    doc.number = stamp.number;
    doc.fiscalSign = stamp.fiscalSign;
    m_documents << doc;
    m_open.reset();
    // The document is already stored and closed at this point, but the answer says 4. This lets
    // the status query in closeReceipt be tried out; the flag works for one close.
    if (m_closeFailsButCloses) {
        m_closeFailsButCloses = false;
        return failedReply(4);
    }
    return reply({QByteArray::number(doc.number)});
}

// Drops the open fiscal document before it gets a number or touches the drawer. A service document
// is not dropped here: with only that open the answer is WrongState, and it has to be closed.
int PiritSimulator::cancelDocument()
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libCancelDocument"), QStringLiteral("libCancelDocument")))
        return code;
    if (!m_open)
        return refuse(WrongState, 8);
    m_open.reset();
    return Ok;
}

// Works inside a document of type 4 (cash in) or 5 (cash out). The drawer changes at once and not
// at closing, which is why closeDocument leaves cash alone for these types. Taking out more than
// takeCash allows gives Negative, and no payment is added.
int PiritSimulator::cashInOut(const QByteArray &text, qint64 amount)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libCashInOut %1 %2").arg(decode(text)).arg(amount), QStringLiteral("libCashInOut")))
        return code;
    if (!m_open)
        return refuse(WrongState, 8);
    if (m_open->type != 4 && m_open->type != 5)
        return refuse(WrongState, 17);
    if (m_open->type == 4)
        m_memory.addCash(amount);
    else if (!m_memory.takeCash(amount))
        return Negative;
    m_open->payments.append({0, amount});
    return Ok;
}

int PiritSimulator::printXReport(const QByteArray &operatorName)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libPrintXReport ") + decode(operatorName), QStringLiteral("libPrintXReport")))
        return code;
    if (m_open)
        return refuse(WrongState, 9);
    return print(QStringLiteral("X-ОТЧЕТ"));
}

// Closes the shift, an expired one too, which makes fiscal documents possible again. Paper is
// checked before closeShift, so a refused report leaves the shift open and can be repeated.
int PiritSimulator::printZReport(const QByteArray &operatorName, int options)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libPrintZReport %1 %2").arg(decode(operatorName)).arg(options),
                               QStringLiteral("libPrintZReport")))
        return code;
    if (m_open)
        return refuse(WrongState, 9);
    if (!m_memory.shiftOpen())
        return refuse(WrongState, 20);
    if (m_paperOut)
        return PaperOut;
    m_memory.closeShift();
    // The report is signed by a rule of its own and not sent to the operator.
    const FiscalMemory::Stamp stamp = m_memory.stamp([](int number) { return QString::number(number * 7919); }, false);
    Document report;
    report.number = stamp.number;
    report.fiscalSign = stamp.fiscalSign;
    m_documents << report;
    m_printed << QStringLiteral("Z-ОТЧЕТ");
    return Ok;
}

int PiritSimulator::printString(const QByteArray &text, int attributes)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libPrintString %1 %2").arg(decode(text)).arg(attributes),
                               QStringLiteral("libPrintString")))
        return code;
    // The limit counts bytes after encoding. In CP866 a character is one byte, so the pieces of 70
    // characters made by printSplit fit.
    if (text.size() > 72)
        return BadParameter; // longer than the register's buffer for a line
    return print(decode(text));
}

int PiritSimulator::printBarcode(int position, int width, int height, int type, const QByteArray &data)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libPrintBarCode %1 %2 %3 %4 %5").arg(position).arg(width).arg(height).arg(type).arg(decode(data)),
                               QStringLiteral("libPrintBarCode")))
        return code;
    // Leaves a readable mark on the simulated paper, the same "[QR ...]" for any barcode type.
    return print(QStringLiteral("[QR %1]").arg(decode(data)));
}

// Makes a complete document in one call, so it must find none open, fiscal or service. It is
// stored with type 6 and the whole request, which lets a caller compare the fields that the log
// line leaves out.
int PiritSimulator::correction(const Correction &c)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libDoCheckCorrectionEx %1 %2 %3 %4 %5")
                                   .arg(decode(c.operatorName))
                                   .arg(c.cash)
                                   .arg(c.cashless)
                                   .arg(c.kind)
                                   .arg(c.date.toString(Qt::ISODate)),
                               QStringLiteral("libDoCheckCorrectionEx")))
        return code;
    if (m_open || m_serviceOpen)
        return refuse(WrongState, 9);
    if (m_memory.shiftExpired())
        return ShiftOver24h;
    if (m_paperOut)
        return PaperOut;
    Document doc;
    doc.type = 6;
    doc.operatorName = decode(c.operatorName);
    doc.correction = c;
    const FiscalMemory::Stamp stamp = m_memory.stamp([](int number) { return QString::number(number * 7907); });
    doc.number = stamp.number;
    doc.fiscalSign = stamp.fiscalSign;
    m_documents << doc;
    return Ok;
}

// The first field repeats the request number, so the values start at index 1. Cash is held in
// kopecks and given in roubles with two decimals: 12345 becomes "123.45". Income and returned
// income are already in roubles. Other requests get BadParameter.
MData PiritSimulator::registerInfo(int request)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libGetKKTInfo %1").arg(request), QStringLiteral("libGetKKTInfo")))
        return failedReply(code);
    switch (request) {
    case 7:
        return reply({"7", QByteArray::number(m_memory.cash() / 100.0, 'f', 2)});
    case 12:
        return reply({"12", "0.00", "0.00", QByteArray::number(m_income, 'f', 2), QByteArray::number(m_incomeReturn, 'f', 2)});
    case 23:
        return reply({"23", QByteArray::number(m_tag1062)});
    }
    return failedReply(BadParameter);
}

MData PiritSimulator::storageInfo(int request)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libGetInfoFromECT %1").arg(request), QStringLiteral("libGetInfoFromECT")))
        return failedReply(code);
    switch (request) {
    case 7:
        // Without unsent documents there is no first date, so six zeros are sent in place of
        // ddMMyy.
        return reply({"7", QByteArray::number(m_memory.unsent()), "1",
                      m_memory.unsent() > 0 ? m_memory.firstUnsent().date().toString(QStringLiteral("ddMMyy")).toLatin1()
                                            : QByteArray("000000")});
    case 22:
        // A format code of 0 makes the request fail, which lets the driver's handling of a
        // register that does not tell its format be tried.
        if (m_ffd == 0)
            return failedReply(72);
        return reply({"22", QByteArray::number(m_ffd), "4"});
    }
    return failedReply(BadParameter);
}

// Describes the last stored document, Z reports and corrections included, with the number at index
// 3 and the fiscal sign at index 8. With no documents yet the answer has only two fields, so a
// reader must check the count before taking either.
MData PiritSimulator::receiptData(int request)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libGetReceiptData %1").arg(request), QStringLiteral("libGetReceiptData")))
        return failedReply(code);
    if (m_documents.isEmpty())
        return reply({"2", "0"});
    const Document &last = m_documents.last();
    return reply({"2", QByteArray::number(last.type), "0", QByteArray::number(last.number), "0", "0", "0", "0",
                  last.fiscalSign.toLatin1()});
}

MData PiritSimulator::readSettings(int table, int index)
{
    QMutexLocker lock(&m_mutex);
    // A setting that was never written reads as 0, not as an error.
    if (const int code = enter(QStringLiteral("libReadSettingsTable %1 %2").arg(table).arg(index), QStringLiteral("libReadSettingsTable")))
        return failedReply(code);
    return reply({QByteArray::number(m_settings.value({table, index}))});
}

int PiritSimulator::writeSettings(int table, int index, const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libWriteSettingsTable %1 %2 %3").arg(table).arg(index).arg(QString::fromLatin1(value)),
                               QStringLiteral("libWriteSettingsTable")))
        return code;
    // Values arrive as text and are kept as numbers: "12" is stored as 12, while text that is not
    // a whole number gives BadParameter and leaves the old value.
    bool ok = false;
    const int v = value.toInt(&ok);
    if (!ok)
        return BadParameter;
    m_settings.insert({table, index}, v);
    return Ok;
}

// Reading does not clear the code. It belongs to the last WrongState, so it means something only
// right after such an answer. The request itself passes enter and can fail like other calls.
MData PiritSimulator::extendedError(int request)
{
    QMutexLocker lock(&m_mutex);
    if (const int code = enter(QStringLiteral("libGetExErrorInfo %1").arg(request), QStringLiteral("libGetExErrorInfo")))
        return failedReply(code);
    return reply({QByteArray::number(m_extended)});
}

void PiritSimulator::setFfdCode(int code)
{
    QMutexLocker lock(&m_mutex);
    m_ffd = code;
}

void PiritSimulator::setTaxSystems(uint tag1062)
{
    QMutexLocker lock(&m_mutex);
    m_tag1062 = tag1062;
}

void PiritSimulator::setUnsent(int count, const QDate &first)
{
    QMutexLocker lock(&m_mutex);
    m_memory.setUnsent(count, QDateTime(first, QTime(0, 0)));
}

void PiritSimulator::setCashInDrawer(qint64 kopecks)
{
    QMutexLocker lock(&m_mutex);
    m_memory.setCash(kopecks);
}

void PiritSimulator::openShiftAt(const QDateTime &at)
{
    QMutexLocker lock(&m_mutex);
    m_memory.openShiftAt(at);
}

void PiritSimulator::setFatalStatus(int status)
{
    QMutexLocker lock(&m_mutex);
    m_fatal = status;
}

int PiritSimulator::settingsValue(int table, int index) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings.value({table, index});
}

// Holds for all later checks until set again, unlike a failure planted with failNext, which is
// used up by one call.
void PiritSimulator::setMarkingCheck(int result, int error)
{
    QMutexLocker lock(&m_mutex);
    m_markResult = result;
    m_markError = error;
}

// Without paper, printing, closing a fiscal document, the Z report and a correction are refused;
// closing a service document is not.
void PiritSimulator::setPaperOut(bool out)
{
    QMutexLocker lock(&m_mutex);
    m_paperOut = out;
}

// While false, openPort and the calls that pass enter answer PortClosed. m_portOpen is left as it
// is, so after a return to true the work goes on without reopening the port.
void PiritSimulator::setReachable(bool reachable)
{
    QMutexLocker lock(&m_mutex);
    m_reachable = reachable;
}

// Plants one failure for the next call with this name, given as in the log but without arguments,
// for example "libAddPayment". A second one for the same name replaces the first. `extended`
// matters only when the code is WrongState.
void PiritSimulator::failNext(const QString &name, int code, int extended)
{
    QMutexLocker lock(&m_mutex);
    m_failNext.insert(name, {code, extended});
}

// Takes no lock of its own, because failNext locks for each entry. "fail_next" maps call names to
// codes; a value that is not a number becomes 0, and then enter lets the call go on.
void PiritSimulator::applySimulatorSettings(const QVariantMap &s)
{
    applySharedSimulatorSettings(*this, s);
    const QVariantMap fail = s.value(QStringLiteral("fail_next")).toMap();
    for (auto it = fail.cbegin(); it != fail.cend(); ++it)
        failNext(it.key(), it.value().toInt());
}

void PiritSimulator::closeFailsButCloses()
{
    QMutexLocker lock(&m_mutex);
    m_closeFailsButCloses = true;
}

QStringList PiritSimulator::log() const
{
    QMutexLocker lock(&m_mutex);
    return m_log;
}

void PiritSimulator::clearLog()
{
    QMutexLocker lock(&m_mutex);
    m_log.clear();
}

// Returns a copy made under the lock, so the caller can walk through it while another thread goes
// on closing documents.
QList<PiritSimulator::Document> PiritSimulator::documents() const
{
    QMutexLocker lock(&m_mutex);
    return m_documents;
}

// Shows a fiscal document in progress as a copy. An open service document gives an empty optional,
// since it is only a flag.
std::optional<PiritSimulator::Document> PiritSimulator::openDocumentNow() const
{
    QMutexLocker lock(&m_mutex);
    return m_open;
}

QStringList PiritSimulator::printed() const
{
    QMutexLocker lock(&m_mutex);
    return m_printed;
}

bool PiritSimulator::shiftOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_memory.shiftOpen();
}

qint64 PiritSimulator::cashInDrawer() const
{
    QMutexLocker lock(&m_mutex);
    return m_memory.cash();
}
