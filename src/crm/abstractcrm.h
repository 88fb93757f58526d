/*
 * Sets the calls a fiscal register driver has to answer: connection, shift state and reports,
 * receipts, cash movements, free printing and marking checks. Operations report through a
 * CrmResult, while queries return plain values, so a failed query has to show in the value itself.
 * Non-fiscal documents come as a list of shared pointers to a base struct whose type field tells
 * which derived struct it is. Drivers share the m_taxSystems list, which registeredTaxSystems()
 * can fill and reuse.
 */
#pragma once

#include "crmrecords.h"
#include "crmresult.h"

#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>
#include <QVariantMap>
#include <vector>

// The one interface through which the agent drives a fiscal register. Every
// driver (the real ones and the emulator) implements it; nothing outside a
// driver knows which one is in use.
class AbstractCRM : public QObject
{
    Q_OBJECT
public:
    // Codes of tag 2108 (fiscal data format 1.2).
    enum MeasurementUnit : quint8 {
        // The numbers are the tag's own codes, so an enumerator must keep its value whatever its
        // place in the list.
        Unit = 0,
        Gram = 10,
        Kilogram = 11,
        Ton = 12,
        Centimeter = 20,
        Decimeter = 21,
        Meter = 22,
        SquareCentimeter = 30,
        SquareDecimeter = 31,
        SquareMeter = 32,
        Milliliter = 40,
        Liter = 41,
        CubicMeter = 42,
        KilowattHour = 50,
        Gigacalorie = 51,
        Day = 70,
        Hour = 71,
        Minute = 72,
        Second = 73,
        Kilobyte = 80,
        Megabyte = 81,
        Gigabyte = 82,
        Terabyte = 83,
        Unknown = 255,
    };
    Q_ENUM(MeasurementUnit)

    // Planned status of a marked item (tag 2003).
    enum MarkedGoodsStatus : quint8 {
        // From 1 to 6, odd values are piece goods and even ones measured goods, but sold and for
        // sale are not paired: 1 and 5 for pieces, 6 and 2 for measured.
        PieceGoodsSold = 1,
        MeasuredGoodsForSale = 2,
        PieceGoodsReturned = 3,
        MeasuredGoodsReturned = 4,
        PieceGoodsForSale = 5,
        MeasuredGoodsSold = 6,
        DoNotChange = 255,
    };
    Q_ENUM(MarkedGoodsStatus)

    enum class NonFiscalItemType { Text = 0, Barcode = 1 };
    Q_ENUM(NonFiscalItemType)

    // One element of a non-fiscal document.
    struct NonFiscalItem
    {
        // Without a default constructor each derived struct has to name its type. The value must
        // match the struct, as code that casts by it relies on that.
        explicit NonFiscalItem(NonFiscalItemType t) : type(t) {}
        virtual ~NonFiscalItem() = default;
        NonFiscalItemType type;
    };
    struct Text : NonFiscalItem
    {
        Text() : NonFiscalItem(NonFiscalItemType::Text) {}
        QStringList lines;
    };
    struct Barcode : NonFiscalItem
    {
        Barcode() : NonFiscalItem(NonFiscalItemType::Barcode) {}
        int kind = 0; // 0 = QR code, the only kind built
        QByteArray data;
    };
    using NonFiscalItems = std::vector<QSharedPointer<NonFiscalItem>>;

    using QObject::QObject;

    virtual bool init() = 0;
    virtual void close() = 0;
    virtual bool isConnected() = 0;
    virtual QString driverName() = 0;
    virtual bool is54fz() = 0;
    // Atol10CRM answers a count of -1 when the register cannot be read, which must not be taken
    // for zero unsent documents.
    virtual UnsentOfdInfo unsentOfdDocuments(const QString &operatorPassword) = 0;
    virtual bool itemPostPreLine() = 0;
    virtual int headerLines() = 0;
    virtual int trailerLines() = 0;
    virtual int lineLength() = 0;
    virtual int messageMaxLength() = 0;
    virtual int itemMaxLength() = 0;
    virtual int quantityDecimalPlaces() = 0;
    virtual QVariantMap additionalInfo() = 0;
    virtual QJsonObject ccmInfo() = 0;
    virtual CrmResult setOptions(const QList<ClicheLine> &header, const QList<ClicheLine> &trailer) = 0;
    virtual CrmResult setCrmOptions(const CrmOptions &options) = 0;
    // The options as the settings hold them now.
    static CrmOptions settingsOptions();
    // In Atol10CRM a shift past its 24 hours still counts as open, so shiftExceed24h() has to be
    // asked as well.
    virtual bool isDayOpened() = 0;
    virtual bool shiftExceed24h() = 0;
    virtual CrmResult printNonFiscal(const NonFiscalItems &items) = 0;
    virtual CrmResult zReport(const QString &operatorPassword) = 0;
    virtual CrmResult xReport(const QString &operatorPassword) = 0;
    // The receipt is not const: a driver may change the caller's object.
    virtual CrmResult sale(Receipt &receipt) = 0;
    virtual CrmResult purchase(Receipt &receipt) = 0;
    virtual CrmResult refund(Receipt &receipt) = 0;
    virtual CrmResult cashIn(int amount, const QString &operatorPassword) = 0;
    virtual CrmResult cashOut(int amount, const QString &operatorPassword) = 0;
    virtual CrmResult egaisSlip(const QStringList &lines, const QString &url, const QString &sign, int *qrError) = 0;
    virtual CrmResult paycardSlip(const PaycardSlipData &slip) = 0;
    virtual CrmResult correction(const CorrectionData &data) = 0;
    virtual CrmResult checkMarkingCode(const MarkingCheckItem &item) = 0;
    virtual QList<int> registeredTaxSystems() = 0;
    virtual QString ffdVersion() = 0;
    virtual QString lastDocNumber() = 0;
    virtual QString lastFiscalSign() = 0;
    virtual quint8 validateMarkingCode(const MarkingCheckItem &item, bool accept, bool onlineAllowed) = 0;

protected:
    // Tax systems registered in the register, as a driver read them.
    QList<int> m_taxSystems;
};
