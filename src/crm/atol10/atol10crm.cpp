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

uint atolTaxType(int vat)
{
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
    return 0;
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

double roubles(qint64 kopecks)
{
    return double(kopecks) / 100.0;
}
} // namespace

Atol10CRM::Atol10CRM(std::unique_ptr<AtolApi> api, QObject *parent)
    : AbstractCRM(parent)
    , m_api(std::move(api))
    , m_pause([](int ms) { return DeviceWorker::pause(ms); })
{
}

Atol10CRM::~Atol10CRM()
{
    close();
}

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

void Atol10CRM::failWith(CrmResult *result, int error, const QString &pattern, const LibError &cause)
{
    result->error = error;
    result->description = pattern.arg(cause.code).arg(cause.text);
    qWarning().noquote() << result->description;
}

CrmResult Atol10CRM::done(const CrmResult &result)
{
    if (result.error != 0)
        qWarning().noquote() << result.toLogString();
    return result;
}

bool Atol10CRM::query(uint type)
{
    m_api->setInt(DataType, type);
    return m_api->call(AtolCall::QueryData) == 0;
}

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
    if (!setCrmOptions(settingsOptions()).ok())
        qWarning().noquote() << "Ошибка инициализации Атол: Невозможно установить настройки ККМ";
    if (ffdVersion() == QLatin1String(CrmCodes::FfdUnknown)) {
        qWarning().noquote() << "Ошибка инициализации Атол! Невозможно определить версию ФФД!";
        return false;
    }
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
        return {-1, QDateTime()};
    }
    return {int(m_api->getInt(UnsentCount)), m_api->getDateTime(FirstUnsentDate)};
}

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
    if (write(header, 187, QStringLiteral("Строка заголовка(%1): %2, Ошибка(%3): %4")))
        write(trailer, 184, QStringLiteral("Строка подвала(%1): %2, Ошибка(%3): %4"));
    return done(r);
}

bool Atol10CRM::printLine(const QString &text, uint alignment)
{
    m_api->setString(AtolParam::Text, text);
    m_api->setInt(Alignment, alignment);
    return m_api->call(AtolCall::PrintText) == 0;
}

std::optional<Atol10CRM::LibError> Atol10CRM::openReceipt(uint type, bool electronic,
                                                          const std::function<void()> &setAttributes)
{
    auto open = [&] {
        setAttributes();
        m_api->setInt(DocumentType, type);
        m_api->setBool(ElectronicOnly, electronic);
        return m_api->call(AtolCall::OpenReceipt) == 0;
    };
    if (open())
        return std::nullopt;
    const LibError refused = lastError();
    // Only this driver opens documents on the register: one still open is
    // ours, left when the connection went in the middle of it. With none
    // open the first refusal stands.
    if (m_api->call(AtolCall::CancelReceipt) != 0)
        return refused;
    qWarning().noquote() << QStringLiteral("Чек не открыт (%1): %2. Отменён незавершённый документ, повторяю.")
                                .arg(refused.code)
                                .arg(refused.text);
    if (open())
        return std::nullopt;
    return lastError();
}

CrmResult Atol10CRM::sale(Receipt &receipt)
{
    return done(sellOrRefund(receipt, false));
}

CrmResult Atol10CRM::refund(Receipt &receipt)
{
    return done(sellOrRefund(receipt, true));
}

CrmResult Atol10CRM::purchase(Receipt &)
{
    CrmResult r;
    r.error = 500;
    r.message = QStringLiteral("Не реализовано");
    r.description = QStringLiteral("Функционал покупки не реализован для этого драйвера");
    return done(r);
}

CrmResult Atol10CRM::sellOrRefund(Receipt &receipt, bool refund)
{
    CrmResult r;
    r.error = 500;
    r.message = QStringLiteral("Печать чека ") + (refund ? QStringLiteral("возврата") : QStringLiteral("продажи"));
    registerCashier(receipt.operatorName, receipt.operatorInn);
    r.doc_num_ccm = lastDocNumber();
    qDebug().noquote() << "FDF version: " + m_ffdName;
    const bool ffd12 = m_ffdCode == 120;

    const bool hasClient = !receipt.clientInn.isEmpty();
    if (hasClient) {
        qDebug().noquote() << "Client name: " + receipt.clientName;
        qDebug().noquote() << "Client taxpayer number: " + receipt.clientInn;
    }
    // The buyer's TLV is formed before the receipt's own attributes are set:
    // forming it is a call of its own, after which the library has
    // forgotten every parameter set before it.
    QByteArray clientTlv;
    if (hasClient && ffd12) {
        m_api->setString(AtolTag::ClientName, receipt.clientName);
        m_api->setString(AtolTag::ClientInn, receipt.clientInn);
        m_api->call(AtolCall::FormTlv);
        clientTlv = m_api->getBytes(TagValue);
    }

    const QString contact = CrmCodes::clientContact(receipt);
    if (contact.isEmpty()) {
        qWarning().noquote() << "No client contact!";
        if (m_internetOnly) {
            r.error = 1513;
            r.message = QStringLiteral("Ошибка печати чека (%1)").arg(1513);
            r.description = QStringLiteral(
                "ККМ зарегестрирован для расчётов в сети интернет. Необходимо указать телефон или email клиента!");
            return r;
        }
    }

    auto attributes = [&] {
        // One bit per system: code 1 is bit 0.
        if (const QString name = CrmCodes::taxSystemName(receipt.taxSystem); !name.isEmpty()) {
            m_api->setInt(AtolTag::TaxSystem, 1u << (receipt.taxSystem - 1));
            qDebug().noquote() << QStringLiteral("СНО: ") + name;
        } else {
            qDebug().noquote() << "Применяется СНО по умолчанию.";
        }
        if (!contact.isEmpty()) {
            qDebug().noquote() << "Send invoice to client:" << contact;
            m_api->setString(AtolTag::ClientContact, contact);
        }
        if (hasClient) {
            if (ffd12) {
                m_api->setBytes(AtolTag::ClientInfo, clientTlv);
            } else {
                m_api->setString(AtolTag::ClientName, receipt.clientName);
                m_api->setString(AtolTag::ClientInn, receipt.clientInn);
            }
        }
    };
    if (const auto refused = openReceipt(refund ? DocSaleReturn : DocSale, receipt.noPrint != 0, attributes)) {
        r.message = QStringLiteral("Ошибка печати чека (%1)").arg(1025);
        failWith(&r, 1025, QStringLiteral("Ошибка открытия документа продажи (%1): %2"), *refused);
        return r;
    }
    if (!receipt.header.isEmpty()) {
        qDebug().noquote() << "Print header string" << receipt.header;
        if (!printLine(receipt.header))
            qWarning().noquote() << "Print header string error";
    }

    bool marked = false;
    for (ReceiptItem &item : receipt.items) {
        if (ffd12 && !item.markingCode.isEmpty()) {
            qDebug().noquote() << "Проверка КМ";
            MarkingCheckItem check;
            check.refund = refund;
            check.markingGroup = item.markGroup;
            check.markingCode = item.markingCode;
            check.measurementUnit = item.measurementUnit;
            check.quantity = item.quantity;
            if (!item.fractionalQuantity.isEmpty()) {
                check.fractional = true;
                check.fractionalQuantity = item.fractionalQuantity;
            }
            item.markValidation = validateMarkingCode(check, true, true);
            marked = true;
        }
        if (ffd12 && CrmCodes::permitGroups().contains(item.markGroup) && !refund) {
            qDebug().noquote() << "ReqID: " + item.reqId + "; ReqTimespamp: " + item.reqTimestamp;
            if (const QString value = CrmCodes::industryValue(item); !value.isEmpty()) {
                m_api->setString(AtolTag::FoivId, QStringLiteral("030"));
                m_api->setString(AtolTag::FoundationDate, QStringLiteral("21.11.2023"));
                m_api->setString(AtolTag::FoundationNumber, QStringLiteral("1944"));
                m_api->setString(AtolTag::IndustryValue, value);
                m_api->call(AtolCall::FormTlv);
                item.industryTlv = m_api->getBytes(TagValue);
                qDebug().noquote() << "Будет передан тэг 1265: " + value + " в составе тэга 1260.";
                qDebug().noquote() << "Тэг 1260 сформирован: " + QString::fromLatin1(item.industryTlv.toHex(' '));
            } else {
                qDebug().noquote() << "Невозможно задать тэг 1265, нет данных в запросе!";
            }
        }
        qDebug().noquote() << "Регистрация позиции " + item.description;
        if (!item.preLine.isEmpty() && !printLine(item.preLine))
            qWarning().noquote() << "Print preline string error";

        m_api->setString(PositionName, item.description);
        const bool fractional = ffd12 && !item.fractionalQuantity.isEmpty();
        if (fractional) {
            m_api->setDouble(Price, roubles(item.unitPrice) * item.quantity / 1000.0);
            m_api->setDouble(Quantity, 1);
        } else {
            m_api->setDouble(Price, roubles(item.unitPrice));
            m_api->setDouble(Quantity, item.quantity / 1000.0);
        }
        if (ffd12) {
            const quint8 unit = item.fractionalQuantity.isEmpty() ? item.measurementUnit : 0;
            qDebug().noquote() << "Единицы измерения: " + CrmCodes::measurementUnitName(unit);
            m_api->setInt(AtolParam::MeasurementUnit, unit);
        }
        const uint taxType = atolTaxType(item.vat);
        qDebug().noquote() << QStringLiteral("Установливается НДС: %1; %2").arg(item.vat).arg(taxType);
        m_api->setInt(TaxType, taxType);
        if (item.paymentItemSign > 0) {
            qDebug().noquote() << QStringLiteral("Add paymentItemSign (%1)").arg(item.paymentItemSign);
            m_api->setInt(AtolTag::PaymentItemSign, uint(item.paymentItemSign));
        }
        if (item.paymentTypeSign > 0) {
            qDebug().noquote() << QStringLiteral("Add paymentTypeSign (%1)").arg(item.paymentTypeSign);
            m_api->setInt(AtolTag::PaymentMethodSign, uint(item.paymentTypeSign));
        }
        if (!item.tag1162.isEmpty() || !item.markingCode.isEmpty()) {
            qDebug().noquote() << "Маркированный товар: " << item.markGroup << QString::fromLatin1(item.markingCode)
                               << item.markGtin << item.markSerial << item.markMrp;
            if (ffd12) {
                if (!item.industryTlv.isEmpty())
                    m_api->setBytes(AtolTag::IndustryRequisite, item.industryTlv);
                m_api->setInt(MarkingCodeType, MarkingCodeAny);
                m_api->setString(MarkingCode, QString::fromLatin1(item.markingCode));
                uint status;
                if (!item.fractionalQuantity.isEmpty())
                    status = refund ? MeasuredGoodsReturned : MeasuredGoodsSold;
                else
                    status = refund ? PieceGoodsReturned : PieceGoodsSold;
                m_api->setInt(MarkingStatus, status);
                if (!item.fractionalQuantity.isEmpty())
                    m_api->setString(MarkingFractionalQuantity, item.fractionalQuantity);
                m_api->setInt(MarkingProcessingMode, 0);
                m_api->setInt(MarkingValidationResult, item.markValidation);
            } else {
                m_api->setBytes(AtolTag::ProductCode, item.tag1162);
            }
        }
        if (m_api->call(AtolCall::Registration) != 0) {
            const LibError e = lastError();
            m_api->call(AtolCall::CancelReceipt);
            r.error = 1502;
            r.message = QStringLiteral("Ошибка печати чека (%1)").arg(1502);
            r.description =
                QStringLiteral("%1 (%2): %3").arg(QStringLiteral("Ошибка добавления позиции в чек")).arg(e.code).arg(e.text);
            return r;
        }
        if (!item.postLine.isEmpty() && !printLine(item.postLine))
            qWarning().noquote() << "Print postline string error";
    }

    auto pay = [this, &r](uint type, int kopecks) {
        m_api->setInt(PaymentType, type);
        m_api->setDouble(PaymentSum, roubles(kopecks));
        if (m_api->call(AtolCall::Payment) == 0)
            return true;
        const LibError e = lastError();
        m_api->call(AtolCall::CancelReceipt);
        r.error = 1504;
        r.message = QStringLiteral("Ошибка добавления оплаты (%1)").arg(1504);
        r.description = QStringLiteral("%1 (%2): %3").arg(QStringLiteral("Ошибка добавления оплаты")).arg(e.code).arg(e.text);
        return false;
    };
    if (receipt.payments.isEmpty()) {
        if (receipt.paymentType == CrmCodes::PaymentCash || receipt.paymentType == CrmCodes::PaymentCard) {
            const uint code = receipt.paymentType == CrmCodes::PaymentCash ? 0 : 1;
            qDebug().noquote() << (code == 0 ? QStringLiteral("Способ оплаты: наличные. Код ККМ: ")
                                             : QStringLiteral("Способ оплаты: карта. Код ККМ: "))
                                      + QString::number(code);
            if (!pay(code, receipt.payment))
                return r;
        } else {
            qWarning().noquote() << "Payment: Unknown CCM code" << receipt.paymentType;
            m_api->call(AtolCall::CancelReceipt);
            r.error = 1505;
            r.message = QStringLiteral("Ошибка выбора способа оплаты (%1)").arg(1505);
            r.description = QStringLiteral("Неизвестный способ оплаты");
            return r;
        }
    } else {
        for (const ReceiptPayment &payment : receipt.payments) {
            uint code;
            switch (payment.type) {
            case CrmCodes::PaymentCash:
                code = 0;
                qDebug().noquote() << "Способ оплаты: наличные. Код ККМ: " + QString::number(code);
                break;
            case CrmCodes::PaymentCard:
                code = 1;
                qDebug().noquote() << "Способ оплаты: карта. Код ККМ: " + QString::number(code);
                break;
            case CrmCodes::PaymentPrepaid:
                code = 2;
                qDebug().noquote() << "Способ оплаты: предоплата";
                break;
            case CrmCodes::PaymentCredit:
                code = 3;
                qDebug().noquote() << "Способ оплаты: постоплата";
                break;
            default:
                qWarning().noquote() << "Неизвестный способ оплаты" << payment.type;
                m_api->call(AtolCall::CancelReceipt);
                r.error = 1503;
                r.message = QStringLiteral("Неизвестный способ оплаты (%1)").arg(1503);
                r.description = QStringLiteral("Неизвестный способ оплаты: %1").arg(payment.type);
                return r;
            }
            if (!pay(code, payment.summ))
                return r;
        }
    }

    for (const QString &line : receipt.messages) {
        if (line.isEmpty())
            continue;
        qDebug().noquote() << "Print message string" << line;
        if (!printLine(line))
            qWarning().noquote() << "Print message string error";
    }

    if (ffd12 && marked && !waitMarkingValidations()) {
        m_api->call(AtolCall::CancelReceipt);
        r.error = 1507;
        r.message = QStringLiteral("Ошибка печати чека.");
        r.description = QStringLiteral("Проверка кодов маркировки не завершилась за %1 с").arg(m_markingWaitLimit / 1000);
        return r;
    }

    qDebug().noquote() << "Закрытие чека...";
    if (m_api->call(AtolCall::CloseReceipt) != 0) {
        const LibError closeError = lastError();
        // A receipt the storage has closed is a sale made, whatever the
        // close call said (the printer may have failed after it); only one
        // that is still open is cancelled.
        const bool checked = m_api->call(AtolCall::CheckDocumentClosed) == 0;
        if (!checked || !m_api->getBool(DocumentClosed)) {
            qWarning().noquote() << QStringLiteral("Close check error %1: %2").arg(closeError.code).arg(closeError.text);
            m_api->call(AtolCall::CancelReceipt);
            r.error = 1507;
            r.message = QStringLiteral("Ошибка печати чека.");
            r.description = QStringLiteral("Ошибка при закрытии чека %2: %3").arg(closeError.code).arg(closeError.text);
            return r;
        }
        qWarning().noquote() << QStringLiteral("Чек закрыт в ФН, несмотря на ошибку (%1): %2")
                                    .arg(closeError.code)
                                    .arg(closeError.text);
    }
    r.doc_num_ccm = lastDocNumber();
    r.doc_fpd = lastFiscalSign();
    r.error = 0;
    r.message = QStringLiteral("Продажа проведена успешно");
    r.description.clear();
    return r;
}

bool Atol10CRM::waitMarkingValidations()
{
    for (int waited = 0;; waited += 500) {
        m_api->call(AtolCall::MarkingValidationsReady);
        if (m_api->getBool(MarkingValidationReady))
            return true;
        if (waited >= m_markingWaitLimit || !m_pause(500)) {
            qWarning().noquote() << "Проверка КМ в ФН не завершена, чек отменяется";
            return false;
        }
    }
}

CrmResult Atol10CRM::correction(const CorrectionData &data)
{
    CrmResult r;
    r.message = QStringLiteral("Печать чека коррекции");
    registerCashier(m_cashierName, m_cashierInn);
    m_api->setString(AtolTag::CorrectionDescription, data.description);
    m_api->setDateTime(AtolTag::CorrectionDocDate, QDateTime(data.reasonDocDate, QTime(0, 0)));
    m_api->setString(AtolTag::CorrectionDocNumber, data.reasonDoc);
    m_api->call(AtolCall::FormTlv);
    const QByteArray basis = m_api->getBytes(TagValue);
    if (data.type != 0 && data.type != 1) {
        r.error = 500;
        r.description = QStringLiteral("Неизвестный тип чека коррекции: %1\n  Данным драйвером поддерживается только "
                                       "коррекция прихода(0) и коррекция расхода(1)")
                            .arg(data.type);
        return done(r);
    }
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
    m_api->setDouble(Sum, roubles(qint64(data.summCash) + data.summCashless));
    if (step(AtolCall::ReceiptTotal, QStringLiteral("Ошибка добавления итога (%1): %2")))
        step(AtolCall::CloseReceipt, QStringLiteral("Ошибка закрытия чека (%1): %2"));
    return done(r);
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
    if (m_api->call(AtolCall::CheckDocumentClosed) != 0)
        failWith(&r, 500, QStringLiteral("Ошибка печати (%1): %2"), false);
    return done(r);
}

CrmResult Atol10CRM::zReport(const QString &)
{
    CrmResult r;
    r.message = QStringLiteral("Печать Z-отчета");
    registerCashier(m_cashierName, m_cashierInn);
    m_api->setInt(ReportType, ReportZ);
    // The report's own error says why a report that did not close failed;
    // the check after it would only say that the check went well.
    std::optional<LibError> reportError;
    if (m_api->call(AtolCall::Report) != 0)
        reportError = lastError();
    if (m_api->call(AtolCall::CheckDocumentClosed) != 0) {
        failWith(&r, 1510, QStringLiteral("Не удалось проверить состояние Z-отчета (%1): %2"), false);
        qCritical().noquote() << r.description;
    }
    auto fail = [&](int error, const QString &pattern) {
        const LibError e = reportError.value_or(lastError());
        m_api->call(AtolCall::CancelReceipt);
        r.error = error;
        r.description = pattern.arg(e.code).arg(e.text);
        qWarning().noquote() << r.description;
    };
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
        const LibError e = lastError();
        r.error = 500;
        r.description = QStringLiteral("Ошибка печати QR кода (%1): %2").arg(e.code).arg(e.text);
        qWarning().noquote() << "Ошибка печати QR-code" << url;
        qWarning().noquote() << r.toLogString();
        m_api->call(AtolCall::CancelReceipt);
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
    for (int i = 2; i < spaced.size(); i += 3)
        spaced.insert(i, QLatin1Char(' '));
    if (!printLine(spaced)) {
        failStep(&r, QStringLiteral("Ошибка печати подписи"), true);
        return done(r);
    }
    qDebug().noquote() << "egais slip end: " << m_api->call(AtolCall::EndNonfiscal);
    return r;
}

CrmResult Atol10CRM::paycardSlip(const PaycardSlipData &slip)
{
    CrmResult r;
    r.message = QStringLiteral("Печать слип-чека терминала");
    const QString failed = QStringLiteral("Ошибка печати слип-чека");
    QList<std::pair<QString, uint>> out;
    auto add = [&out](const QString &text, uint alignment = AlignLeft) { out.append({text, alignment}); };
    if (!slip.lines.isEmpty()) {
        for (const QString &line : slip.lines)
            add(line);
    } else {
        add(QStringLiteral("Оплата покупки"), AlignCentre);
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

CrmResult Atol10CRM::checkMarkingCode(const MarkingCheckItem &item)
{
    CrmResult r;
    r.message = QStringLiteral("Проверка КМ через ОИСМ.");
    qDebug().noquote() << "Проверка связи с сервером ИСМ...";
    m_api->call(AtolCall::PingMarkingServer);
    bool ready = false;
    for (int waited = 0; waited <= 5000; waited += 500) {
        m_api->call(AtolCall::MarkingServerStatus);
        ready = m_api->getBool(MarkingServerReady);
        if (ready || waited == 5000 || !m_pause(500))
            break;
    }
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
    m_api->call(AtolCall::DeclineMarkingCode);
    return r;
}

quint8 Atol10CRM::validateMarkingCode(const MarkingCheckItem &item, bool accept, bool onlineAllowed)
{
    qDebug().noquote() << "Validating marking code...";
    qDebug().noquote() << "Refund:" << item.refund;
    qDebug().noquote() << "Marking code:" << QString::fromLatin1(item.markingCode) << QString::fromLatin1(item.markingCode.toHex());
    qDebug().noquote() << "Measurement unit:" << CrmCodes::measurementUnitName(item.measurementUnit);
    qDebug().noquote() << "Quantity:" << item.quantity;
    qDebug().noquote() << "Fractional:" << item.fractional << item.fractionalQuantity;

    m_api->call(AtolCall::ClearMarkingValidationResult);
    m_api->call(AtolCall::CancelMarkingValidation);
    m_api->setInt(MarkingCodeType, MarkingCodeAny);
    if (item.markingCode.isEmpty()) {
        qWarning().noquote() << "Empty marking code!";
        return 0;
    }
    m_api->setString(MarkingCode, QString::fromLatin1(item.markingCode));
    const bool measured = !item.fractionalQuantity.isEmpty() || item.markingGroup == QLatin1String("keg_beer");
    uint status;
    if (measured)
        status = item.refund ? MeasuredGoodsReturned : MeasuredGoodsForSale;
    else
        status = item.refund ? PieceGoodsReturned : PieceGoodsSold;
    m_api->setInt(MarkingStatus, status);
    if (measured) {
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
        m_api->call(AtolCall::DeclineMarkingCode);
        return NotChecked;
    }
    const quint8 result = quint8(m_api->getInt(MarkingValidationResult));
    m_api->call(accept ? AtolCall::AcceptMarkingCode : AtolCall::DeclineMarkingCode);
    qDebug().noquote() << "Validation result: " + QString::number(result, 2);
    return result;
}
