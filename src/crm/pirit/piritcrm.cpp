/*
 * Carries out register operations on a Pirit device, turning them into PiritApi calls and the
 * answers into CrmResult. init has to come first, because it creates the m_printer that the
 * operations go through; close drops it again. Result codes are passed to m_printer->record before
 * lastError and the error texts are read for a reply. Queries return frames that
 * PiritPrinter::fields splits, and each reader checks the number of fields before using an index.
 */
#include "piritcrm.h"

#include "crm/crmcodes.h"
#include "devices/deviceworker.h"
#include "piritlibrary.h"
#include "piritprinter.h"
#include "piritsimulator.h"
#include "settings/settings.h"

#include <QDebug>
#include <QJsonObject>

namespace {
// Document types of the library's open call.
constexpr int DocService = 1;
constexpr int DocCashIn = 4;
constexpr int DocCashOut = 5;

void logResult(const CrmResult &r)
{
    qWarning().noquote() << r.toLogString();
}
} // namespace

// The api may be null when no library could be loaded; init checks for that and refuses to start.
PiritCRM::PiritCRM(std::unique_ptr<PiritApi> api, QObject *parent)
    : AbstractCRM(parent)
    , m_api(std::move(api))
    , m_pause([](int ms) { return DeviceWorker::pause(ms); })
{
}

// Closes the port while m_api still exists, since the printer works through a bare pointer to it.
PiritCRM::~PiritCRM()
{
    if (m_printer)
        close();
}

// Needs the global settings in place, as init does; operatorName copes without them by giving an
// empty name.
PiritCRM *PiritCRM::fromSettings(QObject *parent)
{
    const Settings *settings = Settings::global();
    const CrmPiritSettings *pirit = settings->crmPirit();
    auto api = vendorApi<PiritApi, PiritSimulator, PiritLibrary>(QStringLiteral("Pirit"), QStringLiteral("ККТ"), pirit->simulator(),
                                                                pirit->libraryPath(), pirit->libraryName(),
                                                                pirit->simulatorSettings());
    auto *crm = new PiritCRM(std::move(api), parent);
    crm->setCardPaymentCode(settings->crm()->codeCard());
    qDebug().noquote() << "Код оплаты картой: " << crm->cardPaymentCode();
    return crm;
}

QString PiritCRM::operatorName() const
{
    const Settings *settings = Settings::global();
    return settings ? settings->crm()->operatorName() : QString();
}

// Creates the printer, opens the port, applies the options and only then starts the command
// session and asks for the status. A failure at the port or the options returns false but keeps
// m_printer, so close or the destructor still closes the port.
bool PiritCRM::init()
{
    if (!m_api) {
        qWarning().noquote() << "Ошибка инициализации Pirit: библиотека не загружена";
        return false;
    }
    const CrmPiritSettings *pirit = Settings::global()->crmPirit();
    m_printer = std::make_unique<PiritPrinter>(m_api.get(), pirit->portName(), pirit->baudRate());
    qDebug().noquote() << "ККМ Pirit создан";
    if (!m_printer->openPort()) {
        qWarning().noquote() << QStringLiteral("Ошибка инициализации Pirit: Невозможно подключиться через %1").arg(m_printer->portName());
        return false;
    }
    if (!setCrmOptions(settingsOptions()).ok()) {
        qWarning().noquote() << "Ошибка инициализации Pirit: Невозможно установить настройки ККМ";
        return false;
    }
    // The code is recorded and logged but does not stop the start; the status query below decides.
    qDebug().noquote() << "cs_result = " << m_printer->record(m_api->commandStart());
    QStringList systems;
    // This first call also fills the m_taxSystems cache for later readers.
    for (int s : registeredTaxSystems())
        systems << QString::number(s);
    qDebug().noquote() << "Зарегестрированные СНО: (" + systems.join(QStringLiteral(", ")) + ")";
    // A silent register gets one more try through a reopened port, and the outcome of that try
    // becomes the answer of init.
    if (!m_printer->statusQuery())
        return reconnect();
    return true;
}

// A new port session needs commandStart again, as in init. True means that the port opened; the
// status is not queried again here.
bool PiritCRM::reconnect()
{
    m_printer->closePort();
    if (!m_printer->openPort())
        return false;
    qWarning().noquote() << "CCM reconnected!";
    qDebug().noquote() << "cs_result = " << m_printer->record(m_api->commandStart());
    return true;
}

// A second call does nothing. m_api is kept, so init can build a new printer on it.
void PiritCRM::close()
{
    if (!m_printer)
        return;
    m_printer->closePort();
    m_printer.reset();
    qDebug().noquote() << "ККМ Pirit закрыт";
}

// More than a question: when the status query fails, this closes and reopens the port.
bool PiritCRM::isConnected()
{
    if (!m_printer)
        return false;
    return m_printer->statusQuery() || reconnect();
}

bool PiritCRM::isDayOpened()
{
    m_printer->statusQuery();
    qDebug().noquote() << "current flags: " << m_printer->statusFlags();
    // Bit 2 has the value 4: flags of 4 or 12 mean an open shift, flags of 8 do not.
    return m_printer->statusFlags() & (1 << 2);
}

bool PiritCRM::shiftExceed24h()
{
    m_printer->statusQuery();
    qDebug().noquote() << "current flags: " << m_printer->statusFlags();
    // Bit 3 has the value 8, so flags of 12 mean a shift that is both open and past its 24 hours.
    return m_printer->statusFlags() & (1 << 3);
}

UnsentOfdInfo PiritCRM::unsentOfdDocuments(const QString &)
{
    // Field 0 is skipped, field 1 is the count and field 3 the date. A reply too short for the
    // count is reported as no unsent documents.
    const QList<QByteArray> f = PiritPrinter::fields(m_api->storageInfo(7));
    if (f.size() < 2)
        return {0, QDateTime()};
    UnsentOfdInfo info{f.at(1).toInt(), QDateTime()};
    // A reply without the date keeps the count and no date.
    if (f.size() > 3) {
        // Qt reads a two-digit year as 19yy, so "050324" gives 1924; the last two digits are then
        // added to 2000, which makes it 5 March 2024.
        const QDate d = QDate::fromString(QString::fromLatin1(f.at(3)), QStringLiteral("ddMMyy"));
        if (d.isValid())
            info.firstDate = QDateTime(QDate(2000 + d.year() % 100, d.month(), d.day()), QTime(0, 0));
    }
    return info;
}

QJsonObject PiritCRM::ccmInfo()
{
    const QList<QByteArray> sums = PiritPrinter::fields(m_api->registerInfo(12));
    // A missing field counts as 0, so a short or failed reply still gives a complete object.
    auto sum = [&sums](int i) { return i < sums.size() ? sums.at(i).toDouble() : 0.0; };
    const QList<QByteArray> drawer = PiritPrinter::fields(m_api->registerInfo(7));
    // The drawer sum is multiplied by 100: "1500.50" becomes 150050.
    const double cash = drawer.size() > 1 ? drawer.at(1).toDouble() * 100 : 0.0;
    return {{QStringLiteral("cumulative_sum_info"),
             QJsonObject{{QStringLiteral("outcome"), sum(1)},
                         {QStringLiteral("outcome_return"), sum(2)},
                         {QStringLiteral("income"), sum(3)},
                         {QStringLiteral("income_return"), sum(4)}}},
            {QStringLiteral("cash_drawer_sum"), QJsonObject{{QStringLiteral("sum"), cash}}},
            {QStringLiteral("cashier_name"), m_cashierName},
            {QStringLiteral("fdf_version"), ffdVersion()}};
}

CrmResult PiritCRM::setOptions(const QList<ClicheLine> &, const QList<ClicheLine> &)
{
    CrmResult r;
    r.message = QStringLiteral("Установка клише ККТ");
    return r;
}

CrmResult PiritCRM::setCrmOptions(const CrmOptions &options)
{
    CrmResult r;
    r.message = QStringLiteral("Установка общих настроек ККТ");
    // Kept for ccmInfo, whether or not the write below succeeds.
    m_cashierName = options.operatorName;
    const QList<QByteArray> entry = PiritPrinter::fields(m_api->readSettings(5, 0));
    int value = entry.isEmpty() ? 0 : entry.first().toInt();
    quint8 low = quint8(value & 0xFF);
    // Only the bit with value 4 changes, so the other options in the byte survive: 9 becomes 13
    // with auto encashment on, and 13 becomes 9 with it off.
    low = options.autoEncashment ? (low | 0x04) : (low & ~0x04);
    if (m_printer->record(m_api->writeSettings(5, 0, QByteArray::number(low))) != 0) {
        r.error = 500;
        r.description = QStringLiteral("Ошибка установки настройки автоинкассации (%1): %2")
                            .arg(m_printer->lastError())
                            .arg(m_printer->errorTextWithExtension());
        logResult(r);
    }
    return r;
}

// The current version is the middle one of exactly three fields. An error code or another number
// of fields leaves `code` at 0, which ends as FfdUnknown just like a code outside 2 to 4.
QString PiritCRM::ffdVersion()
{
    qDebug().noquote() << "Запрашиваю версию ФФД...";
    const MData reply = m_api->storageInfo(22);
    // The length comes from the reply, so it is held to the 256 bytes of the data array before the
    // bytes are read.
    qDebug().noquote() << "MData error code: " << reply.errorCode << "; data length: " << reply.dataLength
                       << "; data: " << QByteArray(reinterpret_cast<const char *>(reply.data), qBound(0, int(reply.dataLength), 256));
    int code = 0;
    if (reply.errorCode != 0) {
        qWarning().noquote() << "Ошибка " << reply.errorCode << ": " << PiritPrinter::mainText(reply.errorCode);
    } else {
        qDebug().noquote() << "Запрос выполнен.";
        const QList<QByteArray> f = PiritPrinter::fields(reply);
        if (f.size() == 3) {
            qDebug().noquote() << "Номер запроса: " << f.at(0);
            qDebug().noquote() << "Текущая версия ФФД: " << f.at(1);
            qDebug().noquote() << "Максимальная поддерживаемая версия ФФД: " << f.at(2);
            code = f.at(1).toInt();
        } else {
            qWarning().noquote() << "Неверный формат ответа!" << f;
        }
    }
    switch (code) {
    case 2:
        return QString::fromLatin1(CrmCodes::Ffd105);
    case 3:
        return QString::fromLatin1(CrmCodes::Ffd11);
    case 4:
        return QString::fromLatin1(CrmCodes::Ffd12);
    }
    return QString::fromLatin1(CrmCodes::FfdUnknown);
}

QList<int> PiritCRM::registeredTaxSystems()
{
    // The register is asked only while the list is empty, so an empty result is asked for again at
    // the next call and a filled one is kept for the life of the object.
    if (m_taxSystems.isEmpty()) {
        const QList<QByteArray> f = PiritPrinter::fields(m_api->registerInfo(23));
        m_taxSystems = CrmCodes::taxSystemsOfTag1062(f.size() > 1 ? f.at(1).toUInt() : 0);
    }
    return m_taxSystems;
}

// `name` serves the log only. Each call sends a new request, so reading the number and the sign
// after a Z-report takes two.
QString PiritCRM::receiptField(int index, const char *name)
{
    qDebug().noquote() << name;
    const QList<QByteArray> f = PiritPrinter::fields(m_api->receiptData(2));
    qDebug().noquote() << "doc_info = " << f;
    // Nine fields are required whatever the index, which covers the highest one in use, 8; a
    // shorter reply gives an empty string.
    if (f.size() < 9)
        return {};
    const QString value = m_printer->decode(f.at(index));
    qDebug().noquote() << QStringLiteral("doc_info[%1] = ").arg(index) + value;
    return value;
}

QString PiritCRM::lastDocNumber()
{
    return receiptField(3, "lastDocNum()");
}

QString PiritCRM::lastFiscalSign()
{
    return receiptField(8, "lastFpd()");
}

// Opens nothing when the fresh status shows an error or a fatal state. Otherwise the code of the
// open call is recorded, so the caller can build its message from lastError.
bool PiritCRM::openDocument(int type, const QString &operatorName, int taxSystem, bool withTax)
{
    m_printer->statusQuery();
    if (m_printer->lastError() > 0 || m_printer->fatalStatus() > 0) {
        qWarning().noquote() << "Ненулевой статус ошибок перед открытием чека" << m_printer->lastError()
                             << m_printer->fatalStatus();
        return false;
    }
    // Done before opening, so that a contact set for an earlier receipt does not carry over to
    // this document.
    m_api->clearBuyerContact();
    const QByteArray op = m_printer->encode(operatorName);
    int result;
    const QString taxName = CrmCodes::taxSystemName(taxSystem);
    if (withTax && !taxName.isEmpty()) {
        qDebug().noquote() << QStringLiteral("СНО: ") + taxName;
        // Tax systems count from 1 here and from 0 in the library: system 3 goes out as index 2.
        // One without a name takes the other branch and leaves the choice to the register.
        result = m_api->openDocumentWithTax(type, 1, op, taxSystem - 1);
    } else {
        if (withTax)
            qDebug().noquote() << "Применяется СНО по умолчанию.";
        result = m_api->openDocument(type, 1, op);
    }
    m_printer->record(result);
    qDebug().noquote() << "_errorCode = " << result;
    return result == 0;
}

// Reads what the printer already holds and sends nothing, so it has to run before another call
// changes that state.
void PiritCRM::logOpenFailure()
{
    qDebug().noquote() << QStringLiteral("Ошибка открытия документа(%1): ").arg(m_printer->lastError()) + m_printer->errorText();
    qDebug().noquote() << QStringLiteral("Фатальная ошибка (%1): ").arg(m_printer->fatalStatus()) + m_printer->fatalTexts();
    qDebug().noquote() << QStringLiteral("Флаги состояния (%1): ").arg(m_printer->statusFlags()) + m_printer->flagTexts();
}

CrmResult PiritCRM::cashIn(int amount, const QString &)
{
    return cash(amount, true);
}

CrmResult PiritCRM::cashOut(int amount, const QString &)
{
    return cash(amount, false);
}

CrmResult PiritCRM::cash(int amount, bool in)
{
    CrmResult r;
    r.message = in ? QStringLiteral("Печать чека внесения") : QStringLiteral("Печать чека изъятия");
    // `format` needs %1 for the code and %2 for its text. Both are read and logged before the
    // document is cancelled, and the result of the cancel is not recorded, so the reply tells of
    // the step that failed.
    auto fail = [&](const QString &format) {
        r.error = 500;
        r.description = format.arg(m_printer->lastError()).arg(m_printer->errorText());
        logResult(r);
        m_api->cancelDocument();
        return r;
    };
    // The tax system 0 goes unused, because withTax is false for cash documents.
    if (!openDocument(in ? DocCashIn : DocCashOut, operatorName(), 0, false)) {
        if (in)
            logOpenFailure();
        return fail(QStringLiteral("Ошибка открытия документа (%1): %2"));
    }
    if (m_printer->record(m_api->cashInOut(QByteArray(), amount)) != 0) {
        if (in) {
            qDebug().noquote() << QStringLiteral("Ошибка проведения внесения(%1): ").arg(m_printer->lastError()) + m_printer->errorText();
            qDebug().noquote() << m_printer->fatalTexts() << m_printer->flagTexts();
        }
        return fail(in ? QStringLiteral("Ошибка внесения (%1): %2") : QStringLiteral("Ошибка изъятия (%1): %2"));
    }
    if (m_printer->record(m_api->closeDocument(0).errorCode & 4) != 0)
        return fail(QStringLiteral("Ошибка закрытия документа (%1): %2"));
    return r;
}

CrmResult PiritCRM::xReport(const QString &)
{
    CrmResult r;
    r.message = QStringLiteral("Печать X-отчета");
    // On failure the reply carries 500, while the register's own code goes into the description.
    if (m_printer->record(m_api->printXReport(m_printer->encode(operatorName()))) != 0) {
        r.error = 500;
        r.description = QStringLiteral("Ошибка печати X-отчета (%1): %2").arg(m_printer->lastError()).arg(m_printer->errorTextWithExtension());
        logResult(r);
    }
    return r;
}

CrmResult PiritCRM::zReport(const QString &)
{
    CrmResult r;
    r.message = QStringLiteral("Печать Z-отчета");
    if (m_printer->record(m_api->printZReport(m_printer->encode(operatorName()), 0)) != 0) {
        r.error = 500;
        r.description = QStringLiteral("Ошибка печати Z-отчета (%1): %2").arg(m_printer->lastError()).arg(m_printer->errorTextWithExtension());
        logResult(r);
        return r;
    }
    // Read only after a successful report: following a failed one, the register's last document
    // would be an earlier one.
    r.doc_num_ccm = lastDocNumber();
    r.doc_fpd = lastFiscalSign();
    return r;
}

void PiritCRM::openService()
{
    // Goes straight to the library, without the status check of openDocument, and does not record
    // the code, so lastError says nothing about this call.
    m_api->openDocument(DocService, 0, " ");
}
