/*
 * Runs a Shtrih-M register by setting properties on one driver object, calling a method and
 * reading the answer back from the same object. That object is the shared state: a password or
 * table number set by one step stays for the next, and ResultCode describes the latest call, so
 * errors are read before anything else runs. An instance comes from fromSettings(), is connected
 * by init() and released by close(). Cash movements and reports first pass through prepareShift(),
 * then set the operator's password and print. Device settings and cliche lines are table cells,
 * reached through selectField().
 */
#include "shtrihmcrmclassic.h"

#include "crm/crmcodes.h"
#include "devices/vendorlibrary.h"
#include "devices/deviceworker.h"
#include "settings/settings.h"
#include "shtrihmlibrary.h"
#include "shtrihmsimulator.h"

#include <QDebug>
#include <QJsonObject>

using P = ShtrihmProp;
using M = ShtrihmMethod;

namespace {
// ECR modes the driver looks at.
constexpr qint64 ModeShiftClosed = 4;
constexpr qint64 ModeDocumentOpen = 8;

void logResult(const CrmResult &r)
{
    qWarning().noquote() << r.toLogString();
}
} // namespace

// The password and address set here are defaults that fromSettings() replaces. A null api is
// tolerated by init(), close() and isConnected(); the other methods use it directly, so they need
// init() to have succeeded.
ShtrihmCRMClassic::ShtrihmCRMClassic(std::unique_ptr<ShtrihmApi> api, QObject *parent)
    : AbstractCRM(parent)
    , m_api(std::move(api))
    , m_password(CrmShtrihmSettings::DefaultPassword)
    , m_rndisAddress(CrmShtrihmSettings::defaultRndisAddress())
    , m_pause([](int ms) { return DeviceWorker::pause(ms); })
{
}

ShtrihmCRMClassic::~ShtrihmCRMClassic() = default;

// Only builds and configures the object; connecting is left to init(). A non-null parent owns the
// result under the usual QObject rules.
ShtrihmCRMClassic *ShtrihmCRMClassic::fromSettings(QObject *parent)
{
    const Settings *settings = Settings::global();
    const CrmShtrihmSettings *shtrihm = settings->crmShtrihm();
    auto api = vendorApi<ShtrihmApi, ShtrihmSimulator, ShtrihmLibrary>(QStringLiteral("Штрих-М"), QStringLiteral("ККТ"), shtrihm->simulator(),
                                                                      shtrihm->libraryPath(), shtrihm->libraryName(),
                                                                      shtrihm->simulatorSettings());
    auto *crm = new ShtrihmCRMClassic(std::move(api), parent);
    crm->setCardPaymentCode(settings->crm()->codeCard());
    qDebug().noquote() << "Код оплаты картой: " << crm->cardPaymentCode();
    crm->setPassword(shtrihm->password());
    crm->setRndisAddress(shtrihm->rndisAddress());
    return crm;
}

int ShtrihmCRMClassic::run(ShtrihmMethod method)
{
    return m_api->call(method);
}

// Reads the result of the latest driver call, so call it right after the failure and before any
// clean-up call. A null detail fills only %1 and %2; an empty but non-null one still takes part as
// %3.
QString ShtrihmCRMClassic::driverError(const QString &format, const QString &detail)
{
    // One pass over the format: a code or a text that holds "%1" stays as it is.
    const QString code = QString::number(m_api->getInt(P::ResultCode));
    const QString text = m_api->getText(P::ResultCodeDescription);
    return detail.isNull() ? format.arg(code, text) : format.arg(code, text, detail);
}

void ShtrihmCRMClassic::logDriverResult(const QString &warning)
{
    qWarning().noquote() << warning;
    qDebug().noquote() << "Штрих-М result code" << m_api->getInt(P::ResultCode);
    qDebug().noquote() << "Штрих-М result code description" << m_api->getText(P::ResultCodeDescription);
}

// The text "12" selects password 12, while an empty or non-numeric text falls back to m_password.
// The choice stays in the driver until Password is set again.
void ShtrihmCRMClassic::usePassword(const QString &operatorPassword)
{
    bool ok = false;
    const int given = operatorPassword.toInt(&ok);
    m_api->setInt(P::Password, !operatorPassword.isEmpty() && ok ? given : m_password);
}

bool ShtrihmCRMClassic::init()
{
    if (!m_api) {
        qWarning().noquote() << "Ошибка инициализации Штрих-М: библиотека драйвера не загружена";
        return false;
    }
    m_api->create();
    qDebug().noquote() << "DrvVer: " << m_api->getText(P::DriverVersion);
    // Type and address must be in place before Connect, which takes its parameters from the
    // properties.
    m_api->setInt(P::ConnectionType, 6);
    m_api->setText(P::ConnectionURI, QStringLiteral("tcp://%1:7778?timeout=3000&bytetimeout=1500&protocol=v1").arg(m_rndisAddress));
    if (run(M::Connect) != 0)
        logDriverResult(QStringLiteral("Не удалось подключиться к Штрих-М с использованием RNDIS"));
    // A failure of the first attempt is only logged; the Connect after the search decides whether
    // init() goes on.
    run(M::FindDevice);
    if (run(M::Connect) != 0) {
        logDriverResult(QStringLiteral("Не удалось подключиться к Штрих-М с поиском в локальной сети"));
        return false;
    }
    qDebug().noquote() << "Printer connected:" << m_api->getText(P::ConnectionURI);
    if (!setCrmOptions(settingsOptions()).ok()) {
        qWarning().noquote() << "Ошибка инициализации Штрих-М: Невозможно установить настройки ККМ";
        return false;
    }
    QStringList systems;
    // Besides the log line, this fills the tax system cache while the connection is fresh.
    for (int s : registeredTaxSystems())
        systems << QString::number(s);
    qDebug().noquote() << "Зарегистрированные СНО: (" + systems.join(QStringLiteral(", ")) + ")";
    return true;
}

// Disconnect needs the driver object, so it goes before destroy(). Using the register again takes
// another init(), which calls create() anew.
void ShtrihmCRMClassic::close()
{
    if (!m_api)
        return;
    run(M::Disconnect);
    m_api->destroy();
    qDebug().noquote() << "ККМ закрыт";
}

// Not a pure query: when the status request fails it tries to reconnect, and answers true if that
// works.
bool ShtrihmCRMClassic::isConnected()
{
    if (!m_api)
        return false;
    if (run(M::GetECRStatus) == 0)
        return true;
    // Kept aside because the Connect below replaces ResultCode; the log then shows both the
    // original code and the reconnect error.
    const qint64 first = m_api->getInt(P::ResultCode);
    if (run(M::Connect) != 0) {
        logDriverResult(QStringLiteral("Ошибка GetECRStatus Штрих-М: %1").arg(first));
        return false;
    }
    qDebug().noquote() << "CCM reconnected!";
    return true;
}

// A life state of 2 or more counts as true, 0 and 1 as false. A failed status request also gives
// false.
bool ShtrihmCRMClassic::is54fz()
{
    if (run(M::FNGetStatus) != 0) {
        logDriverResult(QStringLiteral("Ошибка получения статуса ККМ Штрих-М"));
        return false;
    }
    return m_api->getInt(P::FNLifeState) > 1;
}

// A count of -1 means the request failed, which differs from 0, nothing waiting. The date stays
// null unless the count is positive.
UnsentOfdInfo ShtrihmCRMClassic::unsentOfdDocuments(const QString &operatorPassword)
{
    usePassword(operatorPassword);
    if (run(M::FNGetInfoExchangeStatus) != 0) {
        logDriverResult(QStringLiteral("Ошибка получения статуса информационного обмена ОФД Штрих-М"));
        return {-1, QDateTime()};
    }
    UnsentOfdInfo info{int(m_api->getInt(P::MessageCount)), QDateTime()};
    // Date arrives as a Julian day and Time as milliseconds since midnight: 45000000 becomes
    // 12:30.
    if (info.count > 0)
        info.firstDate = QDateTime(QDate::fromJulianDay(m_api->getInt(P::Date)), QTime(0, 0).addMSecs(int(m_api->getInt(P::Time))));
    return info;
}

// False also covers a failed status request, so it does not prove that the shift is closed.
bool ShtrihmCRMClassic::isDayOpened()
{
    if (run(M::FNGetStatus) != 0) {
        logDriverResult(QStringLiteral("Ошибка получения FN статуса ККМ Штрих-М"));
        return false;
    }
    return m_api->getInt(P::FNSessionState) == 1;
}

// As with isDayOpened(), false can also mean that the status could not be read.
bool ShtrihmCRMClassic::shiftExceed24h()
{
    if (run(M::GetECRStatus) != 0) {
        logDriverResult(QStringLiteral("Ошибка получения ECR статуса ККМ Штрих-М"));
        return false;
    }
    return m_api->getInt(P::IsFM24HoursOver) != 0;
}

// The structure is requested once the table number is set and before the cell is chosen. Its
// result is not checked here; callers judge by the ReadTable or WriteTable that follows.
void ShtrihmCRMClassic::selectField(int table, int row, int field)
{
    m_api->setInt(P::TableNumber, table);
    run(M::GetTableStruct);
    m_api->setInt(P::RowNumber, row);
    m_api->setInt(P::FieldNumber, field);
}

// On failure *value is left untouched, so callers give it a starting value.
bool ShtrihmCRMClassic::readTable(int table, int row, int field, qint64 *value)
{
    selectField(table, row, field);
    if (run(M::ReadTable) != 0)
        return false;
    *value = m_api->getInt(P::ValueOfFieldInteger);
    return true;
}

bool ShtrihmCRMClassic::readTableText(int table, int row, int field, QString *value)
{
    selectField(table, row, field);
    if (run(M::ReadTable) != 0)
        return false;
    *value = m_api->getText(P::ValueOfFieldString);
    return true;
}

// The variant's type picks the property: a QString goes to the text value, anything else to the
// integer one. A number held as a QString would therefore be sent as text.
bool ShtrihmCRMClassic::writeTable(int table, int row, int field, const QVariant &value)
{
    selectField(table, row, field);
    if (value.typeId() == QMetaType::QString)
        m_api->setText(P::ValueOfFieldString, value.toString());
    else
        m_api->setInt(P::ValueOfFieldInteger, value.toLongLong());
    return run(M::WriteTable) == 0;
}

bool ShtrihmCRMClassic::printLine(const QString &text)
{
    m_api->setText(P::StringForPrinting, text);
    return run(M::PrintString) == 0;
}

// Both cancels are sent without checking which one applies. They replace the result code, so the
// error that led here must be captured beforehand.
void ShtrihmCRMClassic::cancelDocument()
{
    run(M::CancelCheck);
    run(M::FNCancelDocument);
}

// Brings the register to a state where a document can start: mode 4 opens a shift, mode 8 cancels
// the open document, other modes are left alone. Results are not reported, so trouble surfaces in
// the caller's own print call. It leaves m_password set, so callers choose the operator's password
// afterwards.
void ShtrihmCRMClassic::prepareShift()
{
    run(M::WaitForPrinting);
    m_api->setInt(P::Password, m_password);
    run(M::GetECRStatus);
    const qint64 mode = m_api->getInt(P::ECRMode);
    if (mode == ModeShiftClosed) {
        qDebug().noquote() << "Open new FN session";
        run(M::FNOpenSession);
        run(M::OpenSession);
    } else if (mode == ModeDocumentOpen) {
        qDebug().noquote() << "Открытый документ. Отменяем.";
        cancelDocument();
    }
    run(M::WaitForPrinting);
}

// Failed writes are only logged, and the returned result is the same whether or not they succeed.
CrmResult ShtrihmCRMClassic::setCrmOptions(const CrmOptions &options)
{
    CrmResult r;
    r.message = QStringLiteral("Установка настроек ККТ");
    m_api->setInt(P::Password, m_password);
    if (!writeTable(2, 1, 2, options.operatorName))
        logDriverResult(QStringLiteral("Ошибка установки ФИО кассира №1 в ККМ Штрих-М"));
    if (!writeTable(2, 30, 2, options.operatorName))
        logDriverResult(QStringLiteral("Ошибка установки ФИО кассира №30 в ККМ Штрих-М"));
    if (!writeTable(1, 1, 2, options.autoEncashment ? 1 : 0))
        logDriverResult(QStringLiteral("Ошибка установки настройки автоинкассации в ККМ Штрих-М"));
    return r;
}

// Stops at the first failed write; lines written before it stay in the device.
CrmResult ShtrihmCRMClassic::setOptions(const QList<ClicheLine> &header, const QList<ClicheLine> &trailer)
{
    CrmResult r;
    r.message = QStringLiteral("Установка клише чека");
    m_api->setInt(P::Password, m_password);
    // Must run directly after the failed write, while the driver still holds that write's code.
    auto fail = [&] {
        r.error = 500;
        r.description = driverError(QStringLiteral("Ошибка %1: %2"));
        logResult(r);
        return r;
    };
    for (const ClicheLine &line : header)
        if (!writeTable(4, line.line == 0 || line.line == 1 ? 13 : 14, 1, line.text))
            return fail();
    for (const ClicheLine &line : trailer) {
        const int row = line.line == 0 || line.line == 1 ? 1 : (line.line == 2 ? 2 : 3);
        if (!writeTable(4, row, 1, line.text))
            return fail();
    }
    // Sets the field that additionalInfo() reports as "print". An empty trailer leaves it as it
    // was.
    if (!trailer.isEmpty() && !writeTable(1, 1, 3, 1))
        return fail();
    return r;
}

// Reads the same rows that setOptions() writes. A row that cannot be read is logged and its key
// left out, so a missing key differs from an empty line.
QVariantMap ShtrihmCRMClassic::additionalInfo()
{
    m_api->setInt(P::Password, m_password);
    QVariantMap header;
    QVariantMap trailer;
    auto read = [this](int row, const QString &key, QVariantMap *into) {
        QString text;
        if (readTableText(4, row, 1, &text))
            into->insert(key, text);
        else
            logDriverResult(QStringLiteral("Ошибка чтения таблицы 4 ККМ Штрих-М"));
    };
    read(13, QStringLiteral("line_1"), &header);
    read(14, QStringLiteral("line_2"), &header);
    read(1, QStringLiteral("line_1"), &trailer);
    read(2, QStringLiteral("line_2"), &trailer);
    read(3, QStringLiteral("line_3"), &trailer);
    qint64 print = 0;
    if (readTable(1, 1, 3, &print))
        trailer.insert(QStringLiteral("print"), print == 1);
    else
        logDriverResult(QStringLiteral("Ошибка чтения таблицы 1 ККМ Штрих-М"));
    return {{QStringLiteral("header"), header}, {QStringLiteral("trailer"), trailer}};
}

QJsonObject ShtrihmCRMClassic::ccmInfo()
{
    m_api->setInt(P::Password, m_password);
    m_api->setInt(P::TypeOfSumOfEntriesFM, 0);
    run(M::ReadCashDrawerSum);
    // The sums are copied out before the next driver call, so later steps cannot disturb them.
    const QJsonObject sums{{QStringLiteral("outcome"), m_api->getInt(P::Summ1)},
                           {QStringLiteral("outcome_return"), m_api->getInt(P::Summ2)},
                           {QStringLiteral("income"), m_api->getInt(P::Summ3)},
                           {QStringLiteral("income_return"), m_api->getInt(P::Summ4)}};
    // The number selects which register GetCashReg reads into ContentsOfCashRegister.
    m_api->setInt(P::RegisterNumber, 241);
    run(M::GetCashReg);
    const qint64 drawer = m_api->getInt(P::ContentsOfCashRegister);
    return {{QStringLiteral("cumulative_sum_info"), sums},
            {QStringLiteral("cash_drawer_sum"), QJsonObject{{QStringLiteral("sum"), drawer}}},
            {QStringLiteral("cashier_name"), Settings::global()->crm()->operatorName()},
            {QStringLiteral("fdf_version"), ffdVersion()}};
}

// The device is asked only while the cached list is empty; once filled, later calls answer from
// the cache. An empty answer is asked for again next time.
QList<int> ShtrihmCRMClassic::registeredTaxSystems()
{
    if (m_taxSystems.isEmpty()) {
        run(M::FNGetFiscalizationResult);
        m_taxSystems = CrmCodes::taxSystemsOfTag1062(uint(m_api->getInt(P::TaxType)));
    }
    return m_taxSystems;
}

// The place of the version setting is itself looked up: parameter 82 gives the table and 83 the
// field. If they answer 10 and 29, the code is read from table 10, row 1, field 29. A failed step
// gives Ffd105, while an unlisted code gives a null string.
QString ShtrihmCRMClassic::ffdVersion()
{
    m_api->setInt(P::ModelParamNumber, 82);
    if (run(M::ReadModelParamValue) != 0)
        return QString::fromLatin1(CrmCodes::Ffd105);
    const qint64 table = m_api->getInt(P::ModelParamValue);
    m_api->setInt(P::ModelParamNumber, 83);
    if (run(M::ReadModelParamValue) != 0)
        return QString::fromLatin1(CrmCodes::Ffd105);
    const qint64 field = m_api->getInt(P::ModelParamValue);
    qint64 code = 0;
    if (!readTable(int(table), 1, int(field), &code))
        return QString::fromLatin1(CrmCodes::Ffd105);
    switch (code) {
    case 2:
        return QString::fromLatin1(CrmCodes::Ffd105);
    case 3:
        return QString::fromLatin1(CrmCodes::Ffd11);
    case 4:
        return QString::fromLatin1(CrmCodes::Ffd12);
    }
    return {};
}

CrmResult ShtrihmCRMClassic::cashIn(int amount, const QString &operatorPassword)
{
    return cash(amount, operatorPassword, true);
}

CrmResult ShtrihmCRMClassic::cashOut(int amount, const QString &operatorPassword)
{
    return cash(amount, operatorPassword, false);
}

// The amount is passed to Summ1 unchanged.
CrmResult ShtrihmCRMClassic::cash(int amount, const QString &operatorPassword, bool in)
{
    CrmResult r;
    r.message = in ? QStringLiteral("Печать чека внесения.") : QStringLiteral("Печать чека изъятия.");
    qInfo().noquote() << r.message;
    prepareShift();
    // Has to follow prepareShift(), which puts m_password back into the driver.
    usePassword(operatorPassword);
    m_api->setInt(P::Summ1, amount);
    if (run(in ? M::CashIncome : M::CashOutcome) != 0) {
        r.error = 500;
        // Built before cancelDocument(), whose calls would replace the code and text of the real
        // failure.
        r.description = driverError(QStringLiteral("Ошибка %1: %2"));
        logResult(r);
        cancelDocument();
    }
    return r;
}

CrmResult ShtrihmCRMClassic::xReport(const QString &operatorPassword)
{
    return report(operatorPassword, false);
}

CrmResult ShtrihmCRMClassic::zReport(const QString &operatorPassword)
{
    return report(operatorPassword, true);
}

// Since prepareShift() runs first, a report requested in mode 4 opens a shift before printing.
// Unlike cash(), a failure here cancels nothing.
CrmResult ShtrihmCRMClassic::report(const QString &operatorPassword, bool z)
{
    CrmResult r;
    r.message = z ? QStringLiteral("Печать Z-отчета") : QStringLiteral("Печать X-отчета");
    prepareShift();
    usePassword(operatorPassword);
    if (run(z ? M::PrintReportWithCleaning : M::PrintReportWithoutCleaning) != 0) {
        r.error = 500;
        r.description = driverError(QStringLiteral("Ошибка %1: %2"));
        logResult(r);
    }
    return r;
}
