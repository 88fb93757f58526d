#include "piritcrm.h"

#include "crm/crmcodes.h"
#include "devices/deviceworker.h"
#include "piritlibrary.h"
#include "piritprinter.h"
#include "piritsimulator.h"
#include "settings/settings.h"

#include <QDebug>
#include <QJsonObject>
#include <optional>

namespace {
// Document types of the library's open call.
constexpr int DocService = 1;
constexpr int DocSale = 2;
constexpr int DocRefund = 3;
constexpr int DocCashIn = 4;
constexpr int DocCashOut = 5;
// Closing a service document.
constexpr int CloseService = 5;
constexpr int PaymentPrepaidCode = 13;
constexpr int PaymentCreditCode = 14;

int taxNumber(int vat)
{
    switch (vat) {
    case 20:
        return 0;
    case 10:
        return 1;
    case 0:
        return 2;
    case -1:
        return 3;
    case 120:
        return 4;
    case 110:
        return 5;
    case 5:
        return 6;
    case 7:
        return 7;
    case 105:
        return 8;
    case 107:
        return 9;
    }
    return 0;
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

void logResult(const CrmResult &r)
{
    qWarning().noquote() << r.toLogString();
}
} // namespace

PiritCRM::PiritCRM(std::unique_ptr<PiritApi> api, QObject *parent)
    : AbstractCRM(parent)
    , m_api(std::move(api))
    , m_pause([](int ms) { return DeviceWorker::pause(ms); })
{
}

PiritCRM::~PiritCRM()
{
    if (m_printer)
        close();
}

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
    qDebug().noquote() << "cs_result = " << m_printer->record(m_api->commandStart());
    QStringList systems;
    for (int s : registeredTaxSystems())
        systems << QString::number(s);
    qDebug().noquote() << "Зарегестрированные СНО: (" + systems.join(QStringLiteral(", ")) + ")";
    if (!m_printer->statusQuery())
        return reconnect();
    return true;
}

bool PiritCRM::reconnect()
{
    m_printer->closePort();
    if (!m_printer->openPort())
        return false;
    qWarning().noquote() << "CCM reconnected!";
    qDebug().noquote() << "cs_result = " << m_printer->record(m_api->commandStart());
    return true;
}

void PiritCRM::close()
{
    if (!m_printer)
        return;
    m_printer->closePort();
    m_printer.reset();
    qDebug().noquote() << "ККМ Pirit закрыт";
}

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
    return m_printer->statusFlags() & (1 << 2);
}

bool PiritCRM::shiftExceed24h()
{
    m_printer->statusQuery();
    qDebug().noquote() << "current flags: " << m_printer->statusFlags();
    return m_printer->statusFlags() & (1 << 3);
}

UnsentOfdInfo PiritCRM::unsentOfdDocuments(const QString &)
{
    const QList<QByteArray> f = PiritPrinter::fields(m_api->storageInfo(7));
    if (f.size() < 2)
        return {0, QDateTime()};
    UnsentOfdInfo info{f.at(1).toInt(), QDateTime()};
    // A reply without the date keeps the count and no date.
    if (f.size() > 3) {
        const QDate d = QDate::fromString(QString::fromLatin1(f.at(3)), QStringLiteral("ddMMyy"));
        if (d.isValid())
            info.firstDate = QDateTime(QDate(2000 + d.year() % 100, d.month(), d.day()), QTime(0, 0));
    }
    return info;
}

QJsonObject PiritCRM::ccmInfo()
{
    const QList<QByteArray> sums = PiritPrinter::fields(m_api->registerInfo(12));
    auto sum = [&sums](int i) { return i < sums.size() ? sums.at(i).toDouble() : 0.0; };
    const QList<QByteArray> drawer = PiritPrinter::fields(m_api->registerInfo(7));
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
    m_cashierName = options.operatorName;
    const QList<QByteArray> entry = PiritPrinter::fields(m_api->readSettings(5, 0));
    int value = entry.isEmpty() ? 0 : entry.first().toInt();
    quint8 low = quint8(value & 0xFF);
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

QString PiritCRM::ffdVersion()
{
    qDebug().noquote() << "Запрашиваю версию ФФД...";
    const MData reply = m_api->storageInfo(22);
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
    if (m_taxSystems.isEmpty()) {
        const QList<QByteArray> f = PiritPrinter::fields(m_api->registerInfo(23));
        m_taxSystems = CrmCodes::taxSystemsOfTag1062(f.size() > 1 ? f.at(1).toUInt() : 0);
    }
    return m_taxSystems;
}

QString PiritCRM::receiptField(int index, const char *name)
{
    qDebug().noquote() << name;
    const QList<QByteArray> f = PiritPrinter::fields(m_api->receiptData(2));
    qDebug().noquote() << "doc_info = " << f;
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

bool PiritCRM::openDocument(int type, const QString &operatorName, int taxSystem, bool withTax)
{
    m_printer->statusQuery();
    if (m_printer->lastError() > 0 || m_printer->fatalStatus() > 0) {
        qWarning().noquote() << "Ненулевой статус ошибок перед открытием чека" << m_printer->lastError()
                             << m_printer->fatalStatus();
        return false;
    }
    m_api->clearBuyerContact();
    const QByteArray op = m_printer->encode(operatorName);
    int result;
    const QString taxName = CrmCodes::taxSystemName(taxSystem);
    if (withTax && !taxName.isEmpty()) {
        qDebug().noquote() << QStringLiteral("СНО: ") + taxName;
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

void PiritCRM::logOpenFailure()
{
    qDebug().noquote() << QStringLiteral("Ошибка открытия документа(%1): ").arg(m_printer->lastError()) + m_printer->errorText();
    qDebug().noquote() << QStringLiteral("Фатальная ошибка (%1): ").arg(m_printer->fatalStatus()) + m_printer->fatalTexts();
    qDebug().noquote() << QStringLiteral("Флаги состояния (%1): ").arg(m_printer->statusFlags()) + m_printer->flagTexts();
}

quint8 PiritCRM::checkCode(const QByteArray &code, const QString &quantity, quint8 plannedStatus, quint8 unit)
{
    const QString text = QString::fromLatin1(code);
    qDebug().noquote() << "Проверка кода маркировки...";
    qDebug().noquote() << "Код: " + text + "; Hex: " + hexOf(code);
    qDebug().noquote() << "Количество: " + quantity;
    qDebug().noquote() << "Единицы измерения: " + CrmCodes::measurementUnitName(unit);
    qDebug().noquote() << "Планируемый статус: " + CrmCodes::plannedStatusName(plannedStatus);
    const QByteArray codeBytes = m_printer->encode(text);
    const QByteArray quantityBytes = m_printer->encode(quantity);
    qDebug().noquote() << codeBytes << hexOf(codeBytes) << quantityBytes << hexOf(quantityBytes);
    const MData reply = m_api->checkMarkingCode(codeBytes, quantityBytes, plannedStatus, unit);
    const QByteArray data(reinterpret_cast<const char *>(reply.data), qBound(0, int(reply.dataLength), 256));
    qDebug().noquote() << "MData error code: " << reply.errorCode << "; data length: " << reply.dataLength << "; data: " << data;
    if (reply.errorCode != 0) {
        qWarning().noquote() << "Ошибка " << reply.errorCode << ": " << PiritPrinter::mainText(reply.errorCode);
        return 0;
    }
    qDebug().noquote() << "Запрос выполнен.";
    const QList<QByteArray> f = PiritPrinter::fields(reply);
    if (f.size() != 3 && f.size() != 6) {
        qWarning().noquote() << "Неверный формат ответа!";
        qWarning().noquote() << "Response data: " << data << "; Hex: " << hexOf(data);
        qWarning().noquote() << f;
        return 0;
    }
    qDebug().noquote() << "Номер запроса: " << f.at(0);
    const quint8 result = quint8(f.at(1).toUInt());
    qDebug().noquote() << "Результат проверки КМ: " << result;
    const int error = f.at(2).toInt();
    qWarning().noquote() << "Ошибка проверки КМ " << error << ": " << PiritPrinter::markingCheckErrorText(error);
    qDebug().noquote() << CrmCodes::markingCheckVerdict(result).message;
    return result;
}

quint8 PiritCRM::validateMarkingCode(const MarkingCheckItem &item, bool accept, bool)
{
    quint8 status;
    if (!item.fractionalQuantity.isEmpty())
        status = item.refund ? MeasuredGoodsReturned : MeasuredGoodsSold;
    else
        status = item.refund ? PieceGoodsReturned : PieceGoodsSold;
    const quint8 result = checkCode(item.markingCode, QString::number(item.quantity), status, item.measurementUnit);
    m_api->confirmMarkingCode(accept ? 1 : 0);
    return result;
}

CrmResult PiritCRM::checkMarkingCode(const MarkingCheckItem &)
{
    CrmResult r;
    r.message = QStringLiteral("Проверка КМ через ОИСМ.");
    qDebug().noquote() << r.message;
    r.document = QJsonDocument(QJsonObject{
        {QStringLiteral("success"), true},
        {QStringLiteral("message"),
         tr("Проверка КП КМ выполнена с положительным результатом, статус товара ОИСМ не проверен.")}});
    return r;
}

CrmResult PiritCRM::purchase(Receipt &)
{
    CrmResult r;
    r.error = 400;
    r.message = QStringLiteral("Печать чека продажи");
    r.description = QStringLiteral("Не реализовано");
    logResult(r);
    return r;
}

CrmResult PiritCRM::sale(Receipt &receipt)
{
    return sellOrRefund(receipt, false);
}

CrmResult PiritCRM::refund(Receipt &receipt)
{
    return sellOrRefund(receipt, true);
}

bool PiritCRM::closeReceipt()
{
    const MData reply = m_api->closeDocument(0);
    // Only bit 2 of the close's answer says the document did not close.
    if (!(reply.errorCode & 4))
        return true;
    m_printer->record(4);
    qDebug().noquote() << "Error on closeCheck()" << m_printer->lastError() << m_printer->errorText();
    // The close may have gone through all the same: the register's status
    // says whether a document is still open.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0 && !m_pause(1000))
            break;
        qDebug().noquote() << "Check error on document closing.";
        int fatal = 0, flags = 0, document = 0;
        if (m_api->getStatusFlags(&fatal, &flags, &document) == 0)
            return document == 0;
    }
    return false;
}

CrmResult PiritCRM::sellOrRefund(Receipt &receipt, bool refund)
{
    CrmResult r;
    r.error = 500;
    r.message = QStringLiteral("Печать чека ") + (refund ? QStringLiteral("возврата") : QStringLiteral("продажи"));
    r.description = QStringLiteral("Запрос не обработан корректно");
    auto fail = [&](int error, const QString &format, int code = -1) {
        if (code >= 0)
            m_printer->record(code);
        r.error = error;
        r.description = format.arg(error).arg(m_printer->lastError()).arg(m_printer->errorTextWithExtension());
        logResult(r);
        m_api->cancelDocument();
        return r;
    };

    if (!openDocument(refund ? DocRefund : DocSale, m_cashierName, receipt.taxSystem, true)) {
        logOpenFailure();
        return fail(1402, QStringLiteral("%1 Ошибка открытия документа (%2): %3"));
    }

    // The format is asked of the register once a receipt, when a position
    // first needs it.
    std::optional<bool> format12;
    auto ffd12 = [&] {
        if (!format12)
            format12 = ffdVersion() == QLatin1String(CrmCodes::Ffd12);
        return *format12;
    };
    for (ReceiptItem &item : receipt.items) {
        if (!item.tag1162.isEmpty()) {
            qInfo().noquote() << "Маркированный товар: " << item.description << item.qrCode << item.markType
                              << QString::fromLatin1(item.markingCode) << hexOf(item.markingCode) << item.markGroup
                              << item.markGtin << item.markSerial << item.markMrp << hexOf(item.tag1162);
            if (ffd12()) {
                const quint8 status = refund ? PieceGoodsReturned : PieceGoodsSold;
                const quint8 result = checkCode(item.markingCode, QString::number(item.quantity / 1000), status,
                                                item.measurementUnit);
                m_api->confirmMarkingCode(1);
                qDebug().noquote() << "Adding marking code...";
                qDebug().noquote() << "Source marking code: " + QString::fromLatin1(item.markingCode);
                qDebug().noquote() << "Hex: " + hexOf(item.markingCode);
                QByteArray transformed;
                for (char c : item.markingCode) {
                    if (quint8(c) < 0x20) {
                        const QByteArray replaced = "$" + QByteArray(1, c).toHex();
                        qDebug().noquote() << "Control character found: " + hexOf(QByteArray(1, c));
                        qDebug().noquote() << "Transformed byte: " + QString::fromLatin1(replaced);
                        transformed += replaced;
                    } else {
                        transformed += c;
                    }
                }
                qDebug().noquote() << "Transformed marking code: " + QString::fromLatin1(transformed);
                qDebug().noquote() << "Hex: " + hexOf(transformed);
                const int added = m_api->addMarkingCode(transformed, status, item.measurementUnit, result);
                qDebug().noquote() << "Error code: " << added;
                if (added != 0)
                    return fail(1409, QStringLiteral("%1 Ошибка добавления  кода маркировки (%2): %3"), added);
                if (CrmCodes::permitGroups().contains(item.markGroup) && !refund) {
                    qDebug().noquote() << "ReqID: " + item.reqId + "; ReqTimespamp: " + item.reqTimestamp;
                    if (const QString value = CrmCodes::industryValue(item); !value.isEmpty()) {
                        qDebug().noquote() << "Будет передан тэг 1265: " + value + " в составе тэга 1260.";
                        m_api->setIndustryRequisite("030", "21112023", "1944", m_printer->encode(value));
                    } else {
                        qWarning().noquote() << "Невозможно задать тэг 1265, нет данных в запросе!";
                    }
                }
            } else {
                QByteArray value;
                for (char c : item.tag1162)
                    value += "$" + QByteArray(1, c).toHex();
                qDebug().noquote() << "Converted tag 1162: " + QString::fromLatin1(value);
                qDebug().noquote() << "res = " << m_printer->record(m_api->setProductCode(value));
            }
        }
        qDebug().noquote() << "Единицы измерения: " + CrmCodes::measurementUnitName(item.measurementUnit);
        double quantity = item.quantity / 1000.0;
        double price = item.unitPrice / 100.0;
        if (!item.fractionalQuantity.isEmpty() && ffd12()) {
            price = item.unitPrice / 100.0 * item.quantity / 1000.0;
            quantity = 1.0;
        }
        const int tax = taxNumber(item.vat);
        qDebug().noquote() << QStringLiteral("НДС: %1; %2").arg(item.vat).arg(tax);
        if (m_printer->record(m_api->addPosition(m_printer->encode(item.description), quantity, price, tax,
                                                 item.paymentTypeSign, item.paymentItemSign,
                                                 m_printer->encode(QString::number(item.measurementUnit))))
            != 0)
            return fail(1401, QStringLiteral("%1 Ошибка добавления позиции (%2): %3"));
    }

    if (receipt.truncDiscount >= 1 && receipt.truncDiscount <= 98) {
        qInfo().noquote() << "Применяю скидку для округления: " << receipt.truncDiscount;
        if (m_printer->record(m_api->subtotal()) == 0
            && m_printer->record(m_api->addDiscount(1, QByteArray(), receipt.truncDiscount)) == 0)
            m_printer->record(m_api->subtotal());
    }

    auto codeOf = [this](int type, int *code) {
        switch (type) {
        case CrmCodes::PaymentCash:
            *code = 0;
            qDebug().noquote() << "Способ оплаты: наличные. Код ККМ: " << *code;
            return true;
        case CrmCodes::PaymentCard:
            *code = m_cardPaymentCode;
            qDebug().noquote() << "Способ оплаты: карта. Код ККМ: " << *code;
            return true;
        case CrmCodes::PaymentPrepaid:
            *code = PaymentPrepaidCode;
            qDebug().noquote() << "Способ оплаты: предоплата. Код ККМ: " << *code;
            return true;
        case CrmCodes::PaymentCredit:
            *code = PaymentCreditCode;
            qDebug().noquote() << "Способ оплаты: постоплата. Код ККМ: " << *code;
            return true;
        }
        return false;
    };
    auto unknownPayment = [&](int type) {
        qWarning().noquote() << "Неизвестный способ оплаты" << type;
        m_api->cancelDocument();
        r.error = 1403;
        r.message = QStringLiteral("Ошибка выбора способа оплаты (%1)").arg(1403);
        r.description = QStringLiteral("Неизвестный способ оплаты");
        logResult(r);
        return r;
    };
    auto pay = [this](int code, qint64 amount) {
        return m_printer->record(m_api->addPayment(code, amount, QByteArray())) == 0;
    };
    if (receipt.payments.isEmpty()) {
        int code = 0;
        if ((receipt.paymentType != CrmCodes::PaymentCash && receipt.paymentType != CrmCodes::PaymentCard)
            || !codeOf(receipt.paymentType, &code))
            return unknownPayment(receipt.paymentType);
        if (receipt.payment > 0 && !pay(code, receipt.payment)) {
            qWarning().noquote() << "Ошибка при регистрации оплаты" << receipt.payment << code;
            return fail(1404, QStringLiteral("%1 Ошибка при регистрации оплаты (%2): %3"));
        }
        if (receipt.prepayment > 0 && !pay(PaymentPrepaidCode, receipt.prepayment)) {
            qWarning().noquote() << "Ошибка при регистрации предоплаты";
            return fail(1407, QStringLiteral("%1 Ошибка регистрации предоплаты (возможно старая версия прошивки ККТ) (%2): %3"));
        }
        if (receipt.postpayment > 0 && !pay(PaymentCreditCode, receipt.postpayment)) {
            qWarning().noquote() << "Ошибка при регистрации постоплаты";
            return fail(1408, QStringLiteral("%1 Ошибка регистрации постоплаты (%2): %3"));
        }
    } else {
        for (const ReceiptPayment &payment : receipt.payments) {
            int code = 0;
            if (!codeOf(payment.type, &code))
                return unknownPayment(payment.type);
            if (!pay(code, payment.summ)) {
                qWarning().noquote() << "Ошибка при регистрации оплаты" << payment.summ << code;
                return fail(1424, QStringLiteral("%1 Ошибка регистрации оплаты (%2): %3"));
            }
        }
    }

    const QString contact = CrmCodes::clientContact(receipt);
    if (!contact.isEmpty()) {
        qDebug().noquote() << "Sending invoice to client contact: " + contact;
        m_api->clearBuyerContact();
        const int set = m_api->setBuyerContact(m_printer->encode(contact));
        if (set != 0)
            return fail(1406, QStringLiteral("%1 Ошибка передачи контакта клиента в электронный чек (%2): %3"), set);
    } else {
        qDebug().noquote() << "No client contact";
    }

    if (!receipt.operatorInn.isEmpty()) {
        qDebug().noquote() << "Set cashier INN:" << receipt.operatorInn;
        m_api->printOfdRequisite(1203, 128, m_printer->encode(QStringLiteral("ИНН кассира: ")),
                                 m_printer->encode(receipt.operatorInn));
    }

    if (!closeReceipt())
        return fail(1405, QStringLiteral("%1 Ошибка закрытия документа (%2): %3"));

    qDebug().noquote() << "Read FN data.";
    r.doc_num_ccm = lastDocNumber();
    r.doc_fpd = lastFiscalSign();
    r.error = 0;
    r.message = QStringLiteral("Продажа проведена успешно");
    r.description.clear();
    return r;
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
    auto fail = [&](const QString &format) {
        r.error = 500;
        r.description = format.arg(m_printer->lastError()).arg(m_printer->errorText());
        logResult(r);
        m_api->cancelDocument();
        return r;
    };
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

CrmResult PiritCRM::correction(const CorrectionData &data)
{
    CrmResult r;
    r.message = QStringLiteral("Печать чека коррекции");
    PiritApi::Correction c;
    c.operatorName = m_printer->encode(m_cashierName);
    c.cash = data.summCash / 100.0;
    c.cashless = data.summCashless / 100.0;
    c.kind = (data.type == 1 ? 2 : 0) + (data.initiatedBy == 1 ? 1 : 0);
    c.date = data.reasonDocDate.isValid() ? data.reasonDocDate : QDate::currentDate();
    c.reasonDoc = m_printer->encode(data.reasonDoc);
    c.description = m_printer->encode(data.description);
    c.tax18 = data.summTax18 / 100.0;
    c.tax10 = data.summTax10 / 100.0;
    c.tax0 = data.summTax0 / 100.0;
    c.taxNone = data.summTaxNone / 100.0;
    c.tax118 = data.summTax118 / 100.0;
    c.tax110 = data.summTax110 / 100.0;
    if (m_printer->record(m_api->correction(c)) != 0) {
        r.error = 500;
        r.description = QStringLiteral("Ошибка печати чека коррекции (%1): %2").arg(m_printer->lastError()).arg(m_printer->errorText());
        logResult(r);
        m_api->cancelDocument();
    }
    return r;
}

CrmResult PiritCRM::xReport(const QString &)
{
    CrmResult r;
    r.message = QStringLiteral("Печать X-отчета");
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
    r.doc_num_ccm = lastDocNumber();
    r.doc_fpd = lastFiscalSign();
    return r;
}

void PiritCRM::openService()
{
    m_api->openDocument(DocService, 0, " ");
}

CrmResult PiritCRM::printNonFiscal(const NonFiscalItems &items)
{
    CrmResult r;
    r.message = QStringLiteral("Печать нефискального документа.");
    r.error = 500;
    if (items.empty())
        return r;
    openService();
    bool printed = true;
    for (const auto &item : items) {
        if (item->type == NonFiscalItemType::Text) {
            for (const QString &line : static_cast<const Text &>(*item).lines) {
                if (m_printer->record(m_api->printString(m_printer->encode(line), 0)) != 0) {
                    qWarning().noquote() << "Ошибка печати: " + line;
                    printed = false;
                    break;
                }
            }
        } else if (item->type == NonFiscalItemType::Barcode) {
            if (m_printer->record(m_api->printBarcode(0, 8, 44, 8, static_cast<const AbstractCRM::Barcode &>(*item).data)) != 0)
                qWarning().noquote() << "Ошибка печати QR-кода!";
        }
    }
    const int failedWith = m_printer->lastError();
    m_api->closeDocument(CloseService);
    // A document whose text did not print is not reported as printed.
    if (!printed) {
        m_printer->record(failedWith);
        r.description = QStringLiteral("Ошибка печати нефискального документа (%1): %2").arg(failedWith).arg(m_printer->errorText());
        logResult(r);
        return r;
    }
    r.error = 200;
    return r;
}

bool PiritCRM::printSplit(const QString &text, const char *wholeFailed, const char *splitPrefix, const char *pieceFailed)
{
    if (m_printer->record(m_api->printString(m_printer->encode(text), 0)) == 0)
        return true;
    qWarning().noquote() << wholeFailed << text;
    qDebug().noquote() << "Error code: " << m_printer->lastError();
    qDebug().noquote() << splitPrefix;
    for (int i = 0; i < text.size(); i += 70) {
        if (m_printer->record(m_api->printString(m_printer->encode(text.mid(i, 70)), 0)) != 0) {
            qWarning().noquote() << pieceFailed;
            qDebug().noquote() << "Error code: " << m_printer->lastError();
            return false;
        }
    }
    return true;
}

CrmResult PiritCRM::egaisSlip(const QStringList &lines, const QString &url, const QString &sign, int *qrError)
{
    CrmResult r;
    r.message = QStringLiteral("Печать слип-чека ЕГАИС");
    auto print = [this](const QString &text) { return m_printer->record(m_api->printString(m_printer->encode(text), 0)) == 0; };
    const bool ok = [&] {
        openService();
        for (const QString &line : lines) {
            if (!print(line)) {
                qWarning().noquote() << "Ошибка печати" << line;
                return false;
            }
        }
        m_api->printString(" ", 0);
        if (m_api->printBarcode(0, 8, 44, 8, m_printer->encode(url)) != 0) {
            m_printer->record(1);
            qWarning().noquote() << "Ошибка печати QR-кода" << url;
            return false;
        }
        m_printer->record(0);
        m_api->printString(" ", 0);
        if (!printSplit(url, "Ошибка печати URL целиком", "Try to split url", "Ошибка печати URL с разбивкой"))
            return false;
        m_api->printString(" ", 0);
        if (m_api->printString(m_printer->encode(sign), 0) != 0) {
            m_printer->record(1);
            qWarning().noquote() << "Ошибка печати подписи" << sign;
            qDebug().noquote() << "Error code: " << m_printer->lastError();
            qDebug().noquote() << "Try to split sign";
            for (int i = 0; i < sign.size(); i += 70) {
                if (m_printer->record(m_api->printString(m_printer->encode(sign.mid(i, 70)), 0)) != 0) {
                    qWarning().noquote() << "Ошибка печати подписи с разбивкой";
                    qDebug().noquote() << "Error code: " << m_printer->lastError();
                    return false;
                }
            }
        }
        m_api->printString(" ", 0);
        return true;
    }();
    // The service document is closed also after a failure: left open, it
    // would refuse the next receipt.
    m_api->closeDocument(CloseService);
    if (!ok) {
        qWarning().noquote() << "Ошибка печати чека ЕГАИС";
        r.error = 500;
        if (qrError)
            *qrError = 170;
        r.description = QStringLiteral("Ошибка печати чека ЕГАИС (%1): %2").arg(m_printer->lastError()).arg(m_printer->errorText());
        logResult(r);
    }
    return r;
}

CrmResult PiritCRM::paycardSlip(const PaycardSlipData &slip)
{
    CrmResult r;
    r.message = QStringLiteral("Печать слип-чека эквайринга");
    if (slip.lines.isEmpty()) {
        r.error = 500;
        r.description = QStringLiteral("Не реализовано");
        logResult(r);
        return r;
    }
    openService();
    int failedWith = 0;
    for (const QString &line : slip.lines) {
        if (m_printer->record(m_api->printString(m_printer->encode(line), 0)) != 0) {
            qWarning().noquote() << "Ошибка печати" << line;
            failedWith = m_printer->lastError();
        }
    }
    m_api->closeDocument(CloseService);
    // A slip with a line missing (the amount, the signature) is no slip.
    if (failedWith != 0) {
        m_printer->record(failedWith);
        qWarning().noquote() << "Ошибка печати слип-чека эквайринга";
        r.error = 500;
        r.description = QStringLiteral("Ошибка печати слип-чека эквайринга (%1): %2").arg(failedWith).arg(m_printer->errorText());
        logResult(r);
    }
    return r;
}
