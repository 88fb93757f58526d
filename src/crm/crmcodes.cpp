/*
 * Translates between the values receipts, settings and JSON carry and the numeric codes, texts and
 * byte strings a fiscal register works with. The functions are independent and can be called in
 * any order; the tables they share are constant, and only the last function reads the program's
 * settings. Unrecognised input raises no error but comes back as a marker value such as -1, 0,
 * false, an empty string or a fallback text, so callers have to test for it. Two functions write
 * through a pointer and report by their bool result whether they did.
 */
#include "crmcodes.h"

#include "abstractcrm.h"
#include "settings/settings.h"

#include <QDebug>
#include <QHash>
#include <QMetaEnum>

namespace CrmCodes {

// The match is exact and case-sensitive; an unknown or empty name gives -1.
int taxSystemFromName(const QString &name)
{
    static const QHash<QString, int> names = {
        {QStringLiteral("osn"), TaxOsn},   {QStringLiteral("usn"), TaxUsn},   {QStringLiteral("usn_dr"), TaxUsnDr},
        {QStringLiteral("envd"), TaxEnvd}, {QStringLiteral("eshd"), TaxEshd}, {QStringLiteral("psn"), TaxPsn},
    };
    return names.value(name, -1);
}

QString taxSystemName(int code)
{
    // Indexed by code - 1, so the order must follow the consecutive Tax codes from TaxOsn to
    // TaxPsn.
    static const char *const names[] = {"ОСН", "УСН", "УСН доход-расход", "ЕНВД", "ЕСХН", "патент"};
    return code >= TaxOsn && code <= TaxPsn ? QString::fromUtf8(names[code - 1]) : QString();
}

// Bit i stands for code i + 1, so 5 (binary 101) gives codes 1 and 3, in ascending order. Bits
// above the sixth are ignored.
QList<int> taxSystemsOfTag1062(uint bits)
{
    qDebug().noquote() << "Тег 1062: " + QString::number(bits, 2);
    QList<int> codes;
    for (int i = 0; i < 6; ++i)
        if (bits & (1u << i))
            codes << i + 1;
    return codes;
}

// Accepts either the number itself or the exact key of the enum. Zero is returned for an unknown
// key as well as for a missing value, so the caller can't tell these from a unit sent as 0.
quint8 measurementUnitOf(const QJsonValue &value)
{
    if (value.isDouble())
        return quint8(int(value.toDouble()));
    if (value.isString()) {
        bool ok = false;
        const int unit = QMetaEnum::fromType<AbstractCRM::MeasurementUnit>().keyToValue(value.toString().toLatin1(), &ok);
        return ok ? quint8(unit) : 0;
    }
    return 0;
}

namespace {
template<typename Enum>
QString enumName(int value)
{
    // valueToKey gives null for a value the enum lacks; the plain number is then shown instead.
    const char *key = QMetaEnum::fromType<Enum>().valueToKey(value);
    return key ? QString::fromLatin1(key) : QString::number(value);
}
} // namespace

QString measurementUnitName(quint8 unit)
{
    return enumName<AbstractCRM::MeasurementUnit>(unit);
}

QString plannedStatusName(quint8 status)
{
    return enumName<AbstractCRM::MarkedGoodsStatus>(status);
}

QString clientContact(const Receipt &receipt)
{
    if (!receipt.clientEmail.isEmpty() && !receipt.clientPhone.isEmpty())
        return receipt.clientEmail + QLatin1Char(' ') + receipt.clientPhone;
    return receipt.clientEmail.isEmpty() ? receipt.clientPhone : receipt.clientEmail;
}

// Both parts are required: with either one missing the result is empty, not a half-filled string.
QString industryValue(const ReceiptItem &item)
{
    if (item.reqId.isEmpty() || item.reqTimestamp.isEmpty())
        return {};
    return QStringLiteral("UUID=%1&Time=%2").arg(item.reqId, item.reqTimestamp);
}

bool isSinglePaymentType(int type)
{
    return type == PaymentCash || type == PaymentCard;
}

int PaymentCodes::of(int type) const
{
    switch (type) {
    case PaymentCash:
        return cash;
    case PaymentCard:
        return card;
    case PaymentPrepaid:
        return prepaid;
    case PaymentCredit:
        return credit;
    }
    return -1;
}

QString paymentLogText(int type)
{
    // Same order as the payment types from PaymentCash to PaymentCredit, which must stay
    // consecutive.
    static const char *const names[] = {"наличные", "карта", "предоплата", "постоплата"};
    if (type < PaymentCash || type > PaymentCredit)
        return QStringLiteral("Способ оплаты: неизвестен");
    return QStringLiteral("Способ оплаты: ") + QString::fromUtf8(names[type - PaymentCash]);
}

// Quantity comes in thousandths and price in kopecks. With unitPrice 10000 and quantity 500, the
// ordinary branch gives 0.5 at 100.00 roubles; the whole branch gives 1 at 50.00 roubles, or 5000
// kopecks, so the line total is the same.
PositionAmount positionAmount(const ReceiptItem &item, const std::function<bool()> &ffd12)
{
    PositionAmount amount;
    // ffd12 is called only for an item with a fractional quantity, so other items never cost that
    // query.
    amount.whole = !item.fractionalQuantity.isEmpty() && ffd12();
    if (amount.whole) {
        amount.quantity = 1.0;
        amount.price = item.unitPrice / 100.0 * item.quantity / 1000.0;
        // Widened before multiplying so the product fits; the division drops any part of a kopeck,
        // while price above keeps it.
        amount.priceKopecks = qint64(item.unitPrice) * item.quantity / 1000;
    } else {
        amount.quantity = item.quantity / 1000.0;
        amount.price = item.unitPrice / 100.0;
        amount.priceKopecks = item.unitPrice;
    }
    return amount;
}

QDate permitActDate()
{
    return QDate(2023, 11, 21);
}

bool carriesPermit(const ReceiptItem &item, bool refund)
{
    return !refund && permitGroups().contains(item.markGroup);
}

// The old rates 18 and 118 become 20 and 120; a rate outside the list becomes -1, just as -1
// itself does.
int normalizeVat(int requested)
{
    switch (requested) {
    case -1:
    case 0:
    case 5:
    case 105:
    case 7:
    case 107:
    case 10:
    case 110:
    case 20:
    case 120:
        return requested;
    case 18:
        return 20;
    case 118:
        return 120;
    default:
        return -1;
    }
}

// Results where no check took place (0 and 16) still let the item through; a negative check or an
// incorrect goods status refuses it, so 7 is refused although its code check passed. Values not
// listed are refused too.
MarkingCheckVerdict markingCheckVerdict(quint8 result)
{
    switch (result) {
    case 0:
        return {true, QStringLiteral("Проверка КП КМ не выполнена, статус товара ОИСМ не проверен.")};
    case 1:
        return {false, QStringLiteral("Проверка КП КМ выполнена в ФН с отрицательным результатом, статус товара ОИСМ не проверен.")};
    case 3:
        return {true, QStringLiteral("Проверка КП КМ выполнена с положительным результатом, статус товара ОИСМ не проверен.")};
    case 5:
        return {false, QStringLiteral("Проверка КП КМ выполнена с отрицательным результатом, статус товара у ОИСМ некорректен.")};
    case 7:
        return {false, QStringLiteral("Проверка КП КМ выполнена с положительным результатом, статус товара у ОИСМ некорректен.")};
    case 15:
        return {true, QStringLiteral("Проверка КП КМ выполнена с положительным результатом, статус товара у ОИСМ корректен.")};
    case 16:
        return {true, QStringLiteral("Проверка КП КМ не выполнена, статус товара ОИСМ не проверен (ККТ функционирует в "
                                     "автономном режиме).")};
    case 17:
        return {false, QStringLiteral("Проверка КП КМ выполнена в ФН с отрицательным результатом, статус товара ОИСМ не "
                                      "проверен (ККТ функционирует в автономном режиме).")};
    case 19:
        return {true, QStringLiteral("Проверка КП КМ выполнена в ФН с положительным результатом, статус товара ОИСМ не "
                                     "проверен (ККТ функционирует в автономном режиме).")};
    default:
        return {false, QStringLiteral("Не удалось выполнить проверку КП КМ!")};
    }
}

// Returns false and leaves the item untouched unless it is a GS1 code with group, GTIN and serial
// all present.
bool buildTag1162(ReceiptItem *item)
{
    if (item->markType != QLatin1String(MarkTypeGs1) || item->markGroup.isEmpty() || item->markGtin.isEmpty()
        || item->markSerial.isEmpty())
        return false;
    QByteArray tag("\x44\x4d", 2);
    const quint64 gtin = item->markGtin.toULongLong();
    // Writes the GTIN as six bytes, highest first: 258 becomes 00 00 00 00 01 02. Fourteen digits
    // fit in 48 bits.
    for (int shift = 40; shift >= 0; shift -= 8)
        tag += char((gtin >> shift) & 0xff);
    tag += item->markSerial.toLocal8Bit();
    if (!item->markMrp.isEmpty())
        tag += item->markMrp.toLocal8Bit();
    item->tag1162 = tag;
    return true;
}

// A missing or null value counts as 0 and succeeds; on failure *out keeps its old value.
bool registerNumber(const QJsonValue &value, int *out)
{
    if (value.isUndefined() || value.isNull()) {
        *out = 0;
        return true;
    }
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // Written as !(d >= 0) so that NaN is refused as well. The range is checked before the cast to
    // int, which then drops any fraction: 2.7 gives 2.
    if (!(d >= 0) || d > double(MaxRegisterNumber))
        return false;
    *out = int(d);
    return true;
}

} // namespace CrmCodes

const QStringList &CrmCodes::permitGroups()
{
    static const QStringList groups{
        QStringLiteral("tobacco"),        QStringLiteral("alter_tobacco"),  QStringLiteral("keg_beer"),
        QStringLiteral("water_packed"),   QStringLiteral("milk"),           QStringLiteral("bottle_beer"),
        QStringLiteral("antibacterial_agents"), QStringLiteral("dietary_supplements"), QStringLiteral("shoes"),
        QStringLiteral("photo"),          QStringLiteral("tires"),          QStringLiteral("clothing"),
        QStringLiteral("cosmetics"),      QStringLiteral("nonalcohol_and_juice"), QStringLiteral("wheelchairs"),
        QStringLiteral("medical_devices")};
    return groups;
}

// The values are listed by position, so their order must match the fields of CrmOptions.
CrmOptions AbstractCRM::settingsOptions()
{
    const CRMSettings *settings = Settings::global()->crm();
    return {settings->operatorName(), settings->autoEncashment()};
}
