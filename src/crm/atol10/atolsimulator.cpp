/*
 * Plays a cash register in memory: the setters collect input parameters, call() runs one operation
 * on them, and the getters read what it put out. call() hands the work to run(), which first
 * applies planned failures and the connection state, then switches over the operation, with ok()
 * and fail() recording the outcome for errorCode(). A receipt grows in m_open from opening to
 * close, and a finished document takes its number, time and sign from m_memory, which also holds
 * the shift and the cash. One non-recursive mutex guards this state: public entry points lock it,
 * private helpers expect it held, except setParam() and output(), which lock for themselves.
 * Operations other than Open need create() and then a successful Open first.
 */
#include "atolsimulator.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

namespace {
// Text of a parameter for the log. Byte arrays become spaced hex, so {0x01, 0xAB} reads "01 ab"
// and binary data cannot garble a log line.
QString shown(const QVariant &value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromLatin1(value.toByteArray().toHex(' '));
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toString(Qt::ISODate);
    return value.toString();
}

// The library speaks roubles; the fiscal memory keeps kopecks.
qint64 kopecks(double roubles)
{
    // Rounds instead of truncating, because a sum such as 0.29 has no exact double and 0.29 * 100
    // can land just under 29.
    return qRound64(roubles * 100);
}

// Appends the low byte first whatever the host's byte order: 0x0102 goes out as 02 01.
void appendLe16(QByteArray *out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out->append(b, 2);
}
} // namespace

// The sign is the first four bytes of a SHA-1 read as one 32-bit number, then reduced below
// 4000000000: ffffffff is 4294967295 and gives 294967295. The lambda reads m_settings when it is
// run, so a change of settings changes the signs made afterwards.
AtolSimulator::AtolSimulator()
    : m_memory({}, [this](int number) {
        // Signed with the connection settings, so two simulated registers
        // sign the same number differently.
        return QString::number(QCryptographicHash::hash(QByteArray::number(number) + m_settings.toUtf8(), QCryptographicHash::Sha1)
                                   .left(4)
                                   .toHex()
                                   .toUInt(nullptr, 16)
                               % 4000000000u);
    })
{
}

void AtolSimulator::setClock(FiscalMemory::Clock clock)
{
    QMutexLocker lock(&m_mutex);
    m_memory.setClock(std::move(clock));
}

bool AtolSimulator::create()
{
    QMutexLocker lock(&m_mutex);
    m_log << QStringLiteral("create");
    m_created = true;
    return true;
}

// Ends the session but not the register: the shift, cash, documents, settings and even a receipt
// in progress are still there after the next create().
void AtolSimulator::destroy()
{
    QMutexLocker lock(&m_mutex);
    m_log << QStringLiteral("destroy");
    m_created = false;
    m_opened = false;
}

// Does not go through run(), so it works before create() and while the register is unreachable.
int AtolSimulator::setSettings(const std::wstring &settings)
{
    QMutexLocker lock(&m_mutex);
    m_log << QStringLiteral("set_settings");
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromStdWString(settings).toUtf8());
    // Text that is not a JSON object is refused before anything is stored, so the earlier settings
    // stay in force.
    if (!doc.isObject())
        return fail(BadSettings, QStringLiteral("Неверные настройки соединения"));
    m_settings = QString::fromStdWString(settings);
    // A missing "simulator" key yields an empty map here, and applyBlock() then changes nothing.
    applyBlock(doc.object().value(QStringLiteral("simulator")).toObject().toVariantMap());
    return ok();
}

QString AtolSimulator::currentSettings()
{
    QMutexLocker lock(&m_mutex);
    m_log << QStringLiteral("get_settings");
    return m_settings;
}

bool AtolSimulator::showProperties(void *qtParent)
{
    Q_UNUSED(qtParent)
    QMutexLocker lock(&m_mutex);
    m_log << QStringLiteral("show_properties");
    // Empty or unreadable settings parse to an empty object, so the dialog then leaves just
    // {"Port":"USB"}. The "simulator" block is kept in the text but not applied again.
    QJsonObject settings = QJsonDocument::fromJson(m_settings.toUtf8()).object();
    settings.insert(QStringLiteral("Port"), QStringLiteral("USB"));
    m_settings = QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact));
    return true;
}

void AtolSimulator::applySimulatorSettings(const QVariantMap &settings)
{
    QMutexLocker lock(&m_mutex);
    applyBlock(settings);
}

// The caller holds m_mutex; locking here would deadlock. A key that is absent leaves its part of
// the state as it was.
void AtolSimulator::applyBlock(const QVariantMap &s)
{
    // The demo's way of asking for a register of another make-up or in
    // trouble, through the settings text the library gets anyway.
    if (s.contains(QStringLiteral("ffd")))
        m_ffd = s.value(QStringLiteral("ffd")).toUInt();
    if (s.contains(QStringLiteral("tag1290")))
        m_tag1290 = s.value(QStringLiteral("tag1290")).toUInt();
    if (s.contains(QStringLiteral("paper_out")))
        m_paperOut = s.value(QStringLiteral("paper_out")).toBool();
    if (s.contains(QStringLiteral("unsent"))) {
        const int unsent = s.value(QStringLiteral("unsent")).toInt();
        // A backlog needs a date for its oldest document, so one is put a day back; with a count
        // of 0 the date is null.
        m_memory.setUnsent(unsent, unsent > 0 ? m_memory.now().addDays(-1) : QDateTime());
    }
    if (s.contains(QStringLiteral("shift_hours_ago"))) {
        // Counts back from the register's own clock, not the system's: 25 hours ago is now minus
        // 90000 seconds, a shift already past its 24 hours.
        m_memory.openShiftAt(m_memory.now().addSecs(-3600 * s.value(QStringLiteral("shift_hours_ago")).toLongLong()));
    }
    // Works one way: true cuts the connection, while false or no key does not restore it.
    // setReachable(true) does that.
    if (s.value(QStringLiteral("unreachable")).toBool())
        m_reachable = false;
}

bool AtolSimulator::isOpened()
{
    QMutexLocker lock(&m_mutex);
    m_log << QStringLiteral("is_opened");
    // m_opened can still be true after the link is cut, until the next call notices it, hence the
    // second condition.
    return m_opened && m_reachable;
}

// Describes the latest outcome, as ok() resets it to 0. Reading it is not logged and does not
// disturb it.
int AtolSimulator::errorCode()
{
    QMutexLocker lock(&m_mutex);
    return m_errorCode;
}

QString AtolSimulator::errorDescription()
{
    QMutexLocker lock(&m_mutex);
    return m_errorText;
}

// Parameters stay in the order they were first set, which formTlv() relies on. Setting one again
// replaces its value in place, though the log shows both settings. `kind` is for the log alone.
void AtolSimulator::setParam(int param, const QVariant &value, const QString &kind)
{
    QMutexLocker lock(&m_mutex);
    m_log << QStringLiteral("set %1 %2 %3").arg(param).arg(kind, shown(value));
    for (auto &p : m_in) {
        if (p.first == param) {
            p.second = value;
            return;
        }
    }
    m_in.append({param, value});
}

// Outputs last until the next call() clears them. One that was not filled gives an invalid
// QVariant, which the typed getters turn into 0, false or empty.
QVariant AtolSimulator::output(int param) const
{
    QMutexLocker lock(&m_mutex);
    return m_out.value(param);
}

// Tells a parameter that was not set from one set to 0, a difference lost when in() is converted
// to a number.
bool AtolSimulator::has(int param) const
{
    for (const auto &p : m_in)
        if (p.first == param)
            return true;
    return false;
}

QVariant AtolSimulator::in(int param) const
{
    for (const auto &p : m_in)
        if (p.first == param)
            return p.second;
    return {};
}

// Returns -1 so that a caller can record the error and leave in one statement: return fail(...).
int AtolSimulator::fail(int code, const QString &text)
{
    m_errorCode = code;
    m_errorText = text;
    return -1;
}

int AtolSimulator::ok()
{
    m_errorCode = 0;
    m_errorText = QStringLiteral("Ошибок нет");
    return 0;
}

// Old outputs go before the operation and inputs go after it, on failure too, so a retry must set
// every parameter again. The log gets the bare name on success and, for example, "name -> 44" on
// failure.
int AtolSimulator::call(AtolCall what)
{
    QMutexLocker lock(&m_mutex);
    m_out.clear();
    const int result = run(what);
    m_in.clear();
    m_log << (result == 0 ? QString::fromLatin1(atolCallName(what))
                          : QStringLiteral("%1 -> %2").arg(QLatin1String(atolCallName(what))).arg(m_errorCode));
    return result;
}

// 0 is closed, 1 open, 2 open for too long. needShiftUsable() and the shift state query both
// depend on these numbers.
uint AtolSimulator::shiftState() const
{
    if (!m_memory.shiftOpen())
        return 0;
    return m_memory.shiftExpired() ? 2 : 1;
}

// Refuses an expired shift but not a closed one: the shift is opened here, so the first document
// of the day needs no separate call. Returns non-zero when the caller must stop.
int AtolSimulator::needShiftUsable()
{
    if (shiftState() == 2)
        return fail(ShiftExpired, QStringLiteral("Смена превысила 24 часа"));
    m_memory.openShift();
    return 0;
}

int AtolSimulator::print(const QString &line)
{
    if (m_paperOut)
        return fail(NoPaper, QStringLiteral("Нет бумаги"));
    // Read from the inputs of the call in progress, so alignment holds for one line. When it was
    // not set it reads as 0.
    const uint align = in(AtolParam::Alignment).toUInt();
    m_printed << (align == AtolParam::AlignCentre ? QStringLiteral("<c>")
                  : align == AtolParam::AlignRight ? QStringLiteral("<r>")
                                                   : QString())
                     + line;
    return ok();
}

// Takes the document by value and asks for one stamp, so number, time and sign belong together.
// Both result flags end up true; a caller whose printing failed must correct m_lastPrinted
// afterwards.
int AtolSimulator::closeDocument(Document document)
{
    const FiscalMemory::Stamp stamp = m_memory.stamp();
    document.number = uint(stamp.number);
    document.at = stamp.at;
    document.fiscalSign = stamp.fiscalSign;
    m_documents << document;
    m_lastClosed = true;
    m_lastPrinted = true;
    return ok();
}

// Each record is a two-byte tag, a two-byte length and the value, in the order the parameters were
// set. Tag 1000 with the string "AB" gives e8 03 02 00 41 42.
QByteArray AtolSimulator::formTlv() const
{
    QByteArray out;
    for (const auto &[tag, value] : m_in) {
        // Larger ids do not fit the two-byte tag field and would be cut down to some other tag.
        if (tag >= 65536)
            continue;
        QByteArray bytes;
        // Strings go as UTF-8, so the length counts bytes, not characters. Dates become decimal
        // text of seconds since the epoch, and the remaining types decimal text too.
        if (value.typeId() == QMetaType::QByteArray)
            bytes = value.toByteArray();
        else if (value.typeId() == QMetaType::QString)
            bytes = value.toString().toUtf8();
        else if (value.typeId() == QMetaType::QDateTime)
            bytes = QByteArray::number(value.toDateTime().toSecsSinceEpoch());
        else
            bytes = QByteArray::number(value.toLongLong());
        appendLe16(&out, quint16(tag));
        appendLe16(&out, quint16(bytes.size()));
        out.append(bytes);
    }
    return out;
}

// The order of the checks before the switch matters: handle, planned failure, connection drop,
// reachability, Open, then an opened connection. The caller holds the mutex, and a zero return has
// always passed through ok().
int AtolSimulator::run(AtolCall what)
{
    using namespace AtolParam;
    if (!m_created)
        return fail(MissingParam, QStringLiteral("Обработчик драйвера не создан"));
    if (m_failNext.contains(what)) {
        // take() removes the plan, so it fires once. It comes before the connection checks and
        // leaves an open receipt open, while the document flags are cleared so that
        // CheckDocumentClosed answers "not closed".
        const auto [code, text] = m_failNext.take(what);
        m_lastClosed = m_lastPrinted = false;
        return fail(code, text);
    }
    // The countdown moves only on a matching call. With 2 planned, the first such call makes it 1
    // and goes on, the second makes it 0 and drops the link before doing its work. A call ended by
    // a planned failure is not counted.
    if (m_dropAt && m_dropAt->first == what && --m_dropAt->second <= 0) {
        m_dropAt.reset();
        m_reachable = false;
    }
    if (!m_reachable) {
        // Losing the link also ends the session, so after the link returns Open must be called
        // again.
        m_opened = false;
        return fail(NoConnection, QStringLiteral("Нет связи с ККТ"));
    }
    if (what == AtolCall::Open) {
        m_opened = true;
        return ok();
    }
    if (!m_opened)
        return fail(NoConnection, QStringLiteral("Соединение с ККТ не установлено"));

    // Checks presence, not value, and reports the first absent parameter. It returns -1 with the
    // error already recorded, so callers just return -1.
    auto missing = [this](std::initializer_list<int> params) {
        for (int p : params)
            if (!has(p))
                return fail(MissingParam, QStringLiteral("Не задан параметр %1").arg(p));
        return 0;
    };
    switch (what) {
    case AtolCall::Open:
        break;
    case AtolCall::QueryData:
        if (missing({DataType}))
            return -1;
        switch (in(DataType).toUInt()) {
        case DataShiftState:
            m_out[ShiftState] = shiftState();
            return ok();
        case DataCashSum:
            m_out[Sum] = m_memory.cash() / 100.0;
            return ok();
        case DataUnitVersion:
            m_out[UnitVersion] = in(UnitType).toUInt() == UnitBootloader ? QStringLiteral("3.0.12") : QStringLiteral("5.10.7.2");
            return ok();
        case DataLastDocument:
            m_out[DocumentNumber] = m_memory.lastNumber();
            return ok();
        case DataConnectionCheck:
            return ok();
        }
        return fail(MissingParam, QStringLiteral("Неизвестный тип запроса"));
    case AtolCall::QueryStorageData:
        if (missing({StorageDataType}))
            return -1;
        switch (in(StorageDataType).toUInt()) {
        case StorageTag:
            if (in(TagNumber).toUInt() != uint(AtolTag::ConditionsOfUse))
                return fail(MissingParam, QStringLiteral("Тег не поддерживается"));
            m_out[TagValue] = m_tag1290;
            return ok();
        case StorageExchange:
            m_out[UnsentCount] = m_memory.unsent();
            m_out[FirstUnsentDate] = m_memory.firstUnsent();
            return ok();
        case StorageLastDocument:
            m_out[FiscalSign] = m_memory.lastFiscalSign();
            m_out[DocumentNumber] = m_memory.lastNumber();
            return ok();
        case StorageFfdVersions:
            m_out[FfdVersion] = m_ffd;
            return ok();
        case StorageRegistration:
            m_out[AtolTag::TaxSystems] = m_tag1062;
            return ok();
        }
        return fail(MissingParam, QStringLiteral("Неизвестный тип запроса к ФН"));
    case AtolCall::OperatorLogin:
        // Only what was set is replaced: a login with a name alone keeps the tax number of the
        // previous one.
        if (has(AtolTag::CashierName))
            m_cashier = in(AtolTag::CashierName).toString();
        if (has(AtolTag::CashierInn))
            m_cashierInn = in(AtolTag::CashierInn).toString();
        return ok();
    case AtolCall::OpenReceipt: {
        if (m_open)
            return fail(ReceiptOpen, QStringLiteral("Чек уже открыт"));
        if (m_nonfiscalOpen)
            return fail(ReceiptOpen, QStringLiteral("Открыт нефискальный документ"));
        if (missing({DocumentType}))
            return -1;
        const uint type = in(DocumentType).toUInt();
        if (type != DocSale && type != DocSaleReturn && type != DocCorrectionIncome && type != DocCorrectionExpense)
            return fail(MissingParam, QStringLiteral("Неверный тип чека"));
        if (needShiftUsable())
            return -1;
        Document doc;
        doc.kind = type == DocSale || type == DocSaleReturn ? QStringLiteral("receipt") : QStringLiteral("correction");
        // The inputs are wiped when this call ends, so all are copied. CloseReceipt later reads
        // the document type from this copy.
        for (const auto &[p, v] : m_in)
            doc.params.insert(p, v);
        m_open = doc;
        return ok();
    }
    case AtolCall::Registration: {
        if (!m_open)
            return fail(ReceiptNotOpen, QStringLiteral("Чек не открыт"));
        if (missing({PositionName, Price, Quantity, TaxType}))
            return -1;
        // The code must match, as text, one that went through AcceptMarkingCode since the last
        // receipt was closed or cancelled.
        if (has(MarkingCode) && !m_acceptedCodes.contains(in(MarkingCode).toString()))
            return fail(MarkingNotChecked, QStringLiteral("Код маркировки не проверен"));
        Position position;
        for (const auto &[p, v] : m_in)
            position.params.insert(p, v);
        m_open->positions << position;
        // Each position is rounded to kopecks before it is added: 10.10 * 0.333 = 3.3633 adds
        // 3.36.
        m_open->total += qRound64(in(Price).toDouble() * in(Quantity).toDouble() * 100) / 100.0;
        return ok();
    }
    case AtolCall::Payment:
        if (!m_open)
            return fail(ReceiptNotOpen, QStringLiteral("Чек не открыт"));
        if (missing({PaymentType, PaymentSum}))
            return -1;
        m_open->payments.append({in(PaymentType).toUInt(), in(PaymentSum).toDouble()});
        return ok();
    case AtolCall::ReceiptTax:
        if (!m_open)
            return fail(ReceiptNotOpen, QStringLiteral("Чек не открыт"));
        if (missing({TaxType, TaxSum}))
            return -1;
        m_open->taxes.append({in(TaxType).toUInt(), in(TaxSum).toDouble()});
        return ok();
    case AtolCall::ReceiptTotal:
        if (!m_open)
            return fail(ReceiptNotOpen, QStringLiteral("Чек не открыт"));
        if (missing({Sum}))
            return -1;
        // Replaces the sum of the positions, so it belongs after the last Registration; a later
        // one would add to this figure.
        m_open->total = in(Sum).toDouble();
        return ok();
    case AtolCall::CloseReceipt: {
        if (!m_open)
            return fail(ReceiptNotOpen, QStringLiteral("Чек не открыт"));
        // Cleared before the checks, so a refused close is reported as not closed. The receipt
        // itself stays in m_open and can be paid further, closed again or cancelled.
        m_lastClosed = m_lastPrinted = false;
        if (m_paperOut)
            return fail(NoPaper, QStringLiteral("Нет бумаги"));
        double paid = 0;
        double cash = 0;
        for (const auto &[type, sum] : m_open->payments) {
            paid += sum;
            if (type == 0)
                cash += sum;
        }
        // Half a kopeck of slack absorbs double rounding without hiding a real shortage: 99.99
        // paid against 100.00 is still refused. Corrections are not held to this.
        if (m_open->kind == QLatin1String("receipt") && paid + 0.005 < m_open->total)
            return fail(PaymentShort, QStringLiteral("Сумма оплат меньше итога чека"));
        const uint type = m_open->params.value(DocumentType).toUInt();
        // Change leaves the drawer as cash. For a total of 150 paid with 200 in cash, change is 50
        // and the drawer gains 150; with 100 by card and 100 in cash it gains 50. For the other
        // document types the whole cash part is taken out.
        const double change = qMax(0.0, paid - m_open->total);
        if (type == DocSale || type == DocCorrectionIncome)
            m_memory.addCash(kopecks(cash - change));
        else
            m_memory.addCash(-kopecks(cash));
        // Copied out before m_open is reset, since closeDocument() still needs the contents.
        Document doc = *m_open;
        m_open.reset();
        // Accepted codes serve one receipt; the next must have its codes checked anew.
        m_acceptedCodes.clear();
        return closeDocument(doc);
    }
    case AtolCall::CancelReceipt:
        m_acceptedCodes.clear();
        // A nonfiscal document is cancelled first. It cannot coexist with a receipt, because each
        // refuses to open while the other is open.
        if (m_nonfiscalOpen) {
            m_nonfiscalOpen = false;
            return ok();
        }
        if (!m_open)
            return fail(ReceiptNotOpen, QStringLiteral("Чек не открыт"));
        m_open.reset();
        return ok();
    case AtolCall::CheckDocumentClosed:
        m_out[DocumentClosed] = m_lastClosed;
        m_out[DocumentPrinted] = m_lastPrinted;
        return ok();
    case AtolCall::CashIncome:
    case AtolCall::CashOutcome: {
        if (m_open)
            return fail(ReceiptOpen, QStringLiteral("Чек уже открыт"));
        if (missing({Sum}))
            return -1;
        if (needShiftUsable())
            return -1;
        const double sum = in(Sum).toDouble();
        // Compared in whole kopecks, so paying out exactly what is in the drawer is allowed.
        if (what == AtolCall::CashOutcome && kopecks(sum) > m_memory.cash())
            return fail(NoCashInDrawer, QStringLiteral("Недостаточно наличных в денежном ящике"));
        if (m_paperOut)
            return fail(NoPaper, QStringLiteral("Нет бумаги"));
        m_memory.addCash(what == AtolCall::CashIncome ? kopecks(sum) : -kopecks(sum));
        Document doc;
        doc.kind = what == AtolCall::CashIncome ? QStringLiteral("cash_in") : QStringLiteral("cash_out");
        doc.total = sum;
        return closeDocument(doc);
    }
    case AtolCall::Report: {
        if (missing({ReportType}))
            return -1;
        if (m_open)
            return fail(ReceiptOpen, QStringLiteral("Чек уже открыт"));
        // An X report prints a line but makes no document, takes no number and leaves the shift
        // open. Any other report type is handled as the closing Z report.
        if (in(ReportType).toUInt() == ReportX) {
            if (m_paperOut) {
                m_lastClosed = m_lastPrinted = false;
                return fail(NoPaper, QStringLiteral("Нет бумаги"));
            }
            m_printed << QStringLiteral("X-ОТЧЕТ");
            m_lastClosed = m_lastPrinted = true;
            return ok();
        }
        if (!m_memory.closeShift())
            return fail(ShiftClosed, QStringLiteral("Смена закрыта"));
        Document doc;
        doc.kind = QStringLiteral("z_report");
        // The return value is dropped because the paper decides the outcome. Without paper the
        // call fails, yet CheckDocumentClosed answers closed but not printed, and repeating the
        // report finds the shift closed.
        closeDocument(doc);
        if (m_paperOut) {
            // The storage has closed the shift; only the paper is missing.
            m_lastPrinted = false;
            return fail(NoPaper, QStringLiteral("Нет бумаги"));
        }
        m_printed << QStringLiteral("Z-ОТЧЕТ");
        return ok();
    }
    case AtolCall::BeginNonfiscal:
        if (m_open || m_nonfiscalOpen)
            return fail(ReceiptOpen, QStringLiteral("Документ уже открыт"));
        m_nonfiscalOpen = true;
        return ok();
    case AtolCall::EndNonfiscal:
        if (!m_nonfiscalOpen)
            return fail(ReceiptNotOpen, QStringLiteral("Документ не открыт"));
        m_nonfiscalOpen = false;
        return ok();
    case AtolCall::PrintText:
        return print(in(Text).toString());
    case AtolCall::PrintBarcode:
        if (missing({Barcode, BarcodeType}))
            return -1;
        return print(QStringLiteral("[QR %1]").arg(in(Barcode).toString()));
    case AtolCall::WriteDeviceSetting:
        if (missing({SettingId, SettingValue}))
            return -1;
        m_deviceSettings.insert(in(SettingId).toUInt(), in(SettingValue));
        return ok();
    case AtolCall::ReadDeviceSetting:
        if (missing({SettingId}))
            return -1;
        m_out[SettingValue] = m_deviceSettings.value(in(SettingId).toUInt());
        return ok();
    case AtolCall::FormTlv:
        m_out[TagValue] = formTlv();
        return ok();
    case AtolCall::PingMarkingServer:
        // One poll, so the first status call after a ping already reports the server ready.
        m_markingServerPolls = 1;
        return ok();
    case AtolCall::MarkingServerStatus:
        // The counter goes on below zero, hence the comparison with <= 0: once ready, the server
        // stays ready.
        m_out[MarkingServerReady] = --m_markingServerPolls <= 0;
        m_out[MarkingServerResponseTime] = 120u;
        m_out[MarkingServerError] = m_markingServerError;
        m_out[MarkingServerErrorText] = m_markingServerErrorText;
        return ok();
    case AtolCall::BeginMarkingValidation: {
        if (missing({MarkingCode, MarkingCodeType, MarkingStatus}))
            return -1;
        // A new validation replaces one still in progress. The number of polls is copied now, so a
        // later setValidationPolls() affects the next validation.
        Validation v;
        v.code = in(MarkingCode).toString();
        v.pollsLeft = m_validationPolls;
        m_validation = v;
        // Without the marking server the storage checks the code alone.
        m_out[MarkingValidationResult] = in(MarkingOffline).toBool() ? (m_markingResult & 0x3u) | 0x10u : m_markingResult;
        // Kept apart from m_out, which the next call clears, so that the status call can give it
        // again. With the default 15, the offline answer is (15 & 3) | 16 = 19.
        m_validationResult = m_out[MarkingValidationResult].toUInt();
        return ok();
    }
    case AtolCall::MarkingValidationStatus:
        if (!m_validation)
            return fail(ReceiptNotOpen, QStringLiteral("Проверка КМ не начата"));
        // With two polls the first status call leaves 1 and is not ready; the second leaves 0 and
        // is. The result is put out only once ready.
        m_validation->done = --m_validation->pollsLeft <= 0;
        m_out[MarkingValidationReady] = m_validation->done;
        if (m_validation->done)
            m_out[MarkingValidationResult] = m_validationResult;
        return ok();
    case AtolCall::AcceptMarkingCode:
        if (!m_validation || !m_validation->done)
            return fail(MarkingNotChecked, QStringLiteral("Проверка КМ не завершена"));
        // The code becomes usable in Registration and the validation ends, so a further status
        // call fails until a new one begins.
        m_acceptedCodes << m_validation->code;
        m_validation.reset();
        return ok();
    // All three drop the validation in progress and succeed even when there is none. Codes
    // accepted earlier stay accepted.
    case AtolCall::DeclineMarkingCode:
    case AtolCall::CancelMarkingValidation:
    case AtolCall::ClearMarkingValidationResult:
        m_validation.reset();
        return ok();
    case AtolCall::MarkingValidationsReady:
        // Ready means no validation is left waiting to be accepted or dropped, unless a test holds
        // the answer back.
        m_out[MarkingValidationReady] = !m_validation && !m_holdValidations;
        return ok();
    }
    return fail(MissingParam, QStringLiteral("Неизвестный вызов"));
}

void AtolSimulator::setFfdCode(uint code)
{
    QMutexLocker lock(&m_mutex);
    m_ffd = code;
}

void AtolSimulator::setConditionsOfUse(uint tag1290)
{
    QMutexLocker lock(&m_mutex);
    m_tag1290 = tag1290;
}

void AtolSimulator::setTaxSystems(uint tag1062)
{
    QMutexLocker lock(&m_mutex);
    m_tag1062 = tag1062;
}

void AtolSimulator::setUnsent(int count, const QDateTime &first)
{
    QMutexLocker lock(&m_mutex);
    m_memory.setUnsent(count, first);
}

// Sets the drawer's content outright, unlike CashIncome, which adds to it and makes a document.
void AtolSimulator::setCashInDrawer(double roubles)
{
    QMutexLocker lock(&m_mutex);
    m_memory.setCash(kopecks(roubles));
}

void AtolSimulator::openShiftAt(const QDateTime &at)
{
    QMutexLocker lock(&m_mutex);
    m_memory.openShiftAt(at);
}

// Writes to the same store as WriteDeviceSetting and ReadDeviceSetting, but needs no connection
// and leaves no trace in the log.
void AtolSimulator::setDeviceSetting(uint number, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    m_deviceSettings.insert(number, value);
}

QVariant AtolSimulator::deviceSetting(uint number) const
{
    QMutexLocker lock(&m_mutex);
    return m_deviceSettings.value(number);
}

void AtolSimulator::setMarkingServerError(uint code, const QString &text)
{
    QMutexLocker lock(&m_mutex);
    m_markingServerError = code;
    m_markingServerErrorText = text;
}

// Read when a validation begins; one already running keeps the result it was given.
void AtolSimulator::setMarkingResult(uint result)
{
    QMutexLocker lock(&m_mutex);
    m_markingResult = result;
}

void AtolSimulator::setValidationPolls(int polls)
{
    QMutexLocker lock(&m_mutex);
    m_validationPolls = polls;
}

void AtolSimulator::holdValidations(bool hold)
{
    QMutexLocker lock(&m_mutex);
    m_holdValidations = hold;
}

void AtolSimulator::setPaperOut(bool out)
{
    QMutexLocker lock(&m_mutex);
    m_paperOut = out;
}

// Going out of reach closes the connection at once. Coming back does not reopen it: the driver has
// to call Open.
void AtolSimulator::setReachable(bool reachable)
{
    QMutexLocker lock(&m_mutex);
    m_reachable = reachable;
    if (!reachable)
        m_opened = false;
}

// Holds one plan at a time, a new one replacing the last. Counting starts from now, so earlier
// calls do not matter.
void AtolSimulator::loseConnectionAt(AtolCall what, int nth)
{
    QMutexLocker lock(&m_mutex);
    m_dropAt = std::make_pair(what, nth);
}

// Keeps one plan per kind of call: planning the same call twice before it happens leaves just the
// second.
void AtolSimulator::failNext(AtolCall what, int code, const QString &text)
{
    QMutexLocker lock(&m_mutex);
    m_failNext.insert(what, {code, text});
}

// Returned by value, so the caller can read it after the lock is released while another thread
// goes on logging.
QStringList AtolSimulator::log() const
{
    QMutexLocker lock(&m_mutex);
    return m_log;
}

void AtolSimulator::clearLog()
{
    QMutexLocker lock(&m_mutex);
    m_log.clear();
}

QList<AtolSimulator::Document> AtolSimulator::documents() const
{
    QMutexLocker lock(&m_mutex);
    return m_documents;
}

// Empty when no receipt or correction is in progress; a nonfiscal document does not show here.
std::optional<AtolSimulator::Document> AtolSimulator::openDocument() const
{
    QMutexLocker lock(&m_mutex);
    return m_open;
}

QStringList AtolSimulator::printed() const
{
    QMutexLocker lock(&m_mutex);
    return m_printed;
}

bool AtolSimulator::shiftOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_memory.shiftOpen();
}

uint AtolSimulator::lastDocumentNumber() const
{
    QMutexLocker lock(&m_mutex);
    return uint(m_memory.lastNumber());
}

int AtolSimulator::unsentCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_memory.unsent();
}

double AtolSimulator::cashInDrawer() const
{
    QMutexLocker lock(&m_mutex);
    return m_memory.cash() / 100.0;
}

// The name from the latest login that carried one. Closing a shift or destroying the handle does
// not clear it.
QString AtolSimulator::cashier() const
{
    QMutexLocker lock(&m_mutex);
    return m_cashier;
}
