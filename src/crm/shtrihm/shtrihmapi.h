#pragma once

#include <QByteArray>
#include <QString>

// Our own view of the Shtrih-M classic driver library: one driver object
// whose properties are set (Set_...) before a method is called, and whose
// result properties are read (Get_...) after it. Every method answers 0 on
// success; ResultCode and ResultCodeDescription tell why not. The real
// library (ShtrihmLibrary) and the in-repo simulator (ShtrihmSimulator)
// both stand behind it; ShtrihmCRMClassic talks to nothing else.

// The properties the driver uses, each with its kind (Integer, Real, Text,
// Bytes). TaxValue1..6 carry the correction's six VAT amounts, in the order
// 18, 10, 0, none, 18/118, 10/110.
#define QB_SHTRIHM_PROPS(X) \
    X(Password, Integer) \
    X(ConnectionType, Integer) \
    X(ConnectionURI, Text) \
    X(TableNumber, Integer) \
    X(RowNumber, Integer) \
    X(FieldNumber, Integer) \
    X(ValueOfFieldString, Text) \
    X(ValueOfFieldInteger, Integer) \
    X(Quantity, Real) \
    X(Price, Integer) \
    X(MeasureUnit, Integer) \
    X(StringForPrinting, Text) \
    X(Tax1, Integer) \
    X(PaymentTypeSign, Integer) \
    X(PaymentItemSign, Integer) \
    X(BarCode, Bytes) \
    X(TagNumber, Integer) \
    X(TagType, Integer) \
    X(TagValueStr, Text) \
    X(TLVData, Bytes) \
    X(BinaryConversion, Integer) \
    X(TagValueBin, Text) \
    X(CustomerEmail, Text) \
    X(Summ1, Integer) \
    X(Summ2, Integer) \
    X(Summ3, Integer) \
    X(Summ4, Integer) \
    X(Summ5, Integer) \
    X(Summ6, Integer) \
    X(Summ7, Integer) \
    X(Summ8, Integer) \
    X(Summ9, Integer) \
    X(Summ10, Integer) \
    X(Summ11, Integer) \
    X(Summ12, Integer) \
    X(Summ13, Integer) \
    X(Summ14, Integer) \
    X(Summ15, Integer) \
    X(Summ16, Integer) \
    X(RoundingSumm, Integer) \
    X(TaxType, Integer) \
    X(CheckType, Integer) \
    X(CorrectionType, Integer) \
    X(CalculationSign, Integer) \
    X(TaxValue1, Integer) \
    X(TaxValue2, Integer) \
    X(TaxValue3, Integer) \
    X(TaxValue4, Integer) \
    X(TaxValue5, Integer) \
    X(TaxValue6, Integer) \
    X(TypeOfSumOfEntriesFM, Integer) \
    X(RegisterNumber, Integer) \
    X(ModelParamNumber, Integer) \
    X(ModelParamValue, Integer) \
    X(CheckItemMode, Integer) \
    X(Numerator, Integer) \
    X(Denominator, Integer) \
    X(DivisionalQuantity, Integer) \
    X(ItemStatus, Integer) \
    X(BarcodeType, Integer) \
    X(BarcodeParameter1, Integer) \
    X(BarcodeParameter3, Integer) \
    X(BarcodeParameter5, Integer) \
    X(ResultCode, Integer) \
    X(ResultCodeDescription, Text) \
    X(DriverVersion, Text) \
    X(ECRMode, Integer) \
    X(ECRAdvancedMode, Integer) \
    X(IsFM24HoursOver, Integer) \
    X(FNLifeState, Integer) \
    X(FNSessionState, Integer) \
    X(MessageCount, Integer) \
    X(Date, Integer) \
    X(Time, Integer) \
    X(ContentsOfCashRegister, Integer) \
    X(FNCurrentDocument, Integer) \
    X(DocumentNumber, Integer) \
    X(FiscalSignAsString, Text) \
    X(ErrorCode, Integer) \
    X(ErrorDescription, Text) \
    X(CheckItemLocalResult, Integer) \
    X(CheckItemLocalError, Integer) \
    X(KMServerErrorCode, Integer) \
    X(KMServerCheckingStatus, Integer)

// The driver's methods the agent calls.
#define QB_SHTRIHM_METHODS(X) \
    X(Connect) \
    X(Disconnect) \
    X(FindDevice) \
    X(GetECRStatus) \
    X(FNGetStatus) \
    X(FNGetInfoExchangeStatus) \
    X(WaitForPrinting) \
    X(FNOpenSession) \
    X(OpenSession) \
    X(CancelCheck) \
    X(FNCancelDocument) \
    X(GetTableStruct) \
    X(ReadTable) \
    X(WriteTable) \
    X(ReadCashDrawerSum) \
    X(GetCashReg) \
    X(ReadModelParamValue) \
    X(FNGetFiscalizationResult) \
    X(CashIncome) \
    X(CashOutcome) \
    X(FNBuildCorrectionReceipt2) \
    X(PrintReportWithoutCleaning) \
    X(PrintReportWithCleaning) \
    X(PrintString) \
    X(FNOperation) \
    X(FNSendItemBarcode) \
    X(FNBeginSTLVTag) \
    X(FNAddTag) \
    X(GetTagAsTLV) \
    X(FNSendTagOperation) \
    X(FNSendCustomerEmail) \
    X(FNSendTag) \
    X(FNCloseCheckEx) \
    X(FNFindDocument) \
    X(FNCheckItemBarcode2) \
    X(FNAcceptMakringCode) \
    X(FNDeclineMarkingCode) \
    X(LoadAndPrint2DBarcode) \
    X(PrintCliche) \
    X(PrintTrailer)

#define QB_SHTRIHM_ENUM_PROP(name, kind) name,
enum class ShtrihmProp { QB_SHTRIHM_PROPS(QB_SHTRIHM_ENUM_PROP) };
#undef QB_SHTRIHM_ENUM_PROP
#define QB_SHTRIHM_COUNT(...) +1
constexpr int ShtrihmPropCount = 0 QB_SHTRIHM_PROPS(QB_SHTRIHM_COUNT);
constexpr int ShtrihmMethodCount = 0 QB_SHTRIHM_METHODS(QB_SHTRIHM_COUNT);
#undef QB_SHTRIHM_COUNT
#define QB_SHTRIHM_ENUM_METHOD(name) name,
enum class ShtrihmMethod { QB_SHTRIHM_METHODS(QB_SHTRIHM_ENUM_METHOD) };
#undef QB_SHTRIHM_ENUM_METHOD
namespace ShtrihmProps {
enum class Kind { Integer, Real, Text, Bytes };
// The property's name as the library spells it, and its kind.
const char *name(ShtrihmProp prop);
Kind kind(ShtrihmProp prop);
const char *name(ShtrihmMethod method);
// Summ1..Summ16 by number.
ShtrihmProp summ(int number);
} // namespace ShtrihmProps

class ShtrihmApi
{
public:
    virtual ~ShtrihmApi() = default;

    virtual bool create() = 0;
    virtual void destroy() = 0;
    virtual void setInt(ShtrihmProp prop, qint64 value) = 0;
    virtual void setReal(ShtrihmProp prop, double value) = 0;
    virtual void setText(ShtrihmProp prop, const QString &value) = 0;
    virtual void setBytes(ShtrihmProp prop, const QByteArray &value) = 0;
    virtual qint64 getInt(ShtrihmProp prop) = 0;
    virtual QString getText(ShtrihmProp prop) = 0;
    virtual QByteArray getBytes(ShtrihmProp prop) = 0;
    virtual int call(ShtrihmMethod method) = 0;
};
