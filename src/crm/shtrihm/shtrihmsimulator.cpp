/*
 * Plays a fiscal register and its driver in memory, so that receipts, shifts, cash moves and
 * marking checks run without a device. Callers put arguments into a property map with the setters,
 * start a method with call(), and read the result code and output from the same map. The work sits
 * in run(), which refuses by state, then changes the open receipt, the fiscal memory or the
 * tables, and ends by storing an answer. A receipt needs create, Connect, an open shift, one or
 * more FNOperation calls and then FNCloseCheckEx. Other setters prepare conditions such as missing
 * paper or a planned failure. One mutex guards this state; helpers that take no lock, such as
 * run() and answer(), rely on their caller holding it.
 */
#include "shtrihmsimulator.h"

#include "crm/simulatedregister.h"

#include <QtEndian>

using P = ShtrihmProp;
using M = ShtrihmMethod;

namespace {
// Where the simulated register keeps its format version (model parameters
// 82 and 83 point at it).
constexpr int FfdTable = 17;
constexpr int FfdField = 20;
} // namespace

ShtrihmSimulator::ShtrihmSimulator()
{
    // Keys are table, row and field. This cell reads as 2 until something writes to it, while
    // other cells that were never written read as 0 and as empty text.
    m_tables[{17, 1, 17}] = 2;
}

bool ShtrihmSimulator::create()
{
    QMutexLocker lock(&m_mutex);
    m_log << QStringLiteral("create");
    m_created = true;
    m_props[P::DriverVersion] = QStringLiteral("5.17 (simulator)");
    return true;
}

// Properties, tables, documents and the result of an earlier device search survive, so after a new
// create() only Connect has to be repeated.
void ShtrihmSimulator::destroy()
{
    QMutexLocker lock(&m_mutex);
    m_log << QStringLiteral("destroy");
    m_created = false;
    m_connected = false;
}

// Storing a property does nothing by itself; a method reads it when it runs. Values stay in the
// map between methods unless a method removes or overwrites them, so a later method can pick up a
// value set for an earlier one.
void ShtrihmSimulator::setInt(ShtrihmProp p, qint64 value)
{
    QMutexLocker lock(&m_mutex);
    m_log << QStringLiteral("Set_%1 %2").arg(QLatin1String(ShtrihmProps::name(p))).arg(value);
    m_props[p] = value;
}

void ShtrihmSimulator::setReal(ShtrihmProp p, double value)
{
    QMutexLocker lock(&m_mutex);
    // The log shows at most six significant digits, while the map keeps the full value: 1.2345678
    // is logged as 1.23457.
    m_log << QStringLiteral("Set_%1 %2").arg(QLatin1String(ShtrihmProps::name(p))).arg(value);
    m_props[p] = value;
}

void ShtrihmSimulator::setText(ShtrihmProp p, const QString &value)
{
    QMutexLocker lock(&m_mutex);
    // Name and value go into a single arg() call, so a %1 inside the value is logged as it is and
    // not taken for a placeholder.
    m_log << QStringLiteral("Set_%1 %2").arg(QLatin1String(ShtrihmProps::name(p)), value);
    m_props[p] = value;
}

void ShtrihmSimulator::setBytes(ShtrihmProp p, const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    // Bytes are logged as hex, which keeps control characters visible: the bytes 1D 41 appear as
    // 1d41.
    m_log << QStringLiteral("Set_%1 %2").arg(QLatin1String(ShtrihmProps::name(p)), QString::fromLatin1(value.toHex()));
    m_props[p] = value;
}

// A property that was never set reads as 0, as does text that is not a number, so zero alone does
// not show that a value was stored.
qint64 ShtrihmSimulator::getInt(ShtrihmProp p)
{
    QMutexLocker lock(&m_mutex);
    return m_props.value(p).toLongLong();
}

QString ShtrihmSimulator::getText(ShtrihmProp p)
{
    QMutexLocker lock(&m_mutex);
    return m_props.value(p).toString();
}

QByteArray ShtrihmSimulator::getBytes(ShtrihmProp p)
{
    QMutexLocker lock(&m_mutex);
    return m_props.value(p).toByteArray();
}

// Stores the outcome under both pairs of properties, so a caller may read either one. Each path
// through run() ends here, directly or through print(), so a success also overwrites the code and
// text of an earlier failure.
int ShtrihmSimulator::answer(int code, const QString &text)
{
    m_props[P::ResultCode] = code;
    m_props[P::ResultCodeDescription] = text;
    m_props[P::ErrorCode] = code;
    m_props[P::ErrorDescription] = text;
    return code;
}

int ShtrihmSimulator::call(ShtrihmMethod method)
{
    QMutexLocker lock(&m_mutex);
    // The method runs before it is logged because the log line depends on the result: the bare
    // name for 0, otherwise the name, an arrow and the code. The lines of the setters that
    // prepared the call therefore stand above it.
    const int result = run(method);
    m_log << (result == 0 ? QString::fromLatin1(ShtrihmProps::name(method))
                          : QStringLiteral("%1 -> %2").arg(QLatin1String(ShtrihmProps::name(method))).arg(result));
    return result;
}

bool ShtrihmSimulator::passwordOk() const
{
    return intProp(P::Password) == m_password;
}

void ShtrihmSimulator::setClock(FiscalMemory::Clock clock)
{
    QMutexLocker lock(&m_mutex);
    m_memory.setClock(std::move(clock));
}

// The order of the checks matters: an open receipt gives 8 whatever the shift is, then a closed
// shift gives 4, and only an open shift is split into 3 when expired and 2 when not.
qint64 ShtrihmSimulator::ecrMode() const
{
    if (m_open)
        return 8;
    if (!m_memory.shiftOpen())
        return 4;
    return m_memory.shiftExpired() ? 3 : 2;
}

int ShtrihmSimulator::print(const QString &line)
{
    if (m_paperOut)
        return answer(PaperOut, QStringLiteral("Нет бумаги"));
    m_printed << line;
    return answer(Ok, QStringLiteral("Ошибок нет"));
}

// Takes the document by value to add the number and fiscal sign before storing it. run() calls it
// only after its refusals are past, so a refused method leaves no document behind.
void ShtrihmSimulator::closeDocument(Document document)
{
    const FiscalMemory::Stamp stamp = m_memory.stamp();
    document.number = stamp.number;
    document.fiscalSign = stamp.fiscalSign;
    m_documents << document;
    m_props[P::DocumentNumber] = document.number;
}

// Checks go from general to specific: the driver must exist, then a planned failure is used up,
// then Connect, FindDevice and Disconnect run without a connection, and the rest need one. A
// planned failure returns before any other state is touched, so it also works while disconnected.
int ShtrihmSimulator::run(ShtrihmMethod method)
{
    if (!m_created)
        return answer(NoConnection, QStringLiteral("Драйвер не создан"));
    if (m_failNext.contains(method)) {
        // take() removes the entry, so the next call of the same method runs normally. A call made
        // before create() returns earlier and leaves the entry in place.
        const auto [code, text] = m_failNext.take(method);
        return answer(code, text);
    }
    const QString ok = QStringLiteral("Ошибок нет");
    switch (method) {
    case M::Connect:
        // Before a search it goes to the register's USB network address.
        if (!m_reachable || (!m_found && !m_rndisReachable))
            return answer(NoConnection, QStringLiteral("Нет связи"));
        m_connected = true;
        return answer(Ok, ok);
    case M::FindDevice:
        // Found on the local network: the next Connect goes there.
        if (!m_reachable)
            return answer(NoConnection, QStringLiteral("Устройство не найдено"));
        // Searched for, it is found where it answers: on its USB network
        // when that works, else on the shop's network.
        m_found = true;
        // When the USB network answers, ConnectionURI keeps its earlier value; only the fallback
        // writes a new one.
        if (!m_rndisReachable)
            m_props[P::ConnectionURI] = QStringLiteral("tcp://192.168.1.50:7778");
        return answer(Ok, ok);
    case M::Disconnect:
        m_connected = false;
        return answer(Ok, ok);
    default:
        break;
    }
    // The loss is noticed by the next method that gets this far, and it lasts: once the connection
    // is dropped here, making the register reachable again is not enough and Connect must be
    // called.
    if (!m_reachable)
        m_connected = false;
    if (!m_connected)
        return answer(NoConnection, QStringLiteral("Нет связи"));
    switch (method) {
    case M::GetECRStatus:
        m_props[P::ECRMode] = ecrMode();
        m_props[P::ECRAdvancedMode] = 0;
        m_props[P::IsFM24HoursOver] = m_memory.shiftExpired() ? 1 : 0;
        return answer(Ok, ok);
    case M::FNGetStatus:
        m_props[P::FNLifeState] = 3;
        m_props[P::FNSessionState] = m_memory.shiftOpen() ? 1 : 0;
        m_props[P::FNCurrentDocument] = m_open ? 1 : 0;
        m_props[P::DocumentNumber] = m_memory.lastNumber();
        return answer(Ok, ok);
    case M::FNGetInfoExchangeStatus:
        if (!passwordOk())
            return answer(WrongPassword, QStringLiteral("Неверный пароль"));
        m_props[P::MessageCount] = m_memory.unsent();
        // Date travels as a Julian day number and time as milliseconds since midnight, so both can
        // be read with getInt(): 01:00 gives 3600000. Both are 0 when nothing is unsent.
        m_props[P::Date] = m_memory.unsent() > 0 ? m_memory.firstUnsent().date().toJulianDay() : 0;
        m_props[P::Time] = m_memory.unsent() > 0 ? m_memory.firstUnsent().time().msecsSinceStartOfDay() : 0;
        return answer(Ok, ok);
    case M::WaitForPrinting:
    case M::GetTableStruct:
        return answer(Ok, ok);
    case M::FNOpenSession:
        if (!m_memory.openShift())
            return answer(WrongMode, QStringLiteral("Смена открыта"));
        return answer(Ok, ok);
    // Accepted without any effect; the shift is opened by FNOpenSession.
    case M::OpenSession:
        return answer(Ok, ok);
    // Answers Ok even with no receipt open. Money needs no undoing, because the drawer and the
    // income totals change only when a receipt closes. Accepted marking codes go too and must be
    // checked again for the next receipt.
    case M::CancelCheck:
        m_open.reset();
        m_checkedCodes.clear();
        return answer(Ok, ok);
    case M::FNCancelDocument:
        m_open.reset();
        m_checkedCodes.clear();
        return answer(Ok, ok);
    case M::ReadTable:
    case M::WriteTable: {
        if (!passwordOk())
            return answer(WrongPassword, QStringLiteral("Неверный пароль"));
        const std::tuple<int, int, int> at{int(intProp(P::TableNumber)), int(intProp(P::RowNumber)), int(intProp(P::FieldNumber))};
        if (std::get<0>(at) < 1 || std::get<1>(at) < 1 || std::get<2>(at) < 1)
            return answer(BadParameter, QStringLiteral("Неверный параметр"));
        if (method == M::WriteTable) {
            // A text field takes the text, a number field the number.
            const bool text = std::get<0>(at) == 2 || std::get<0>(at) == 4;
            m_tables[at] = text ? prop(P::ValueOfFieldString) : prop(P::ValueOfFieldInteger);
        } else {
            // The format version cell comes from m_ffd for any row. A write to it lands in
            // m_tables, but ReadTable goes on returning m_ffd until setFfdCode() changes it.
            const QVariant value = std::get<0>(at) == FfdTable && std::get<2>(at) == FfdField ? QVariant(m_ffd) : m_tables.value(at);
            // Both forms are filled whatever the field holds, and the caller picks the one it
            // needs; text that is not a number gives 0 in the integer form.
            m_props[P::ValueOfFieldInteger] = value.toLongLong();
            m_props[P::ValueOfFieldString] = value.toString();
        }
        return answer(Ok, ok);
    }
    // Summ1 to Summ4 are the same properties FNCloseCheckEx reads as payments, so a caller must
    // set them again before closing a receipt.
    case M::ReadCashDrawerSum:
        m_props[P::Summ1] = 0;
        m_props[P::Summ2] = 0;
        m_props[P::Summ3] = m_income;
        m_props[P::Summ4] = m_incomeReturn;
        return answer(Ok, ok);
    case M::GetCashReg:
        m_props[P::ContentsOfCashRegister] = intProp(P::RegisterNumber) == 241 ? m_memory.cash() : 0;
        return answer(Ok, ok);
    case M::ReadModelParamValue:
        m_props[P::ModelParamValue] = intProp(P::ModelParamNumber) == 82 ? FfdTable : FfdField;
        return answer(Ok, ok);
    case M::FNGetFiscalizationResult:
        m_props[P::TaxType] = m_taxBits;
        return answer(Ok, ok);
    case M::CashIncome:
    case M::CashOutcome: {
        if (!passwordOk())
            return answer(WrongPassword, QStringLiteral("Неверный пароль"));
        if (!m_memory.shiftOpen())
            return answer(WrongMode, QStringLiteral("Смена закрыта"));
        const qint64 sum = intProp(P::Summ1);
        // Taking out the whole drawer is allowed: with 50000 inside, 50000 passes and 50001 is
        // refused. The paper check follows, and cash moves only after both, so a refusal leaves
        // the drawer unchanged.
        if (method == M::CashOutcome && sum > m_memory.cash())
            return answer(NotEnoughCash, QStringLiteral("Недостаточно наличности в кассе"));
        if (m_paperOut)
            return answer(PaperOut, QStringLiteral("Нет бумаги"));
        m_memory.addCash(method == M::CashIncome ? sum : -sum);
        Document doc;
        doc.kind = method == M::CashIncome ? QStringLiteral("cash_in") : QStringLiteral("cash_out");
        doc.closing[P::Summ1] = sum;
        closeDocument(doc);
        return answer(Ok, ok);
    }
    // Needs no open shift and changes neither the drawer nor the income totals. The listed
    // properties are copied whether they were set or not, unlike in FNOperation, which skips unset
    // ones.
    case M::FNBuildCorrectionReceipt2: {
        if (!passwordOk())
            return answer(WrongPassword, QStringLiteral("Неверный пароль"));
        if (m_paperOut)
            return answer(PaperOut, QStringLiteral("Нет бумаги"));
        Document doc;
        doc.kind = QStringLiteral("correction");
        for (P p : {P::CorrectionType, P::CalculationSign, P::Summ1, P::Summ2, P::Summ3, P::TaxValue1, P::TaxValue2,
                    P::TaxValue3, P::TaxValue4, P::TaxValue5, P::TaxValue6})
            doc.closing[p] = prop(p);
        closeDocument(doc);
        return answer(Ok, ok);
    }
    case M::PrintReportWithoutCleaning:
    case M::PrintReportWithCleaning:
        if (!passwordOk())
            return answer(WrongPassword, QStringLiteral("Неверный пароль"));
        // Paper is checked before the shift is closed, so a Z report refused for lack of paper
        // leaves the shift open and can be repeated. An X report adds a printed line but no
        // document.
        if (m_paperOut)
            return answer(PaperOut, QStringLiteral("Нет бумаги"));
        if (method == M::PrintReportWithCleaning) {
            if (!m_memory.closeShift())
                return answer(WrongMode, QStringLiteral("Смена закрыта"));
            Document doc;
            doc.kind = QStringLiteral("z_report");
            closeDocument(doc);
        }
        m_printed << (method == M::PrintReportWithCleaning ? QStringLiteral("Z-ОТЧЕТ") : QStringLiteral("X-ОТЧЕТ"));
        return answer(Ok, ok);
    case M::PrintString:
        return print(prop(P::StringForPrinting).toString());
    case M::LoadAndPrint2DBarcode:
        return print(QStringLiteral("[QR %1]").arg(QString::fromUtf8(prop(P::BarCode).toByteArray())));
    case M::PrintCliche:
        return print(QStringLiteral("[клише]"));
    case M::PrintTrailer:
        return print(QStringLiteral("[подвал]"));
    case M::FNOperation: {
        if (!passwordOk())
            return answer(WrongPassword, QStringLiteral("Неверный пароль"));
        if (m_memory.shiftExpired())
            return answer(ShiftOver24h, QStringLiteral("Смена превысила 24 часа"));
        if (!m_memory.shiftOpen())
            return answer(WrongMode, QStringLiteral("Смена закрыта"));
        if (prop(P::Quantity).toDouble() <= 0)
            return answer(BadParameter, QStringLiteral("Неверное количество"));
        // The first position opens the receipt, and CheckType is read only then; changing it
        // before later positions has no effect on this receipt.
        if (!m_open) {
            Document doc;
            doc.kind = QStringLiteral("receipt");
            doc.checkType = int(intProp(P::CheckType));
            m_open = doc;
        }
        Position position;
        // Unset properties are left out, so a stored position shows exactly what was supplied. The
        // unit and the two payment signs are then removed from the map and must be set for each
        // position, while quantity, price, name and tax stay and carry over to the next one.
        for (P p : {P::Quantity, P::Price, P::MeasureUnit, P::StringForPrinting, P::Tax1, P::PaymentTypeSign, P::PaymentItemSign})
            if (m_props.contains(p))
                position.props[p] = prop(p);
        m_open->positions << position;
        // What a position takes is used by it.
        for (P p : {P::MeasureUnit, P::PaymentTypeSign, P::PaymentItemSign})
            m_props.remove(p);
        return answer(Ok, ok);
    }
    case M::FNCheckItemBarcode2: {
        const QByteArray code = prop(P::BarCode).toByteArray();
        if (code.isEmpty())
            return answer(BadParameter, QStringLiteral("Пустой код маркировки"));
        // The code waits here for FNAcceptMakringCode or FNDeclineMarkingCode, and a new check
        // replaces it. The method answers Ok even when the prepared check results are bad, so the
        // caller has to read those properties and decide.
        m_pendingCode = code;
        m_props[P::CheckItemLocalResult] = m_localResult;
        m_props[P::CheckItemLocalError] = m_localError;
        m_props[P::KMServerErrorCode] = m_serverError;
        m_props[P::KMServerCheckingStatus] = m_checkStatus;
        return answer(Ok, ok);
    }
    // Accepting uses up the waiting code, so a second accept without a new check is refused.
    case M::FNAcceptMakringCode:
        if (m_pendingCode.isEmpty())
            return answer(MarkingNotChecked, QStringLiteral("Код не проверен"));
        m_checkedCodes << QString::fromLatin1(m_pendingCode.toHex());
        m_pendingCode.clear();
        return answer(Ok, ok);
    case M::FNDeclineMarkingCode:
        m_pendingCode.clear();
        return answer(Ok, ok);
    case M::FNSendItemBarcode: {
        const QByteArray code = prop(P::BarCode).toByteArray();
        if (!m_open || m_open->positions.isEmpty())
            return answer(WrongMode, QStringLiteral("Нет позиции"));
        // Codes are compared as hex of the exact bytes. The working order is check, accept, add
        // the position, then send the code, since it is attached to the last position.
        if (!m_checkedCodes.contains(QString::fromLatin1(code.toHex())))
            return answer(MarkingNotChecked, QStringLiteral("Код маркировки не проверен"));
        m_open->positions.last().markingCode = code;
        return answer(Ok, ok);
    }
    case M::FNBeginSTLVTag:
        m_stlv.clear();
        return answer(Ok, ok);
    case M::FNAddTag:
        m_stlv.append({int(intProp(P::TagNumber)), prop(P::TagValueStr).toString()});
        return answer(Ok, ok);
    // Encodes the tags collected since FNBeginSTLVTag in the order they were added, each as a
    // two-byte tag, a two-byte length and the value, low byte first. Tag 1000 with the value AB
    // becomes E8 03 02 00 41 42. The list is kept, so a repeated call gives the same bytes.
    case M::GetTagAsTLV: {
        QByteArray tlv;
        for (const auto &[tag, value] : m_stlv) {
            const QByteArray bytes = value.toUtf8();
            char head[4];
            qToLittleEndian<quint16>(quint16(tag), head);
            // The length counts UTF-8 bytes, not characters, so a Cyrillic letter counts as two. A
            // value must stay within 65535 bytes to fit the field.
            qToLittleEndian<quint16>(quint16(bytes.size()), head + 2);
            tlv += QByteArray(head, 4) + bytes;
        }
        m_props[P::TLVData] = tlv;
        return answer(Ok, ok);
    }
    case M::FNSendTagOperation:
        if (!m_open || m_open->positions.isEmpty())
            return answer(WrongMode, QStringLiteral("Нет позиции"));
        // Tag 1162 takes its value from TagValueBin; any other number takes TLVData, where
        // GetTagAsTLV leaves its result. Both go to the last position, so this must follow its
        // FNOperation.
        if (intProp(P::TagNumber) == 1162)
            m_open->positions.last().productCode = prop(P::TagValueBin).toString();
        else
            m_open->positions.last().industryTlv = prop(P::TLVData).toByteArray();
        return answer(Ok, ok);
    case M::FNSendCustomerEmail:
        if (!m_open)
            return answer(WrongMode, QStringLiteral("Чек не открыт"));
        m_open->contact = prop(P::CustomerEmail).toString();
        return answer(Ok, ok);
    case M::FNSendTag:
        if (!m_open)
            return answer(WrongMode, QStringLiteral("Чек не открыт"));
        // Only tag 1203 is kept; others are accepted and dropped.
        if (intProp(P::TagNumber) == 1203)
            m_open->cashierInn = prop(P::TagValueStr).toString();
        return answer(Ok, ok);
    case M::FNCloseCheckEx: {
        if (!m_open)
            return answer(WrongMode, QStringLiteral("Чек не открыт"));
        if (m_paperOut)
            return answer(PaperOut, QStringLiteral("Нет бумаги"));
        qint64 total = 0;
        // Each position is rounded to a whole amount before it is added, so the total is a sum of
        // rounded lines: 0.333 at 9999 is 3329.667 and counts as 3330.
        for (const Position &p : m_open->positions)
            total += qRound64(p.props.value(P::Quantity).toDouble() * p.props.value(P::Price).toLongLong());
        total -= intProp(P::RoundingSumm);
        qint64 paid = 0;
        // All sixteen sums are counted on each close, including any left from an earlier receipt,
        // so the caller has to set the unused ones to zero.
        for (int i = 1; i <= 16; ++i)
            paid += intProp(ShtrihmProps::summ(i));
        // A refusal here keeps the receipt open with its positions, so closing can be tried again
        // with other sums.
        if (paid < total)
            return answer(ShortPayment, QStringLiteral("Сумма оплаты меньше итога чека"));
        Document doc = *m_open;
        for (int i = 1; i <= 16; ++i)
            doc.closing[ShtrihmProps::summ(i)] = prop(ShtrihmProps::summ(i));
        for (P p : {P::RoundingSumm, P::TaxType, P::StringForPrinting})
            if (m_props.contains(p))
                doc.closing[p] = prop(p);
        // Change leaves the drawer as cash. With a total of 3330 and 5000 in Summ1, the change is
        // 1670 and the drawer gains 3330. With 2000 in Summ1 and 1330 in Summ2 there is no change
        // and the drawer gains 2000, while income grows by 3330 both times.
        const qint64 change = qMax<qint64>(0, paid - total);
        if (doc.checkType == 1) {
            m_memory.addCash(intProp(P::Summ1) - change);
            m_income += total;
        } else {
            // Any check type other than 1 is handled as a return: Summ1 leaves the drawer in full,
            // and the total goes to the return sum.
            m_memory.addCash(-intProp(P::Summ1));
            m_incomeReturn += total;
        }
        m_open.reset();
        m_checkedCodes.clear();
        // Removed so that the next receipt does not inherit the rounding or tax system of this
        // one. The payment sums stay in the map.
        m_props.remove(P::RoundingSumm);
        m_props.remove(P::TaxType);
        closeDocument(doc);
        return answer(Ok, ok);
    }
    case M::FNFindDocument:
        if (m_documents.isEmpty())
            return answer(BadParameter, QStringLiteral("Документ не найден"));
        // Gives the sign of the newest document of any kind, whatever number was asked for, so a
        // receipt's sign must be read before another document is made.
        m_props[P::FiscalSignAsString] = m_documents.last().fiscalSign;
        return answer(Ok, ok);
    default:
        break;
    }
    return answer(BadParameter, QStringLiteral("Неизвестная команда"));
}

void ShtrihmSimulator::setPassword(int password)
{
    QMutexLocker lock(&m_mutex);
    m_password = password;
}

void ShtrihmSimulator::setFfdCode(int code)
{
    QMutexLocker lock(&m_mutex);
    m_ffd = code;
}

void ShtrihmSimulator::setTaxSystems(int bits)
{
    QMutexLocker lock(&m_mutex);
    m_taxBits = bits;
}

void ShtrihmSimulator::setUnsent(int count, const QDateTime &first)
{
    QMutexLocker lock(&m_mutex);
    m_memory.setUnsent(count, first);
}

void ShtrihmSimulator::setCashInDrawer(qint64 kopecks)
{
    QMutexLocker lock(&m_mutex);
    m_memory.setCash(kopecks);
}

void ShtrihmSimulator::openShiftAt(const QDateTime &at)
{
    QMutexLocker lock(&m_mutex);
    m_memory.openShiftAt(at);
}

// Writes straight to the cell, without the password, connection and range checks of WriteTable.
void ShtrihmSimulator::setTable(int table, int row, int field, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    m_tables[{table, row, field}] = value;
}

// Returns the stored cell itself, or an invalid value if it was never written. For the format
// version cell this is what was written, not m_ffd.
QVariant ShtrihmSimulator::table(int table, int row, int field) const
{
    QMutexLocker lock(&m_mutex);
    return m_tables.value({table, row, field});
}

// The values stay in force for each following FNCheckItemBarcode2 until they are set again.
void ShtrihmSimulator::setMarkingCheck(int localResult, int localError, int serverError, int status)
{
    QMutexLocker lock(&m_mutex);
    m_localResult = localResult;
    m_localError = localError;
    m_serverError = serverError;
    m_checkStatus = status;
}

// With false, Connect fails until FindDevice has succeeded once; after that it works through the
// other network. A connection already made is not dropped.
void ShtrihmSimulator::setRndisReachable(bool reachable)
{
    QMutexLocker lock(&m_mutex);
    m_rndisReachable = reachable;
}

// Stops printing, reports, cash moves, corrections and receipt closing. Positions can still be
// added, so paper can run out in the middle of a receipt.
void ShtrihmSimulator::setPaperOut(bool out)
{
    QMutexLocker lock(&m_mutex);
    m_paperOut = out;
}

void ShtrihmSimulator::setReachable(bool reachable)
{
    QMutexLocker lock(&m_mutex);
    m_reachable = reachable;
}

// The code is returned as given, so 0 would make the method report success without doing its work.
void ShtrihmSimulator::failNext(ShtrihmMethod method, int code, const QString &text)
{
    QMutexLocker lock(&m_mutex);
    m_failNext.insert(method, {code, text});
}

// Takes no lock itself, because failNext() locks on each call. Under fail_next, keys are method
// names and values are result codes; a key must match a name exactly, including case, and an
// unknown key is ignored.
void ShtrihmSimulator::applySimulatorSettings(const QVariantMap &s)
{
    applySharedSimulatorSettings(*this, s);
    const QVariantMap fail = s.value(QStringLiteral("fail_next")).toMap();
    for (auto it = fail.cbegin(); it != fail.cend(); ++it) {
        // Finds the method by trying each name, which relies on the enum values running from 0 to
        // ShtrihmMethodCount - 1 without gaps.
        for (int m = 0; m < ShtrihmMethodCount; ++m) {
            if (it.key() == QLatin1String(ShtrihmProps::name(ShtrihmMethod(m))))
                failNext(ShtrihmMethod(m), it.value().toInt(), QStringLiteral("Сбой, заданный в настройках симулятора"));
        }
    }
}

QStringList ShtrihmSimulator::log() const
{
    QMutexLocker lock(&m_mutex);
    return m_log;
}

// Clears only the log; printed lines and documents stay.
void ShtrihmSimulator::clearLog()
{
    QMutexLocker lock(&m_mutex);
    m_log.clear();
}

QList<ShtrihmSimulator::Document> ShtrihmSimulator::documents() const
{
    QMutexLocker lock(&m_mutex);
    return m_documents;
}

// Gives a copy of the receipt in progress, or an empty optional when none is open. Positions added
// later do not appear in a copy taken earlier.
std::optional<ShtrihmSimulator::Document> ShtrihmSimulator::openDocument() const
{
    QMutexLocker lock(&m_mutex);
    return m_open;
}

QStringList ShtrihmSimulator::printed() const
{
    QMutexLocker lock(&m_mutex);
    return m_printed;
}

bool ShtrihmSimulator::shiftOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_memory.shiftOpen();
}

qint64 ShtrihmSimulator::cashInDrawer() const
{
    QMutexLocker lock(&m_mutex);
    return m_memory.cash();
}
