#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <string>

// Our own view of the ATOL driver library (version 10): one handle, its JSON
// connection settings, numbered parameters set before a call and read after
// it, and calls that all answer 0 on success with the last error kept for
// error_code/error_description. The real library (AtolLibrary) and the
// in-repo simulator (AtolSimulator) both stand behind it; Atol10CRM talks to
// nothing else.
//
// Input parameters last for one call: the library forgets them once a call
// has run, so each call gets its parameters set right before it.

// The library's calls that take only the handle: our name, by what it does,
// and the library's own name without the "libfptr_" prefix.
#define QB_ATOL_CALLS(X) \
    X(Open, open) \
    X(QueryData, query_data) \
    X(QueryStorageData, fn_query_data) \
    X(OperatorLogin, operator_login) \
    X(OpenReceipt, open_receipt) \
    X(Registration, registration) \
    X(Payment, payment) \
    X(ReceiptTax, receipt_tax) \
    X(ReceiptTotal, receipt_total) \
    X(CloseReceipt, close_receipt) \
    X(CancelReceipt, cancel_receipt) \
    X(CheckDocumentClosed, check_document_closed) \
    X(CashIncome, cash_income) \
    X(CashOutcome, cash_outcome) \
    X(Report, report) \
    X(BeginNonfiscal, begin_nonfiscal_document) \
    X(EndNonfiscal, end_nonfiscal_document) \
    X(PrintText, print_text) \
    X(PrintBarcode, print_barcode) \
    X(WriteDeviceSetting, write_device_setting) \
    X(ReadDeviceSetting, read_device_setting) \
    X(FormTlv, util_form_tlv) \
    X(PingMarkingServer, ping_marking_server) \
    X(MarkingServerStatus, get_marking_server_status) \
    X(BeginMarkingValidation, begin_marking_code_validation) \
    X(CancelMarkingValidation, cancel_marking_code_validation) \
    X(MarkingValidationStatus, get_marking_code_validation_status) \
    X(AcceptMarkingCode, accept_marking_code) \
    X(DeclineMarkingCode, decline_marking_code) \
    X(MarkingValidationsReady, check_marking_code_validations_ready) \
    X(ClearMarkingValidationResult, clear_marking_code_validation_result)

#define QB_ATOL_CALL_ENUM(name, function) name,
enum class AtolCall { QB_ATOL_CALLS(QB_ATOL_CALL_ENUM) };
#undef QB_ATOL_CALL_ENUM
#define QB_ATOL_CALL_COUNT(...) +1
constexpr int AtolCallCount = 0 QB_ATOL_CALLS(QB_ATOL_CALL_COUNT);
#undef QB_ATOL_CALL_COUNT

// The library's own name of a call, without the "libfptr_" prefix
// ("open_receipt"); the loader resolves it, the simulator logs it.
const char *atolCallName(AtolCall call);

class AtolApi
{
public:
    virtual ~AtolApi() = default;

    virtual bool create() = 0;
    virtual void destroy() = 0;
    // The settings text goes to the library as a null-terminated wide string.
    virtual int setSettings(const std::wstring &settings) = 0;
    // The handle's connection settings as the library holds them now (after
    // its properties dialog, what the user chose there).
    virtual QString currentSettings() = 0;
    // The library's own properties dialog over the Qt widget `qtParent`. The
    // library makes it modal and returns once it is closed: true when it
    // was confirmed, false when cancelled or when the library has none.
    virtual bool showProperties(void *qtParent) = 0;
    virtual bool isOpened() = 0;
    virtual int call(AtolCall what) = 0;

    virtual void setInt(int param, uint value) = 0;
    virtual void setDouble(int param, double value) = 0;
    virtual void setString(int param, const QString &value) = 0;
    virtual void setBool(int param, bool value) = 0;
    virtual void setDateTime(int param, const QDateTime &value) = 0;
    virtual void setBytes(int param, const QByteArray &value) = 0;

    virtual uint getInt(int param) = 0;
    virtual double getDouble(int param) = 0;
    virtual QString getString(int param) = 0;
    virtual bool getBool(int param) = 0;
    virtual QDateTime getDateTime(int param) = 0;
    virtual QByteArray getBytes(int param) = 0;

    virtual int errorCode() = 0;
    virtual QString errorDescription() = 0;
    virtual QString versionString() = 0;
};

// The parameter numbers the driver uses, in one place.
namespace AtolParam {
constexpr int Text = 65536;
constexpr int Alignment = 65538;          // 0 left, 1 centre, 2 right
constexpr int DocumentType = 65545;       // DocSale...
constexpr int ReportType = 65546;         // ReportZ, ReportX
constexpr int PaymentType = 65564;
constexpr int PaymentSum = 65565;
constexpr int TaxType = 65569;
constexpr int TaxSum = 65570;
constexpr int ElectronicOnly = 65572;
constexpr int BarcodeScale = 65574;
constexpr int Barcode = 65576;
constexpr int BarcodeType = 65577;
constexpr int DataType = 65587;           // Data...
constexpr int FirstUnsentDate = 65590;
constexpr int ShiftState = 65592;         // 1 open, 2 open and older than 24 hours
constexpr int DocumentNumber = 65598;
constexpr int UnitType = 65609;           // UnitBootloader, UnitFirmware
// Not fixed by the library's users we follow: where the simulator and the
// driver agree the unit version is answered.
constexpr int UnitVersion = 65610;
constexpr int Sum = 65613;
constexpr int StorageDataType = 65622;    // Storage...
constexpr int TagNumber = 65623;
constexpr int TagValue = 65624;           // also the bytes formed by FormTlv
constexpr int UnsentCount = 65625;
constexpr int FiscalSign = 65626;
constexpr int FfdVersion = 65629;
constexpr int PositionName = 65631;
constexpr int Price = 65632;
constexpr int Quantity = 65633;
constexpr int DocumentClosed = 65644;
constexpr int DocumentPrinted = 65709;
constexpr int SettingId = 65650;
constexpr int SettingValue = 65651;
constexpr int MarkingCode = 65760;
constexpr int MarkingCodeType = 65826;
constexpr int MarkingStatus = 65846;
constexpr int MarkingValidationReady = 65850;
constexpr int MeasurementUnit = 65851;
constexpr int MarkingProcessingMode = 65852;
constexpr int MarkingFractionalQuantity = 65853;
constexpr int MarkingServerReady = 65859;
constexpr int MarkingServerResponseTime = 65860;
constexpr int MarkingServerError = 65861;
constexpr int MarkingServerErrorText = 65862;
constexpr int MarkingOffline = 65871;
constexpr int MarkingValidationResult = 65886;

// Values of the parameters above.
constexpr uint DocSale = 1;
constexpr uint DocSaleReturn = 2;
constexpr uint DocCorrectionIncome = 7;
constexpr uint DocCorrectionExpense = 9;
constexpr uint ReportZ = 0;
constexpr uint ReportX = 1;
constexpr uint DataShiftState = 0;
constexpr uint DataCashSum = 1;
constexpr uint DataUnitVersion = 2;
constexpr uint DataLastDocument = 15;
constexpr uint DataConnectionCheck = 17;
constexpr uint UnitFirmware = 0;
constexpr uint UnitBootloader = 4;
constexpr uint StorageTag = 0;
constexpr uint StorageExchange = 1;
constexpr uint StorageLastDocument = 5;
constexpr uint StorageFfdVersions = 7;
constexpr uint StorageRegistration = 9;
constexpr uint BarcodeQr = 11;
constexpr uint BarcodeScaleQr = 7;
constexpr uint AlignLeft = 0;
constexpr uint AlignCentre = 1;
constexpr uint AlignRight = 2;
constexpr uint MarkingCodeAny = 256;
} // namespace AtolParam

// Fiscal data format tags, set and read under their own numbers.
namespace AtolTag {
constexpr int ClientContact = 1008;
constexpr int CashierName = 1021;
constexpr int TaxSystem = 1055;
constexpr int TaxSystems = 1062;
constexpr int ProductCode = 1162;
constexpr int CorrectionType = 1173;
constexpr int CorrectionBasis = 1174;
constexpr int CorrectionDescription = 1177;
constexpr int CorrectionDocDate = 1178;
constexpr int CorrectionDocNumber = 1179;
constexpr int CashierInn = 1203;
constexpr int PaymentItemSign = 1212;
constexpr int PaymentMethodSign = 1214;
constexpr int ClientName = 1227;
constexpr int ClientInn = 1228;
constexpr int ClientInfo = 1256;
constexpr int IndustryRequisite = 1260;
constexpr int FoivId = 1262;
constexpr int FoundationDate = 1263;
constexpr int FoundationNumber = 1264;
constexpr int IndustryValue = 1265;
constexpr int ConditionsOfUse = 1290;
} // namespace AtolTag
