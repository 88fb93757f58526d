/*
 * Drives an ATOL register through the vendor library's parameter interface: a method sets
 * parameters on m_api, issues an AtolCall, where 0 means success, and reads the answer back from
 * parameters. Parameters therefore have to be set right before their call, and answers and errors
 * read before the next one. init() comes first: it creates and opens the connection, writes the
 * options and finds the fiscal format, without which it fails. Failures are turned into a
 * CrmResult from lastError(), and the cashier's name, the format and the tax systems are kept
 * between calls.
 */
#include "atol10crm.h"

#include "atollibrary.h"
#include "atolsimulator.h"
#include "crm/crmcodes.h"
#include "devices/deviceworker.h"
#include "settings/settings.h"

#include <QDebug>
#include <QJsonObject>

using namespace AtolParam;

namespace {
// A code not listed, including the 0 that ffdVersion() stores after a failed read, becomes
// FfdUnknown, and init() then fails.
QString ffdNameOf(uint code)
{
    switch (code) {
    case 105:
        return QString::fromLatin1(CrmCodes::Ffd105);
    case 110:
        return QString::fromLatin1(CrmCodes::Ffd11);
    case 120:
        return QString::fromLatin1(CrmCodes::Ffd12);
    }
    return QString::fromLatin1(CrmCodes::FfdUnknown);
}

struct ConditionBit
{
    uint bit;
    const char *name;
};
const ConditionBit conditionBits[] = {
    {0x2, "ПРИНТЕР В АВТОМАТЕ"},   {0x4, "АС БСО"},           {0x20, "ККТ ДЛЯ ИНТЕРНЕТ"},
    {0x40, "ПОДАКЦИЗНЫЕ ТОВАРЫ"},  {0x100, "ТМТ"},            {0x200, "ККТ ДЛЯ УСЛУГ"},
    {0x400, "ПРОВЕДЕНИЕ АЗАРТНОЙ ИГРЫ"}, {0x800, "ПРОВЕДЕНИЕ ЛОТЕРЕИ"}, {0x1000, "ЛОМБАРД"},
    {0x2000, "СТРАХОВАНИЕ"}};
constexpr uint InternetOnlyBit = 0x20;

} // namespace

// api may be null when no library could be loaded. init(), isConnected() and close() test for
// that; the other methods count on init() having succeeded.
Atol10CRM::Atol10CRM(std::unique_ptr<AtolApi> api, QObject *parent)
    : AbstractCRM(parent)
    , m_api(std::move(api))
    , m_pause([](int ms) { return DeviceWorker::pause(ms); })
{
}

// A virtual call from a destructor reaches this class's own close(), not one of a derived class.
Atol10CRM::~Atol10CRM()
{
    close();
}

// Chooses between simulator and vendor library by the settings. The result is configured but not
// connected: init() opens it. Ownership follows the QObject parent, or the caller when there is
// none.
Atol10CRM *Atol10CRM::fromSettings(QObject *parent)
{
    const CrmAtol10Settings *atol = Settings::global()->crmAtol10();
    auto api = vendorApi<AtolApi, AtolSimulator, AtolLibrary>(QStringLiteral("Атол"), QStringLiteral("ККТ"), atol->simulator(),
                                                             atol->libraryPath(), atol->libraryName());
    auto *crm = new Atol10CRM(std::move(api), parent);
    crm->setSettings(atol->deviceSettings());
    return crm;
}

QString Atol10CRM::settingsForLog(const QString &settings)
{
    // The library's settings may carry the register's access and user
    // passwords: the log shows their length, never the value.
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(settings.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QStringLiteral("<%1 символов, не JSON>").arg(settings.size());
    QJsonObject object = doc.object();
    // The match ignores case: {"UserPassword":"1234"} is logged with "<длина 4>". Going through
    // QVariant gives a length for numbers too, so 30 shows as 2.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key().contains(QLatin1String("password"), Qt::CaseInsensitive))
            it.value() = QStringLiteral("<длина %1>").arg(it.value().toVariant().toString().size());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void Atol10CRM::setSettings(const QString &settings)
{
    qDebug().noquote() << "Set Alot10 settings:" << settingsForLog(settings);
    // std::wstring keeps the text null-terminated for the library.
    m_settingsText = settings.toStdWString();
    m_hasSettings = !settings.isEmpty();
}

Atol10CRM::LibError Atol10CRM::lastError()
{
    return {m_api->errorCode(), m_api->errorDescription()};
}

void Atol10CRM::logResult()
{
    const LibError e = lastError();
    qWarning().noquote() << "ATOL result code" << e.code;
    qWarning().noquote() << "ATOL result description" << e.text;
}

// For steps whose text serves both as the message and as the start of the description, always with
// error 500. The library's error is taken before CancelReceipt, which would replace it with its
// own.
void Atol10CRM::failStep(CrmResult *result, const QString &text, bool cancel)
{
    const LibError e = lastError();
    result->error = 500;
    result->message = text;
    result->description = QStringLiteral("%1 %2: %3").arg(text).arg(e.code).arg(e.text);
    qWarning().noquote() << result->description;
    if (cancel)
        m_api->call(AtolCall::CancelReceipt);
}

void Atol10CRM::failWith(CrmResult *result, int error, const QString &pattern, bool cancel)
{
    failWith(result, error, pattern, lastError());
    if (cancel)
        m_api->call(AtolCall::CancelReceipt);
}

// Leaves result->message alone: the caller has already put the operation's name there. The pattern
// needs %1 for the code and %2 for the text.
void Atol10CRM::failWith(CrmResult *result, int error, const QString &pattern, const LibError &cause)
{
    result->error = error;
    result->description = pattern.arg(cause.code).arg(cause.text);
    qWarning().noquote() << result->description;
}

// Common exit of the operations: logs a failure and hands the result through unchanged.
CrmResult Atol10CRM::done(const CrmResult &result)
{
    if (result.error != 0)
        qWarning().noquote() << result.toLogString();
    return result;
}

// The answer stays in the library's parameters, so the caller reads it before making another call.
// Callers that ignore the return value read whatever is there.
bool Atol10CRM::query(uint type)
{
    m_api->setInt(DataType, type);
    return m_api->call(AtolCall::QueryData) == 0;
}

// A tag of 0 means the query takes none, and TagNumber is not set.
bool Atol10CRM::queryStorage(uint type, int tag)
{
    m_api->setInt(StorageDataType, type);
    if (tag)
        m_api->setInt(TagNumber, uint(tag));
    return m_api->call(AtolCall::QueryStorageData) == 0;
}

bool Atol10CRM::connectionAlive()
{
    const bool opened = m_api->isOpened();
    // The query stands first so that the register is really asked, even when the library already
    // reports the connection closed.
    return query(DataConnectionCheck) && opened;
}

bool Atol10CRM::init()
{
    if (!m_api) {
        qWarning().noquote() << "Ошибка инициализации Атол: библиотека драйвера не загружена";
        return false;
    }
    m_api->create();
    if (!m_hasSettings) {
        qWarning().noquote() << "Ошибка инициализации Атол: настройки соединения не устанавливались";
        logResult();
        return false;
    }
    m_api->setSettings(m_settingsText);
    // The result of Open is not looked at; the check after it decides. If that fails, one more
    // Open is tried, and then the answer to the query alone counts.
    m_api->call(AtolCall::Open);
    if (!connectionAlive()) {
        m_api->call(AtolCall::Open);
        if (!query(DataConnectionCheck)) {
            qWarning().noquote() << "Ошибка инициализации Атол";
            logResult();
            return false;
        }
        qDebug().noquote() << "CCM reconnected!";
    }
    // Options that could not be written are only logged: the register can still work, so init()
    // goes on.
    if (!setCrmOptions(settingsOptions()).ok())
        qWarning().noquote() << "Ошибка инициализации Атол: Невозможно установить настройки ККМ";
    // This call also sets m_ffdCode, which the conditions block below tests, so it has to stay
    // ahead of it.
    if (ffdVersion() == QLatin1String(CrmCodes::FfdUnknown)) {
        qWarning().noquote() << "Ошибка инициализации Атол! Невозможно определить версию ФФД!";
        return false;
    }
    // DataUnitVersion answers for the unit named in UnitType, so both are set before each of the
    // two calls. The versions only go to the log.
    m_api->setInt(DataType, DataUnitVersion);
    m_api->setInt(UnitType, UnitBootloader);
    m_api->call(AtolCall::QueryData);
    qDebug().noquote() << "Версия загрузчика ККМ: " + m_api->getString(UnitVersion);
    m_api->setInt(DataType, DataUnitVersion);
    m_api->setInt(UnitType, UnitFirmware);
    m_api->call(AtolCall::QueryData);
    qDebug().noquote() << "Версия прошивки ККМ: " + m_api->getString(UnitVersion);

    if (m_ffdCode == 120) {
        queryStorage(StorageTag, AtolTag::ConditionsOfUse);
        // The value is a bit mask: 0x60, logged as 1100000, is 0x20 and 0x40, so two names are
        // listed and m_internetOnly becomes true. Bits missing from conditionBits show only in the
        // binary form.
        const uint conditions = m_api->getInt(TagValue);
        qDebug().noquote() << "Тэг 1290: " + QString::number(conditions, 2);
        QStringList names;
        for (const ConditionBit &c : conditionBits)
            if (conditions & c.bit)
                names << QString::fromUtf8(c.name);
        qDebug().noquote() << "Признаки условий применения ККТ: " + names.join(QStringLiteral("; "));
        m_internetOnly = conditions & InternetOnlyBit;
        if (m_internetOnly)
            qInfo().noquote() << "Признак ККТ для расчетов в сети Интернет. Все чеки будут электронными!";
    }
    QStringList systems;
    for (int s : registeredTaxSystems())
        systems << QString::number(s);
    qDebug().noquote() << "Зарегистрированные СНО: " + systems.join(QStringLiteral(", "));
    return true;
}

// Not a plain question: it may reopen the connection, but it does not repeat the rest of init(),
// such as writing the options.
bool Atol10CRM::isConnected()
{
    if (!m_api)
        return false;
    if (connectionAlive())
        return true;
    // A register switched off and on again is opened anew at the next command.
    m_api->call(AtolCall::Open);
    if (!query(DataConnectionCheck))
        return false;
    qDebug().noquote() << "CCM reconnected!";
    return true;
}

void Atol10CRM::close()
{
    if (m_api)
        m_api->destroy();
}

bool Atol10CRM::isDayOpened()
{
    query(DataShiftState);
    const uint state = m_api->getInt(ShiftState);
    // State 2 is an expired shift, as shiftExceed24h() reads it. It still has to be closed, so it
    // counts as opened.
    return state == 1 || state == 2;
}

bool Atol10CRM::shiftExceed24h()
{
    query(DataShiftState);
    return m_api->getInt(ShiftState) == 2;
}

UnsentOfdInfo Atol10CRM::unsentOfdDocuments(const QString &)
{
    if (!queryStorage(StorageExchange)) {
        qWarning().noquote() << "Ошибка получения неотправленных чеков Atol";
        logResult();
        // -1 keeps a failed read apart from a true count of zero.
        return {-1, QDateTime()};
    }
    return {int(m_api->getInt(UnsentCount)), m_api->getDateTime(FirstUnsentDate)};
}

// Asks the register each time and refreshes m_ffdCode and m_ffdName, so ccmInfo(), which calls it,
// updates them as well.
QString Atol10CRM::ffdVersion()
{
    qDebug().noquote() << "Requesting FDF version...";
    if (queryStorage(StorageFfdVersions)) {
        m_ffdCode = m_api->getInt(FfdVersion);
    } else {
        const LibError e = lastError();
        m_ffdCode = 0;
        qWarning().noquote() << QStringLiteral("FDF version read error: %1 (%2)").arg(e.text).arg(e.code);
    }
    m_ffdName = ffdNameOf(m_ffdCode);
    qDebug().noquote() << "Supported FDF version: " + m_ffdName;
    return m_ffdName;
}

QList<int> Atol10CRM::registeredTaxSystems()
{
    // The first list that is not empty is kept for the life of the object; an empty one is asked
    // for again at the next call.
    if (m_taxSystems.isEmpty()) {
        queryStorage(StorageRegistration);
        m_taxSystems = CrmCodes::taxSystemsOfTag1062(m_api->getInt(AtolTag::TaxSystems));
    }
    return m_taxSystems;
}

QString Atol10CRM::lastDocNumber()
{
    query(DataLastDocument);
    return QString::number(m_api->getInt(DocumentNumber));
}

QString Atol10CRM::lastFiscalSign()
{
    return queryStorage(StorageLastDocument) ? m_api->getString(FiscalSign) : QString();
}

QVariantMap Atol10CRM::additionalInfo()
{
    auto lines = [this](uint first) {
        QVariantMap out;
        for (uint i = 0; i < 3; ++i) {
            m_api->setInt(SettingId, first + i);
            m_api->call(AtolCall::ReadDeviceSetting);
            out.insert(QStringLiteral("line_%1").arg(i + 1), m_api->getString(SettingValue));
        }
        return out;
    };
    QVariantMap info;
    info.insert(QStringLiteral("header"), lines(187));
    info.insert(QStringLiteral("trailer"), lines(184));
    const QString version = m_api->versionString();
    qDebug().noquote() << "Driver version: " + version;
    info.insert(QStringLiteral("driver_version"), version);
    info.insert(QStringLiteral("driver_server_version"), version);
    return info;
}

QJsonObject Atol10CRM::ccmInfo()
{
    query(DataCashSum);
    // Rounded, not cut: 0.29 * 100 is slightly below 29 as a double, and a plain cast would give
    // 28.
    const qint64 cash = qRound64(m_api->getDouble(Sum) * 100);
    return {{QStringLiteral("cumulative_sum_info"),
             QJsonObject{{QStringLiteral("outcome"), 0},
                         {QStringLiteral("outcome_return"), 0},
                         {QStringLiteral("income"), 0},
                         {QStringLiteral("income_return"), 0}}},
            {QStringLiteral("cash_drawer_sum"), QJsonObject{{QStringLiteral("sum"), cash}}},
            {QStringLiteral("cashier_name"), m_cashierName},
            {QStringLiteral("fdf_version"), ffdVersion()}};
}

void Atol10CRM::registerCashier(const QString &name, const QString &inn)
{
    qDebug().noquote() << "Регистрация кассира.";
    qDebug().noquote() << "Кассир: " + name + "; ИНН: " + inn;
    // An empty name or INN is not sent and leaves the remembered one in place. A failed login is
    // only logged, so the caller's document goes ahead.
    if (!name.isEmpty()) {
        m_api->setString(AtolTag::CashierName, name);
        m_cashierName = name;
    }
    if (!inn.isEmpty()) {
        m_api->setString(AtolTag::CashierInn, inn);
        m_cashierInn = inn;
    }
    if (m_api->call(AtolCall::OperatorLogin) != 0) {
        const LibError e = lastError();
        qWarning().noquote() << QStringLiteral("Ошибка регистрации кассира (%1): %2").arg(e.code).arg(e.text);
    }
}

CrmResult Atol10CRM::setCrmOptions(const CrmOptions &options)
{
    CrmResult r;
    r.message = QStringLiteral("Установка настроек ККТ");
    // Remembered before the write and kept even if it fails, since zReport() logs the cashier in
    // under this name. A failed write also returns before the encashment setting is touched.
    m_cashierName = options.operatorName;
    m_api->setInt(SettingId, 182);
    m_api->setString(SettingValue, m_cashierName);
    if (m_api->call(AtolCall::WriteDeviceSetting) != 0) {
        failWith(&r, 500, QStringLiteral("Ошибка при установке ФИО кассира (%1): %2"), false);
        return done(r);
    }
    m_api->setInt(SettingId, 4);
    m_api->setInt(SettingValue, options.autoEncashment ? 1 : 0);
    if (m_api->call(AtolCall::WriteDeviceSetting) != 0)
        failWith(&r, 500, QStringLiteral("Ошибка при установке настройки автоинкассации (%1): %2"), false);
    return done(r);
}

CrmResult Atol10CRM::setOptions(const QList<ClicheLine> &header, const QList<ClicheLine> &trailer)
{
    CrmResult r;
    r.message = QStringLiteral("Установка клише чека");
    auto write = [this, &r](const QList<ClicheLine> &lines, uint first, const QString &pattern) {
        for (const ClicheLine &line : lines) {
            m_api->setInt(SettingId, first + uint(line.line));
            m_api->setString(SettingValue, line.text);
            if (m_api->call(AtolCall::WriteDeviceSetting) != 0) {
                const LibError e = lastError();
                r.error = 500;
                r.description = pattern.arg(line.line).arg(line.text).arg(e.code).arg(e.text);
                return false;
            }
        }
        return true;
    };
    // The first line that fails ends the work: after a header error the trailer is not written.
    if (write(header, 187, QStringLiteral("Строка заголовка(%1): %2, Ошибка(%3): %4")))
        write(trailer, 184, QStringLiteral("Строка подвала(%1): %2, Ошибка(%3): %4"));
    return done(r);
}

bool Atol10CRM::printLine(const QString &text, uint alignment)
{
    // Qualified because inside this class plain Text would mean the struct inherited from
    // AbstractCRM, not the library's parameter.
    m_api->setString(AtolParam::Text, text);
    m_api->setInt(Alignment, alignment);
    return m_api->call(AtolCall::PrintText) == 0;
}

CrmResult Atol10CRM::cashIn(int amount, const QString &)
{
    CrmResult r;
    r.message = QStringLiteral("Печать чека внесения");
    m_api->setDouble(Sum, roubles(amount));
    if (m_api->call(AtolCall::CashIncome) != 0)
        failWith(&r, 500, QStringLiteral("Ошибка внесения наличных (%1): %2"), false);
    return done(r);
}

CrmResult Atol10CRM::cashOut(int amount, const QString &)
{
    CrmResult r;
    r.message = QStringLiteral("Печать чека изъятия");
    m_api->setDouble(Sum, roubles(amount));
    if (m_api->call(AtolCall::CashOutcome) != 0)
        failWith(&r, 500, QStringLiteral("Ошибка выдачи наличных (%1): %2"), false);
    return done(r);
}

CrmResult Atol10CRM::xReport(const QString &)
{
    CrmResult r;
    r.message = QStringLiteral("Печать X-отчета");
    m_api->setInt(ReportType, ReportX);
    if (m_api->call(AtolCall::Report) != 0) {
        failWith(&r, 500, QStringLiteral("Ошибка снятия (%1): %2"), false);
        return done(r);
    }
    // A report that was accepted may still not have been completed, so it is checked separately;
    // zReport() goes further and reads the result flags.
    if (m_api->call(AtolCall::CheckDocumentClosed) != 0)
        failWith(&r, 500, QStringLiteral("Ошибка печати (%1): %2"), false);
    return done(r);
}

CrmResult Atol10CRM::zReport(const QString &)
{
    CrmResult r;
    r.message = QStringLiteral("Печать Z-отчета");
    // The login makes a library call of its own, so it comes before ReportType is set for the
    // report.
    registerCashier(m_cashierName, m_cashierInn);
    m_api->setInt(ReportType, ReportZ);
    // The report's own error says why a report that did not close failed;
    // the check after it would only say that the check went well.
    std::optional<LibError> reportError;
    if (m_api->call(AtolCall::Report) != 0)
        reportError = lastError();
    // Does not return: the flags are still read. If they show a failure, fail() replaces 1510 with
    // 1511 or 1512; if both are true, 1510 stays, together with the document's number and sign.
    if (m_api->call(AtolCall::CheckDocumentClosed) != 0) {
        failWith(&r, 1510, QStringLiteral("Не удалось проверить состояние Z-отчета (%1): %2"), false);
        qCritical().noquote() << r.description;
    }
    auto fail = [&](int error, const QString &pattern) {
        // value_or evaluates its argument in any case, so lastError() is read here, before
        // CancelReceipt can change it. It is used only when the report call itself gave no error.
        const LibError e = reportError.value_or(lastError());
        m_api->call(AtolCall::CancelReceipt);
        r.error = error;
        r.description = pattern.arg(e.code).arg(e.text);
        qWarning().noquote() << r.description;
    };
    // Closed is tested before printed, as they are different failures: closed but not printed
    // gives 1512, not closed gives 1511. Number and sign are filled in only when both are true.
    if (!m_api->getBool(DocumentClosed)) {
        fail(1511, QStringLiteral("Ошибка проведения Z-отчета (%1): %2"));
    } else if (!m_api->getBool(DocumentPrinted)) {
        fail(1512, QStringLiteral("Ошибка печати Z-отчета (%1): %2"));
    } else {
        r.doc_num_ccm = lastDocNumber();
        r.doc_fpd = lastFiscalSign();
    }
    return done(r);
}
