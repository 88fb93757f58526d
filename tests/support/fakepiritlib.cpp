// A stand-in for the vendor's Pirit library, built as a shared library of
// the same name with the same plain C functions, so the loader is tested the
// way it meets the real one. Behind the functions is the simulated register.
#include "crm/pirit/piritlibrary.h"
#include "crm/pirit/piritsimulator.h"

// C linkage keeps the plain function names in the symbol table, and default visibility exports
// them even when the build hides symbols, so a lookup by name finds them.
#define QB_PIRIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// These functions take no handle, so all of them share this one register. It is built on the first
// call and keeps its state between calls; an open document or a changed setting is seen by
// whichever caller comes next.
PiritSimulator &sim()
{
    static PiritSimulator register_;
    return register_;
}

using Str = const char *;
} // namespace

QB_PIRIT_EXPORT int openPort(Str port, int baud) { return sim().openPort(port, baud); }
QB_PIRIT_EXPORT int closePort() { return sim().closePort(); }
QB_PIRIT_EXPORT int commandStart() { return sim().commandStart(); }
QB_PIRIT_EXPORT int getStatusFlags(int *fatal, int *flags, int *document) { return sim().getStatusFlags(fatal, flags, document); }
// Unnamed parameters, here and below, are accepted and dropped. They have to stay in place,
// because a caller that binds by name passes its arguments by position and type, and nothing
// checks them against this signature.
QB_PIRIT_EXPORT int libOpenDocument(int type, int section, Str op, int) { return sim().openDocument(type, section, op); }
QB_PIRIT_EXPORT int libOpenDocumentEx(int type, int section, Str op, int, int tax)
{
    return sim().openDocumentWithTax(type, section, op, tax);
}
QB_PIRIT_EXPORT int libCleanBuyerAddress() { return sim().clearBuyerContact(); }
QB_PIRIT_EXPORT int libSetBuyerAddress(Str contact) { return sim().setBuyerContact(contact); }
// The second string, the three ints after tax and the double after them do not reach the
// simulator, so a test cannot observe them through it.
QB_PIRIT_EXPORT int libAddPositionLarge(Str name, Str, double quantity, double price, int tax, int, int, int, double,
                                        int method, int object, Str unit)
{
    return sim().addPosition(name, quantity, price, tax, method, object, unit);
}
// The result is a struct returned by value, so both sides of the library must be built with the
// same MData layout. The quantity is text here, while a position takes it as a double.
QB_PIRIT_EXPORT MData libMarkCodeValidation(Str code, Str quantity, int status, int unit, int)
{
    return sim().checkMarkingCode(code, quantity, status, unit);
}
QB_PIRIT_EXPORT int libConfirmMarkCode(int accept) { return sim().confirmMarkingCode(accept); }
QB_PIRIT_EXPORT int libAddMarkCode(Str code, int status, int unit, int result)
{
    return sim().addMarkingCode(code, status, unit, result);
}
// Only the first string is used, and it goes on as the product code.
QB_PIRIT_EXPORT int libSetExtraRequisite(Str value, Str, Str, int, Str, Str, Str, Str, Str, Str, Str, Str, Str, Str)
{
    return sim().setProductCode(value);
}
// Only the last four strings are used. Adding or losing one unnamed string before them would shift
// each of the four.
QB_PIRIT_EXPORT int libSetExtraRequisiteEx(Str, Str, Str, Str, Str, Str, Str, Str, Str, Str, Str, Str, Str, Str,
                                           Str authority, Str date, Str number, Str value)
{
    return sim().setIndustryRequisite(authority, date, number, value);
}
QB_PIRIT_EXPORT int libSubTotal() { return sim().subtotal(); }
QB_PIRIT_EXPORT int libAddDiscount(int kind, Str name, int amount) { return sim().addDiscount(kind, name, amount); }
// The amount is a long long, while a discount takes an int and a position price a double. The
// types must match the caller's, or the argument is misread.
QB_PIRIT_EXPORT int libAddPayment(int code, long long amount, Str text) { return sim().addPayment(code, amount, text); }
QB_PIRIT_EXPORT int libPrintRequsitOFD(int tag, int attributes, Str caption, Str value)
{
    return sim().printOfdRequisite(tag, attributes, caption, value);
}
QB_PIRIT_EXPORT MData libCloseDocument(int cut) { return sim().closeDocument(cut); }
QB_PIRIT_EXPORT int libCancelDocument() { return sim().cancelDocument(); }
QB_PIRIT_EXPORT int libCashInOut(Str text, long long amount) { return sim().cashInOut(text, amount); }
QB_PIRIT_EXPORT int libPrintXReport(Str op) { return sim().printXReport(op); }
QB_PIRIT_EXPORT int libPrintZReport(Str op, int options) { return sim().printZReport(op, options); }
QB_PIRIT_EXPORT int libPrintString(Str text, int attributes) { return sim().printString(text, attributes); }
QB_PIRIT_EXPORT int libPrintBarCode(int position, int width, int height, int type, Str data)
{
    return sim().printBarcode(position, width, height, type, data);
}
// The three doubles between cashless and kind are dropped. The six tax sums arrive in the order
// 18, 10, 0, none, 118, 110; being all doubles, two swapped ones would still compile.
QB_PIRIT_EXPORT int libDoCheckCorrectionEx(Str op, double cash, double cashless, double, double, double, int kind,
                                           PiritDate date, Str reason, Str description, double t18, double t10, double t0,
                                           double tNone, double t118, double t110)
{
    PiritApi::Correction c;
    c.operatorName = op;
    c.cash = cash;
    c.cashless = cashless;
    c.kind = kind;
    // A date that does not exist, such as 30 February, becomes an invalid QDate instead of
    // stopping the call.
    c.date = QDate(date.year, date.month, date.day);
    c.reasonDoc = reason;
    c.description = description;
    c.tax18 = t18;
    c.tax10 = t10;
    c.tax0 = t0;
    c.taxNone = tNone;
    c.tax118 = t118;
    c.tax110 = t110;
    return sim().correction(c);
}
QB_PIRIT_EXPORT MData libGetKKTInfo(int request) { return sim().registerInfo(request); }
// Only the request number selects the answer; the two ints after it change nothing.
QB_PIRIT_EXPORT MData libGetInfoFromECT(int request, int, int) { return sim().storageInfo(request); }
QB_PIRIT_EXPORT MData libGetReceiptData(int request) { return sim().receiptData(request); }
QB_PIRIT_EXPORT MData libReadSettingsTable(int table, int index) { return sim().readSettings(table, index); }
// The value is passed as text whichever table and index are written.
QB_PIRIT_EXPORT int libWriteSettingsTable(int table, int index, Str value) { return sim().writeSettings(table, index, value); }
QB_PIRIT_EXPORT MData libGetExErrorInfo(int request) { return sim().extendedError(request); }
