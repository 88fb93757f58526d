#include "shtrihmcrmclassic.h"

#include "crm/crmcodes.h"
#include "devices/vendorlibrary.h"
#include "devices/deviceworker.h"
#include "settings/settings.h"
#include "shtrihmlibrary.h"
#include "shtrihmsimulator.h"

#include <QDebug>
#include <QJsonObject>
#include <optional>

using P = ShtrihmProp;
using M = ShtrihmMethod;

namespace {
// ECR modes the driver looks at.
constexpr qint64 ModeShiftClosed = 4;
constexpr qint64 ModeDocumentOpen = 8;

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

ShtrihmCRMClassic::ShtrihmCRMClassic(std::unique_ptr<ShtrihmApi> api, QObject *parent)
    : AbstractCRM(parent)
    , m_api(std::move(api))
    , m_password(CrmShtrihmSettings::DefaultPassword)
    , m_rndisAddress(CrmShtrihmSettings::defaultRndisAddress())
    , m_pause([](int ms) { return DeviceWorker::pause(ms); })
{
}

ShtrihmCRMClassic::~ShtrihmCRMClassic() = default;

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
    m_api->setInt(P::ConnectionType, 6);
    m_api->setText(P::ConnectionURI, QStringLiteral("tcp://%1:7778?timeout=3000&bytetimeout=1500&protocol=v1").arg(m_rndisAddress));
    if (run(M::Connect) != 0)
        logDriverResult(QStringLiteral("Не удалось подключиться к Штрих-М с использованием RNDIS"));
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
    for (int s : registeredTaxSystems())
        systems << QString::number(s);
    qDebug().noquote() << "Зарегистрированные СНО: (" + systems.join(QStringLiteral(", ")) + ")";
    return true;
}

void ShtrihmCRMClassic::close()
{
    if (!m_api)
        return;
    run(M::Disconnect);
    m_api->destroy();
    qDebug().noquote() << "ККМ закрыт";
}

bool ShtrihmCRMClassic::isConnected()
{
    if (!m_api)
        return false;
    if (run(M::GetECRStatus) == 0)
        return true;
    const qint64 first = m_api->getInt(P::ResultCode);
    if (run(M::Connect) != 0) {
        logDriverResult(QStringLiteral("Ошибка GetECRStatus Штрих-М: %1").arg(first));
        return false;
    }
    qDebug().noquote() << "CCM reconnected!";
    return true;
}

bool ShtrihmCRMClassic::is54fz()
{
    if (run(M::FNGetStatus) != 0) {
        logDriverResult(QStringLiteral("Ошибка получения статуса ККМ Штрих-М"));
        return false;
    }
    return m_api->getInt(P::FNLifeState) > 1;
}

UnsentOfdInfo ShtrihmCRMClassic::unsentOfdDocuments(const QString &operatorPassword)
{
    usePassword(operatorPassword);
    if (run(M::FNGetInfoExchangeStatus) != 0) {
        logDriverResult(QStringLiteral("Ошибка получения статуса информационного обмена ОФД Штрих-М"));
        return {-1, QDateTime()};
    }
    UnsentOfdInfo info{int(m_api->getInt(P::MessageCount)), QDateTime()};
    if (info.count > 0)
        info.firstDate = QDateTime(QDate::fromJulianDay(m_api->getInt(P::Date)), QTime(0, 0).addMSecs(int(m_api->getInt(P::Time))));
    return info;
}

bool ShtrihmCRMClassic::isDayOpened()
{
    if (run(M::FNGetStatus) != 0) {
        logDriverResult(QStringLiteral("Ошибка получения FN статуса ККМ Штрих-М"));
        return false;
    }
    return m_api->getInt(P::FNSessionState) == 1;
}

bool ShtrihmCRMClassic::shiftExceed24h()
{
    if (run(M::GetECRStatus) != 0) {
        logDriverResult(QStringLiteral("Ошибка получения ECR статуса ККМ Штрих-М"));
        return false;
    }
    return m_api->getInt(P::IsFM24HoursOver) != 0;
}

void ShtrihmCRMClassic::selectField(int table, int row, int field)
{
    m_api->setInt(P::TableNumber, table);
    run(M::GetTableStruct);
    m_api->setInt(P::RowNumber, row);
    m_api->setInt(P::FieldNumber, field);
}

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

void ShtrihmCRMClassic::cancelDocument()
{
    run(M::CancelCheck);
    run(M::FNCancelDocument);
}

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

CrmResult ShtrihmCRMClassic::setOptions(const QList<ClicheLine> &header, const QList<ClicheLine> &trailer)
{
    CrmResult r;
    r.message = QStringLiteral("Установка клише чека");
    m_api->setInt(P::Password, m_password);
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
    if (!trailer.isEmpty() && !writeTable(1, 1, 3, 1))
        return fail();
    return r;
}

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
    const QJsonObject sums{{QStringLiteral("outcome"), m_api->getInt(P::Summ1)},
                           {QStringLiteral("outcome_return"), m_api->getInt(P::Summ2)},
                           {QStringLiteral("income"), m_api->getInt(P::Summ3)},
                           {QStringLiteral("income_return"), m_api->getInt(P::Summ4)}};
    m_api->setInt(P::RegisterNumber, 241);
    run(M::GetCashReg);
    const qint64 drawer = m_api->getInt(P::ContentsOfCashRegister);
    return {{QStringLiteral("cumulative_sum_info"), sums},
            {QStringLiteral("cash_drawer_sum"), QJsonObject{{QStringLiteral("sum"), drawer}}},
            {QStringLiteral("cashier_name"), Settings::global()->crm()->operatorName()},
            {QStringLiteral("fdf_version"), ffdVersion()}};
}

QList<int> ShtrihmCRMClassic::registeredTaxSystems()
{
    if (m_taxSystems.isEmpty()) {
        run(M::FNGetFiscalizationResult);
        m_taxSystems = CrmCodes::taxSystemsOfTag1062(uint(m_api->getInt(P::TaxType)));
    }
    return m_taxSystems;
}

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

CrmResult ShtrihmCRMClassic::purchase(Receipt &)
{
    CrmResult r;
    r.error = 400;
    r.message = QStringLiteral("Печать чека покупки");
    r.description = QStringLiteral("Не реализовано");
    logResult(r);
    return r;
}

CrmResult ShtrihmCRMClassic::cashIn(int amount, const QString &operatorPassword)
{
    return cash(amount, operatorPassword, true);
}

CrmResult ShtrihmCRMClassic::cashOut(int amount, const QString &operatorPassword)
{
    return cash(amount, operatorPassword, false);
}

CrmResult ShtrihmCRMClassic::cash(int amount, const QString &operatorPassword, bool in)
{
    CrmResult r;
    r.message = in ? QStringLiteral("Печать чека внесения.") : QStringLiteral("Печать чека изъятия.");
    qInfo().noquote() << r.message;
    prepareShift();
    usePassword(operatorPassword);
    m_api->setInt(P::Summ1, amount);
    if (run(in ? M::CashIncome : M::CashOutcome) != 0) {
        r.error = 500;
        r.description = driverError(QStringLiteral("Ошибка %1: %2"));
        logResult(r);
        cancelDocument();
    }
    return r;
}

CrmResult ShtrihmCRMClassic::correction(const CorrectionData &data)
{
    CrmResult r;
    r.message = QStringLiteral("Печать чека коррекции");
    prepareShift();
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
    m_api->setInt(P::CalculationSign, data.type == 0 ? 1 : 3);
    m_api->setInt(P::Summ1, qint64(data.summCash) + data.summCashless);
    m_api->setInt(P::Summ2, data.summCash);
    m_api->setInt(P::Summ3, data.summCashless);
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
        r.description = driverError(QStringLiteral("Ошибка формирования чека %1: %2"));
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

bool ShtrihmCRMClassic::closingCheck()
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0 && !m_pause(1000))
            break;
        qDebug().noquote() << "Check error on document closing.";
        if (run(M::GetECRStatus) != 0)
            continue;
        const qint64 advanced = m_api->getInt(P::ECRAdvancedMode);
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

CrmResult ShtrihmCRMClassic::sale(Receipt &receipt)
{
    return sellOrRefund(receipt, false);
}

CrmResult ShtrihmCRMClassic::refund(Receipt &receipt)
{
    return sellOrRefund(receipt, true);
}

CrmResult ShtrihmCRMClassic::sellOrRefund(Receipt &receipt, bool refund)
{
    CrmResult r;
    r.error = 500;
    r.message = QStringLiteral("Печать чека ") + (refund ? QStringLiteral("возврата") : QStringLiteral("продажи"));
    r.description = QStringLiteral("Запрос не обработан корректно");
    // A fatal step ends the receipt and cancels it; a logged one records its
    // code and the receipt goes on.
    auto fatal = [&](int error, const QString &format, const QString &detail = QString()) {
        r.error = error;
        r.description = driverError(format, detail);
        logResult(r);
        cancelDocument();
        return r;
    };
    auto logged = [&](int error, const QString &format, const QString &detail = QString()) {
        r.error = error;
        r.description = driverError(format, detail);
        logResult(r);
    };
    // Marking steps report the driver's error code and text of their own.
    auto markingFatal = [&](int error, const QString &message, int result) {
        r.error = error;
        r.message = message.arg(result);
        r.description = QStringLiteral("Ошибка %1: %2").arg(m_api->getInt(P::ErrorCode)).arg(m_api->getText(P::ErrorDescription));
        logResult(r);
        run(M::FNCancelDocument);
        return r;
    };

    prepareShift();
    qint64 format = 0;
    if (!readTable(17, 1, 17, &format)) {
        logged(1221, QStringLiteral("Ошибка чтения таблицы Штрих-М %1: %2"));
        format = 2;
    }
    m_api->setInt(P::Password, m_password);
    if (!receipt.header.isEmpty() && !printLine(receipt.header))
        logged(1201, QStringLiteral("Ошибка печати строки в начале чека Штрих-М %1: %2"));
    m_api->setInt(P::CheckType, refund ? 2 : 1);

    // The format takes three exchanges with the register: asked once a
    // receipt, when a position first needs it.
    std::optional<bool> format12;
    auto ffd12 = [&] {
        if (!format12)
            format12 = ffdVersion() == QLatin1String(CrmCodes::Ffd12);
        return *format12;
    };
    for (ReceiptItem &item : receipt.items) {
        if (!item.preLine.isEmpty() && !printLine(item.preLine))
            logged(1205, QStringLiteral("Ошибка печати строки перед позицией %1: %2"));
        if (!item.fractionalQuantity.isEmpty() && ffd12()) {
            m_api->setReal(P::Quantity, 1.0);
            m_api->setInt(P::Price, qint64(item.unitPrice) * item.quantity / 1000);
        } else {
            m_api->setReal(P::Quantity, item.quantity / 1000.0);
            m_api->setInt(P::Price, item.unitPrice);
        }
        if (format == 4) {
            qDebug().noquote() << "Единицы измерения: " + CrmCodes::measurementUnitName(item.measurementUnit);
            m_api->setInt(P::MeasureUnit, item.measurementUnit);
        }
        m_api->setText(P::StringForPrinting, item.description);
        const int tax = tax1(item.vat);
        qDebug().noquote() << QStringLiteral("НДС: %1; %2").arg(item.vat).arg(tax);
        m_api->setInt(P::Tax1, tax);
        if (item.paymentTypeSign >= 1) {
            qDebug().noquote() << QStringLiteral("Добавляется признак способа расчета (%1)").arg(item.paymentTypeSign);
            m_api->setInt(P::PaymentTypeSign, item.paymentTypeSign);
        }
        if (item.paymentItemSign >= 1) {
            qDebug().noquote() << QStringLiteral("Добавляется признак предмета расчета (%1)").arg(item.paymentItemSign);
            m_api->setInt(P::PaymentItemSign, item.paymentItemSign);
        }
        if (run(M::FNOperation) != 0)
            return fatal(1226, QStringLiteral("Ошибка добавления позиции %1: %2"));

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
                qDebug().noquote() << "Validation result: " << validateMarkingCode(check, true, true);
                m_api->setBytes(P::BarCode, item.markingCode);
                if (const int result = run(M::FNSendItemBarcode))
                    return markingFatal(1551, QStringLiteral("Ошибка маркировки товара %1!"), result);
                if (CrmCodes::permitGroups().contains(item.markGroup) && !refund) {
                    qDebug().noquote() << "ReqID: " + item.reqId + "; ReqTimespamp: " + item.reqTimestamp;
                    if (const QString value = CrmCodes::industryValue(item); !value.isEmpty()) {
                        qDebug().noquote() << "Будет передан тэг 1265: " + value + " в составе тэга 1260.";
                        m_api->setInt(P::TagNumber, 1260);
                        m_api->setInt(P::TagType, 8);
                        if (const int result = run(M::FNBeginSTLVTag))
                            return markingFatal(1552, QStringLiteral("Ошибка формирования тэга 1260 %1!"), result);
                        const std::pair<int, QString> tags[] = {{1262, QStringLiteral("030")},
                                                                {1263, QStringLiteral("21.11.2023")},
                                                                {1264, QStringLiteral("1944")},
                                                                {1265, value}};
                        for (const auto &[tag, text] : tags) {
                            m_api->setInt(P::TagType, 7);
                            m_api->setInt(P::TagNumber, tag);
                            m_api->setText(P::TagValueStr, text);
                            run(M::FNAddTag);
                        }
                        run(M::GetTagAsTLV);
                        const QByteArray tlv = m_api->getBytes(P::TLVData);
                        qDebug().noquote() << "Тэг 1260: " << tlv.toHex(' ');
                        m_api->setBytes(P::TLVData, tlv);
                        if (run(M::FNSendTagOperation) != 0)
                            qWarning().noquote() << QStringLiteral("Ошибка передачи тэга 1260 %1: %2")
                                                        .arg(m_api->getInt(P::ErrorCode))
                                                        .arg(m_api->getText(P::ErrorDescription));
                    } else {
                        qWarning().noquote() << "Невозможно задать тэг 1265, нет данных в запросе!";
                    }
                }
            } else {
                const QString hex = QString::fromLatin1(item.tag1162.toHex());
                qDebug().noquote() << "MarkTag to CRM: " + hex;
                m_api->setInt(P::TagNumber, 1162);
                m_api->setInt(P::TagType, 9);
                m_api->setInt(P::BinaryConversion, 1);
                m_api->setText(P::TagValueBin, hex);
                if (const int result = run(M::FNSendTagOperation))
                    return markingFatal(1551, QStringLiteral("Ошибка маркировки товара %1!"), result);
            }
        }
        if (!item.postLine.isEmpty() && !printLine(item.postLine))
            return fatal(1207, QStringLiteral("Ошибка печати строки после позиции %1: %2"));
    }

    if (!receipt.clientEmail.isEmpty() || !receipt.clientPhone.isEmpty()) {
        const QString contact = receipt.clientEmail.isEmpty() ? receipt.clientPhone : receipt.clientEmail;
        qDebug().noquote() << "Sending invoice to client contact: " + contact;
        m_api->setText(P::CustomerEmail, contact);
        if (run(M::FNSendCustomerEmail) != 0)
            return fatal(1203, QStringLiteral("Ошибка передачи контакта клиента для ОФД %1: %2"));
        if (receipt.noPrint) {
            qDebug().noquote() << "Don't print invoce";
            m_api->setInt(P::Password, m_password);
            if (!writeTable(17, 1, 7, 1)) {
                qDebug().noquote() << "Invoice printing cancelation failed.";
                logged(1204, QStringLiteral("Ошибка отмены печати бумажного чка %1: %2"));
            }
        } else {
            qDebug().noquote() << "Print invoice";
        }
    } else {
        qDebug().noquote() << "No client contact";
    }

    if (!receipt.operatorInn.isEmpty()) {
        qDebug().noquote() << "Set cashier INN:" << receipt.operatorInn;
        m_api->setInt(P::TagNumber, 1203);
        m_api->setInt(P::TagType, 7);
        m_api->setText(P::TagValueStr, receipt.operatorInn);
        run(M::FNSendTag);
    }

    if (!receipt.messages.isEmpty() || !receipt.trailer.isEmpty())
        printLine(QStringLiteral(" "));
    for (const QString &message : receipt.messages) {
        qDebug().noquote() << "Print additional string:" << message;
        if (!printLine(message))
            logged(1208, QStringLiteral("Ошибка печати доп. строки (%3) %1: %2"), message);
    }

    m_api->setText(P::StringForPrinting, receipt.trailer.isEmpty() ? QStringLiteral(" ") : receipt.trailer);
    for (int i = 1; i <= 16; ++i)
        m_api->setInt(ShtrihmProps::summ(i), 0);

    const bool cardCodeValid = m_cardPaymentCode >= 2 && m_cardPaymentCode <= 4;
    if (receipt.payments.isEmpty()) {
        if (receipt.paymentType == CrmCodes::PaymentCash) {
            m_api->setInt(P::Summ1, receipt.payment);
            qDebug().noquote() << "Способ оплаты: наличные. Код ККМ: " << 1;
        } else if (receipt.paymentType == CrmCodes::PaymentCard) {
            if (!cardCodeValid) {
                qWarning().noquote() << "Неизвестный способ оплаты. Код ККМ: " << m_cardPaymentCode;
                return fatal(1209, QStringLiteral("Неизвестный способ оплаты (%3) %1: %2"), QString::number(m_cardPaymentCode));
            }
            qDebug().noquote() << "Способ оплаты: карта. Код ККМ: " << m_cardPaymentCode;
            m_api->setInt(ShtrihmProps::summ(m_cardPaymentCode), receipt.payment);
        } else {
            qWarning().noquote() << "Неизвестный способ оплаты" << receipt.paymentType;
            return fatal(1210, QStringLiteral("Неизвестный способ оплаты (%3) %1: %2"), QString::number(receipt.paymentType));
        }
        m_api->setInt(P::Summ14, receipt.prepayment);
        m_api->setInt(P::Summ15, receipt.postpayment);
    } else {
        for (const ReceiptPayment &payment : receipt.payments) {
            switch (payment.type) {
            case CrmCodes::PaymentCash:
                qDebug().noquote() << "Способ оплаты: наличные. Код ККМ: " << 1;
                m_api->setInt(P::Summ1, payment.summ);
                break;
            case CrmCodes::PaymentCard:
                if (!cardCodeValid) {
                    r.error = 1222;
                    r.description = QStringLiteral("Некорректно задан код оплаты безналичными (%1 из 2..4)").arg(m_cardPaymentCode);
                    logResult(r);
                    cancelDocument();
                    return r;
                }
                qDebug().noquote() << "Способ оплаты: карта. Код ККМ: " << m_cardPaymentCode;
                m_api->setInt(ShtrihmProps::summ(m_cardPaymentCode), payment.summ);
                break;
            case CrmCodes::PaymentPrepaid:
                qDebug().noquote() << "Способ оплаты: предоплата";
                m_api->setInt(P::Summ14, payment.summ);
                break;
            case CrmCodes::PaymentCredit:
                qDebug().noquote() << "Способ оплаты: постоплата";
                m_api->setInt(P::Summ15, payment.summ);
                break;
            default:
                qWarning().noquote() << "Неизвестный способ оплаты" << payment.type;
                return fatal(1220, QStringLiteral("Неизвестный тип оплаты (%3) %1: %2"), QString::number(payment.type));
            }
        }
    }

    if (receipt.truncDiscount >= 1 && receipt.truncDiscount <= 98) {
        qInfo().noquote() << "Применяю скидку для округления: " << receipt.truncDiscount;
        m_api->setInt(P::RoundingSumm, receipt.truncDiscount);
    }
    // One bit per system: code 1 is bit 0.
    if (const QString name = CrmCodes::taxSystemName(receipt.taxSystem); !name.isEmpty()) {
        qDebug().noquote() << QStringLiteral("СНО: ") + name;
        m_api->setInt(P::TaxType, 1 << (receipt.taxSystem - 1));
    } else {
        qDebug().noquote() << "Применяется СНО по умолчанию.";
    }

    if (run(M::FNCloseCheckEx) != 0) {
        // The close's own error says why; the status queries after it would
        // only say that they worked.
        const QString failed = driverError(QStringLiteral("Ошибка закрытия чека %1: %2"));
        if (!closingCheck()) {
            r.error = 1231;
            r.description = failed;
            logResult(r);
            cancelDocument();
            return r;
        }
    }
    run(M::FNGetStatus);
    if (m_api->getInt(P::FNCurrentDocument) == 0) {
        r.doc_num_ccm = QString::number(m_api->getInt(P::DocumentNumber));
        if (run(M::FNFindDocument) == 0)
            r.doc_fpd = m_api->getText(P::FiscalSignAsString);
    }
    r.error = 0;
    r.description = QStringLiteral("Продажа проведена успешно");
    return r;
}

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
        if (checking < 8 && texts[checking])
            qWarning().noquote() << texts[checking];
    } else {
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
    run(accept ? M::FNAcceptMakringCode : M::FNDeclineMarkingCode);
    return checking;
}

CrmResult ShtrihmCRMClassic::checkMarkingCode(const MarkingCheckItem &item)
{
    CrmResult r;
    r.message = QStringLiteral("Проверка КМ через ОИСМ.");
    const CrmCodes::MarkingCheckVerdict verdict = CrmCodes::markingCheckVerdict(validateMarkingCode(item, false, true));
    r.document = QJsonDocument(QJsonObject{{QStringLiteral("success"), verdict.success},
                                           {QStringLiteral("message"), verdict.message}});
    return r;
}

CrmResult ShtrihmCRMClassic::printNonFiscal(const NonFiscalItems &items)
{
    CrmResult r;
    r.message = QStringLiteral("Печать нефискального документа.");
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
            for (const QString &line : static_cast<const Text &>(*item).lines) {
                if (!printLine(line)) {
                    r.description = driverError(QStringLiteral("Ошибка печати строки %1: %2"));
                    logResult(r);
                    return r;
                }
            }
        }
    }
    r.error = 200;
    return r;
}

CrmResult ShtrihmCRMClassic::egaisSlip(const QStringList &lines, const QString &url, const QString &sign, int *)
{
    CrmResult r;
    r.message = QStringLiteral("Печать слип-чека ЕГАИС");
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
    if (pieces(url, "Печать url:", QStringLiteral("Ошибка печати url %1: %2")).error != 0)
        return r;
    if (pieces(sign, "Печать sign:", QStringLiteral("Ошибка печати подписи %1: %2")).error != 0)
        return r;
    if (run(M::PrintCliche) != 0)
        return fail(driverError(QStringLiteral("Ошибка печати клише %1: %2")));
    return r;
}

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
        QList<std::pair<int, QString>> layout;
        const QString amount = QString::number(slip.amount / 100.0, 'f', 2) + QStringLiteral(" RUB");
        layout << std::pair{1, QStringLiteral(" ")} << std::pair{2, rightJustified(QStringLiteral("Оплата покупки"), 23)}
               << std::pair{3, rightJustified(amount, int(amount.size()) / 2 + 18)} << std::pair{4, QString()}
               << std::pair{5, rightJustified(QStringLiteral("ОДОБРЕНО"), 20)};
        if (!slip.terminal.isEmpty())
            layout << std::pair{6, QStringLiteral("Терминал: ") + rightJustified(slip.terminal, 22)};
        if (!slip.pan.isEmpty())
            layout << std::pair{7, QStringLiteral("Карта: ") + rightJustified(slip.pan, 25)};
        if (!slip.cardHolder.isEmpty())
            layout << std::pair{8, rightJustified(slip.cardHolder, 32)};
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
    if (run(M::PrintTrailer) != 0) {
        fail(QStringLiteral("Ошибка 21 %1: %2"));
        cancelDocument();
        return r;
    }
    if (run(M::PrintCliche) != 0)
        return fail(QStringLiteral("Ошибка 22 %1: %2"));
    return r;
}
