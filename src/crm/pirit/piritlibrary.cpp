/*
 * Binds the vendor's library at run time and forwards the driver's calls to it. load() fills a
 * table of function pointers by symbol name and hands out an object only when the whole table is
 * resolved, so the methods below call through the table without testing for null. Each method
 * turns byte arrays into C strings, fills the arguments the driver has no use for with fixed
 * values and returns the library's answer untouched. Errors are therefore interpreted by the
 * caller, either from the returned int or from the MData reply.
 */
#include "piritlibrary.h"

namespace {
using Str = const char *;
} // namespace

// The library's C functions as the agent calls them.
struct PiritLibrary::Functions
{
    // These types are the sole description of the library's signatures: the lookup goes by name
    // and can't notice a wrong argument list. A mismatch compiles and loads, and then passes wrong
    // values at the call.
    int (*openPort)(Str, int) = nullptr;
    int (*closePort)() = nullptr;
    int (*commandStart)() = nullptr;
    int (*getStatusFlags)(int *, int *, int *) = nullptr;
    int (*openDocument)(int, int, Str, int) = nullptr;
    int (*openDocumentEx)(int, int, Str, int, int) = nullptr;
    int (*cleanBuyerAddress)() = nullptr;
    int (*setBuyerAddress)(Str) = nullptr;
    int (*addPositionLarge)(Str, Str, double, double, int, int, int, int, double, int, int, Str) = nullptr;
    MData (*markCodeValidation)(Str, Str, int, int, int) = nullptr;
    int (*confirmMarkCode)(int) = nullptr;
    int (*addMarkCode)(Str, int, int, int) = nullptr;
    int (*setExtraRequisite)(Str, Str, Str, int, Str, Str, Str, Str, Str, Str, Str, Str, Str, Str) = nullptr;
    int (*setExtraRequisiteEx)(Str, Str, Str, Str, Str, Str, Str, Str, Str, Str, Str, Str, Str, Str, Str, Str, Str,
                               Str) = nullptr;
    int (*subTotal)() = nullptr;
    int (*addDiscount)(int, Str, int) = nullptr;
    int (*addPayment)(int, long long, Str) = nullptr;
    int (*printRequisitOfd)(int, int, Str, Str) = nullptr;
    MData (*closeDocument)(int) = nullptr;
    int (*cancelDocument)() = nullptr;
    int (*cashInOut)(Str, long long) = nullptr;
    int (*printXReport)(Str) = nullptr;
    int (*printZReport)(Str, int) = nullptr;
    int (*printString)(Str, int) = nullptr;
    int (*printBarCode)(int, int, int, int, Str) = nullptr;
    // The date travels by value as a PiritDate, so the field order and sizes of that struct are
    // part of the binary interface.
    int (*doCheckCorrectionEx)(Str, double, double, double, double, double, int, PiritDate, Str, Str, double, double,
                               double, double, double, double) = nullptr;
    MData (*getKktInfo)(int) = nullptr;
    MData (*getInfoFromEct)(int, int, int) = nullptr;
    MData (*getReceiptData)(int) = nullptr;
    MData (*readSettingsTable)(int, int) = nullptr;
    int (*writeSettingsTable)(int, int, Str) = nullptr;
    MData (*getExErrorInfo)(int) = nullptr;
};

// All pointers start out null, so an object is usable only after load() has resolved them.
PiritLibrary::PiritLibrary()
    : m_fn(std::make_unique<Functions>())
{
}

// Defined here, where Functions is a complete type, because the unique_ptr member needs that to
// delete the table. The table's pointers lead into the library, so nothing may be called through
// them after the unload.
PiritLibrary::~PiritLibrary()
{
    m_library.unload();
}

// Works in three steps: open the library, look up the functions, then ask once whether anything
// was missing. On either failure the half-built object is destroyed on return, and its destructor
// unloads the library.
std::unique_ptr<PiritLibrary> PiritLibrary::load(const QString &folder, const QString &name, QString *error)
{
    // The constructor is private, so std::make_unique can't reach it and the object is created
    // with a plain new.
    std::unique_ptr<PiritLibrary> lib(new PiritLibrary);
    if (!lib->m_library.load(folder, name, error))
        return nullptr;
    // The generic parameter lets one lambda take pointers to function pointers of different types.
    // A missing symbol doesn't stop the run here; the verdict comes from complete() at the end.
    auto resolve = [&lib](auto *target, const char *symbol) { lib->m_library.resolve(target, symbol); };
    Functions &f = *lib->m_fn;
    resolve(&f.openPort, "openPort");
    resolve(&f.closePort, "closePort");
    resolve(&f.commandStart, "commandStart");
    resolve(&f.getStatusFlags, "getStatusFlags");
    // The string is the lookup key and the field name is the agent's own, so the two may differ. A
    // function added to the table needs its own line here, or its pointer stays null and the first
    // call through it crashes.
    resolve(&f.openDocument, "libOpenDocument");
    resolve(&f.openDocumentEx, "libOpenDocumentEx");
    resolve(&f.cleanBuyerAddress, "libCleanBuyerAddress");
    resolve(&f.setBuyerAddress, "libSetBuyerAddress");
    resolve(&f.addPositionLarge, "libAddPositionLarge");
    resolve(&f.markCodeValidation, "libMarkCodeValidation");
    resolve(&f.confirmMarkCode, "libConfirmMarkCode");
    resolve(&f.addMarkCode, "libAddMarkCode");
    resolve(&f.setExtraRequisite, "libSetExtraRequisite");
    resolve(&f.setExtraRequisiteEx, "libSetExtraRequisiteEx");
    resolve(&f.subTotal, "libSubTotal");
    resolve(&f.addDiscount, "libAddDiscount");
    resolve(&f.addPayment, "libAddPayment");
    // This spelling is what is searched for in the library; bringing it in line with the field's
    // name would change the lookup.
    resolve(&f.printRequisitOfd, "libPrintRequsitOFD");
    resolve(&f.closeDocument, "libCloseDocument");
    resolve(&f.cancelDocument, "libCancelDocument");
    resolve(&f.cashInOut, "libCashInOut");
    resolve(&f.printXReport, "libPrintXReport");
    resolve(&f.printZReport, "libPrintZReport");
    resolve(&f.printString, "libPrintString");
    resolve(&f.printBarCode, "libPrintBarCode");
    resolve(&f.doCheckCorrectionEx, "libDoCheckCorrectionEx");
    resolve(&f.getKktInfo, "libGetKKTInfo");
    resolve(&f.getInfoFromEct, "libGetInfoFromECT");
    resolve(&f.getReceiptData, "libGetReceiptData");
    resolve(&f.readSettingsTable, "libReadSettingsTable");
    resolve(&f.writeSettingsTable, "libWriteSettingsTable");
    resolve(&f.getExErrorInfo, "libGetExErrorInfo");
    // Has to follow the last resolve() call, since it can judge only the functions asked for by
    // then.
    if (!lib->m_library.complete(error))
        return nullptr;
    return lib;
}

// QByteArray::constData() is always null-terminated: the library gets C strings.
int PiritLibrary::openPort(const QByteArray &portName, int baudRate)
{
    // The pointer belongs to the caller's byte array, which outlives the call because it is taken
    // by reference.
    return m_fn->openPort(portName.constData(), baudRate);
}

int PiritLibrary::closePort()
{
    return m_fn->closePort();
}

int PiritLibrary::commandStart()
{
    return m_fn->commandStart();
}

int PiritLibrary::getStatusFlags(int *fatalStatus, int *statusFlags, int *documentStatus)
{
    return m_fn->getStatusFlags(fatalStatus, statusFlags, documentStatus);
}

// The last argument of the library's call is fixed at 0 and not offered to the driver.
int PiritLibrary::openDocument(int type, int section, const QByteArray &operatorName)
{
    return m_fn->openDocument(type, section, operatorName.constData(), 0);
}

// Takes a separate library function that has the same first four arguments plus the tax index.
int PiritLibrary::openDocumentWithTax(int type, int section, const QByteArray &operatorName, int taxIndex)
{
    return m_fn->openDocumentEx(type, section, operatorName.constData(), 0, taxIndex);
}

int PiritLibrary::clearBuyerContact()
{
    return m_fn->cleanBuyerAddress();
}

int PiritLibrary::setBuyerContact(const QByteArray &contact)
{
    return m_fn->setBuyerAddress(contact.constData());
}

// The library takes twelve arguments and the driver supplies seven; the rest stay empty or zero.
// Several neighbours are ints, so a swapped pair would still compile: the order must be checked
// against the table's signature.
int PiritLibrary::addPosition(const QByteArray &name, double quantity, double price, int taxNumber,
                              int paymentMethodSign, int paymentObjectSign, const QByteArray &unitCode)
{
    return m_fn->addPositionLarge(name.constData(), "", quantity, price, taxNumber, 0, 0, 0, 0.0, paymentMethodSign,
                                  paymentObjectSign, unitCode.constData());
}

// The quantity goes as text here, while addPosition() passes it as a double. The final 1 is fixed
// for each check.
MData PiritLibrary::checkMarkingCode(const QByteArray &code, const QByteArray &quantity, int plannedStatus, int unit)
{
    return m_fn->markCodeValidation(code.constData(), quantity.constData(), plannedStatus, unit, 1);
}

int PiritLibrary::confirmMarkingCode(int accept)
{
    return m_fn->confirmMarkCode(accept);
}

int PiritLibrary::addMarkingCode(const QByteArray &code, int plannedStatus, int unit, int checkResult)
{
    return m_fn->addMarkCode(code.constData(), plannedStatus, unit, checkResult);
}

// Fills just the first of fourteen arguments; the others go as empty strings and a zero.
int PiritLibrary::setProductCode(const QByteArray &value)
{
    return m_fn->setExtraRequisite(value.constData(), "", "", 0, "", "", "", "", "", "", "", "", "", "");
}

// The four values belong in the last places of an eighteen-argument call, after fourteen empty
// strings. One empty string too many or too few no longer compiles, but a changed order of the
// four would pass unnoticed.
int PiritLibrary::setIndustryRequisite(const QByteArray &authority, const QByteArray &date, const QByteArray &number,
                                       const QByteArray &value)
{
    return m_fn->setExtraRequisiteEx("", "", "", "", "", "", "", "", "", "", "", "", "", "", authority.constData(),
                                     date.constData(), number.constData(), value.constData());
}

int PiritLibrary::subtotal()
{
    return m_fn->subTotal();
}

int PiritLibrary::addDiscount(int kind, const QByteArray &name, int amount)
{
    return m_fn->addDiscount(kind, name.constData(), amount);
}

// The amount stays an integer of 64 bits all the way, with no rounding, whereas a discount's
// amount is a plain int.
int PiritLibrary::addPayment(int code, qint64 amount, const QByteArray &text)
{
    return m_fn->addPayment(code, amount, text.constData());
}

int PiritLibrary::printOfdRequisite(int tag, int attributes, const QByteArray &caption, const QByteArray &value)
{
    return m_fn->printRequisitOfd(tag, attributes, caption.constData(), value.constData());
}

// Returns the whole reply and not a bare code, so the caller must look at its errorCode to learn
// whether the call succeeded.
MData PiritLibrary::closeDocument(int cut)
{
    return m_fn->closeDocument(cut);
}

int PiritLibrary::cancelDocument()
{
    return m_fn->cancelDocument();
}

int PiritLibrary::cashInOut(const QByteArray &text, qint64 amount)
{
    return m_fn->cashInOut(text.constData(), amount);
}

int PiritLibrary::printXReport(const QByteArray &operatorName)
{
    return m_fn->printXReport(operatorName.constData());
}

int PiritLibrary::printZReport(const QByteArray &operatorName, int options)
{
    return m_fn->printZReport(operatorName.constData(), options);
}

int PiritLibrary::printString(const QByteArray &text, int attributes)
{
    return m_fn->printString(text.constData(), attributes);
}

int PiritLibrary::printBarcode(int position, int width, int height, int type, const QByteArray &data)
{
    return m_fn->printBarCode(position, width, height, type, data.constData());
}

// Unpacks the driver's record into the library's flat argument list.
int PiritLibrary::correction(const Correction &c)
{
    // The casts are needed because braces refuse narrowing conversions. 5 March 2024 becomes
    // {2024, 3, 5}.
    const PiritDate date{int32_t(c.date.year()), uint8_t(c.date.month()), uint8_t(c.date.day())};
    // Five sums come first: cash, cashless and three fixed zeros. The six tax sums at the end are
    // all doubles, so their order (18, 10, 0, none, 118, 110) is held by position alone.
    return m_fn->doCheckCorrectionEx(c.operatorName.constData(), c.cash, c.cashless, 0.0, 0.0, 0.0, c.kind, date,
                                     c.reasonDoc.constData(), c.description.constData(), c.tax18, c.tax10, c.tax0,
                                     c.taxNone, c.tax118, c.tax110);
}

MData PiritLibrary::registerInfo(int request)
{
    return m_fn->getKktInfo(request);
}

// The library's two further arguments are fixed at 0; the request number alone selects the answer.
MData PiritLibrary::storageInfo(int request)
{
    return m_fn->getInfoFromEct(request, 0, 0);
}

MData PiritLibrary::receiptData(int request)
{
    return m_fn->getReceiptData(request);
}

MData PiritLibrary::readSettings(int table, int index)
{
    return m_fn->readSettingsTable(table, index);
}

int PiritLibrary::writeSettings(int table, int index, const QByteArray &value)
{
    return m_fn->writeSettingsTable(table, index, value.constData());
}

// PiritPrinter::errorTextWithExtension() calls this with request 1 when the last error was code 1.
MData PiritLibrary::extendedError(int request)
{
    return m_fn->getExErrorInfo(request);
}
