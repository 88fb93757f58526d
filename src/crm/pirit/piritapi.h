#pragma once

#include <QByteArray>
#include <QDate>
#include <cstdint>

// A query's reply as the Pirit library hands it back: a result code and the
// register's raw answer frame.
struct MData
{
    int32_t errorCode = 0;
    int32_t dataLength = 0;
    unsigned char data[256] = {};
};

// Our own view of the Pirit library (PiritLib): the calls the driver makes,
// named by what they do. Texts go as bytes already in the register's code
// page; every call answers 0 on success unless it answers an MData. The
// real library (PiritLibrary) and the in-repo simulator (PiritSimulator)
// both stand behind it; PiritPrinter talks to nothing else.
class PiritApi
{
public:
    virtual ~PiritApi() = default;

    virtual int openPort(const QByteArray &portName, int baudRate) = 0;
    virtual int closePort() = 0;
    virtual int commandStart() = 0;
    virtual int getStatusFlags(int *fatalStatus, int *statusFlags, int *documentStatus) = 0;

    virtual int openDocument(int type, int section, const QByteArray &operatorName) = 0;
    virtual int openDocumentWithTax(int type, int section, const QByteArray &operatorName, int taxIndex) = 0;
    virtual int clearBuyerContact() = 0;
    virtual int setBuyerContact(const QByteArray &contact) = 0;
    virtual int addPosition(const QByteArray &name, double quantity, double price, int taxNumber,
                            int paymentMethodSign, int paymentObjectSign, const QByteArray &unitCode) = 0;
    virtual MData checkMarkingCode(const QByteArray &code, const QByteArray &quantity, int plannedStatus, int unit) = 0;
    virtual int confirmMarkingCode(int accept) = 0;
    virtual int addMarkingCode(const QByteArray &code, int plannedStatus, int unit, int checkResult) = 0;
    // Tag 1162 of an older format, as "$hh" pairs.
    virtual int setProductCode(const QByteArray &value) = 0;
    // The industry requisite (tag 1260) with its authority, date, number and value.
    virtual int setIndustryRequisite(const QByteArray &authority, const QByteArray &date, const QByteArray &number,
                                     const QByteArray &value) = 0;
    virtual int subtotal() = 0;
    virtual int addDiscount(int kind, const QByteArray &name, int amount) = 0;
    virtual int addPayment(int code, qint64 amount, const QByteArray &text) = 0;
    virtual int printOfdRequisite(int tag, int attributes, const QByteArray &caption, const QByteArray &value) = 0;
    virtual MData closeDocument(int cut) = 0;
    virtual int cancelDocument() = 0;
    virtual int cashInOut(const QByteArray &text, qint64 amount) = 0;
    virtual int printXReport(const QByteArray &operatorName) = 0;
    virtual int printZReport(const QByteArray &operatorName, int options) = 0;
    virtual int printString(const QByteArray &text, int attributes) = 0;
    virtual int printBarcode(int position, int width, int height, int type, const QByteArray &data) = 0;
    struct Correction
    {
        QByteArray operatorName;
        double cash = 0;
        double cashless = 0;
        int kind = 0; // 0 income own, 1 income by order, 2 expense own, 3 expense by order
        QDate date;
        QByteArray reasonDoc;
        QByteArray description;
        double tax18 = 0, tax10 = 0, tax0 = 0, taxNone = 0, tax118 = 0, tax110 = 0;
    };
    virtual int correction(const Correction &c) = 0;
    virtual MData registerInfo(int request) = 0;
    virtual MData storageInfo(int request) = 0;
    virtual MData receiptData(int request) = 0;
    virtual MData readSettings(int table, int index) = 0;
    virtual int writeSettings(int table, int index, const QByteArray &value) = 0;
    virtual MData extendedError(int request) = 0;
};
