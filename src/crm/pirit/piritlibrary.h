#pragma once

#include "piritapi.h"

#include "devices/vendorlibrary.h"

#include <memory>

// The vendor's Pirit library (PiritLib.dll, libPiritLib.so) bound at run
// time: nothing of it is needed to build the agent. Each call goes to the
// library's plain C function of the vendor's name.
// The date record of the library's correction call.
struct PiritDate
{
    int32_t year;
    uint8_t month;
    uint8_t day;
};

class PiritLibrary : public PiritApi
{
public:
    ~PiritLibrary() override;

    // Loads the library from `folder` (then from the system's search path)
    // and resolves every function the driver uses. Null, with the reason in
    // `error`, when the library or one of its functions is missing.
    static std::unique_ptr<PiritLibrary> load(const QString &folder, const QString &name, QString *error);
    QString fileName() const { return m_library.fileName(); }

    int openPort(const QByteArray &portName, int baudRate) override;
    int closePort() override;
    int commandStart() override;
    int getStatusFlags(int *fatalStatus, int *statusFlags, int *documentStatus) override;
    int openDocument(int type, int section, const QByteArray &operatorName) override;
    int openDocumentWithTax(int type, int section, const QByteArray &operatorName, int taxIndex) override;
    int clearBuyerContact() override;
    int setBuyerContact(const QByteArray &contact) override;
    int addPosition(const QByteArray &name, double quantity, double price, int taxNumber, int paymentMethodSign,
                    int paymentObjectSign, const QByteArray &unitCode) override;
    MData checkMarkingCode(const QByteArray &code, const QByteArray &quantity, int plannedStatus, int unit) override;
    int confirmMarkingCode(int accept) override;
    int addMarkingCode(const QByteArray &code, int plannedStatus, int unit, int checkResult) override;
    int setProductCode(const QByteArray &value) override;
    int setIndustryRequisite(const QByteArray &authority, const QByteArray &date, const QByteArray &number,
                             const QByteArray &value) override;
    int subtotal() override;
    int addDiscount(int kind, const QByteArray &name, int amount) override;
    int addPayment(int code, qint64 amount, const QByteArray &text) override;
    int printOfdRequisite(int tag, int attributes, const QByteArray &caption, const QByteArray &value) override;
    MData closeDocument(int cut) override;
    int cancelDocument() override;
    int cashInOut(const QByteArray &text, qint64 amount) override;
    int printXReport(const QByteArray &operatorName) override;
    int printZReport(const QByteArray &operatorName, int options) override;
    int printString(const QByteArray &text, int attributes) override;
    int printBarcode(int position, int width, int height, int type, const QByteArray &data) override;
    int correction(const Correction &c) override;
    MData registerInfo(int request) override;
    MData storageInfo(int request) override;
    MData receiptData(int request) override;
    MData readSettings(int table, int index) override;
    int writeSettings(int table, int index, const QByteArray &value) override;
    MData extendedError(int request) override;

private:
    struct Functions;
    PiritLibrary();

    VendorLibrary m_library;
    std::unique_ptr<Functions> m_fn;
};
