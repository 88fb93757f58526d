// The one sale and refund routine of the register drivers, against steps
// that record what they were asked: the order of the steps, the two forms
// of payments and where a refusal ends the receipt; and the shared rules
// the families take from CrmCodes (payment codes, the whole-quantity price).
#include "crm/crmcodes.h"
#include "crm/receiptflow.h"
#include "testmain.h"

#include <QtTest>

namespace {
// Steps that write each call to a journal and refuse on demand: a
// refusing step is named by its journal entry.
class RecordedSteps : public ReceiptSteps
{
public:
    QStringList journal;
    QString refuseAt;

    bool open(Receipt &, bool refund, CrmResult *r) override
    {
        return step(refund ? QStringLiteral("open refund") : QStringLiteral("open sale"), r);
    }
    bool position(ReceiptItem &item, bool, CrmResult *r) override { return step(QStringLiteral("position ") + item.description, r); }
    bool afterPositions(Receipt &, CrmResult *r) override { return step(QStringLiteral("after positions"), r); }
    CrmCodes::PaymentCodes paymentCodes() const override { return {10, 20, 30, 40}; }
    bool pay(int type, int code, int amount, PaymentForm form, CrmResult *r) override
    {
        return step(QStringLiteral("pay %1 %2 %3 %4").arg(form == PaymentForm::Single ? "single" : "list").arg(type).arg(code).arg(amount), r);
    }
    void refusePayment(int type, PaymentForm form, CrmResult *r) override
    {
        step(QStringLiteral("refuse %1 %2").arg(form == PaymentForm::Single ? "single" : "list").arg(type), r);
        r->error = 1;
    }
    bool beforeClose(Receipt &, CrmResult *r) override { return step(QStringLiteral("before close"), r); }
    bool close(Receipt &, CrmResult *r) override
    {
        if (!step(QStringLiteral("close"), r))
            return false;
        ReceiptFlow::madeSale(r, QStringLiteral("7"), QStringLiteral("123456"));
        return true;
    }

private:
    bool step(const QString &entry, CrmResult *r)
    {
        journal << entry;
        if (entry != refuseAt)
            return true;
        r->error = 99;
        r->description = QStringLiteral("refused at ") + entry;
        return false;
    }
};

Receipt twoItems()
{
    Receipt receipt;
    ReceiptItem bread;
    bread.description = QStringLiteral("bread");
    ReceiptItem milk;
    milk.description = QStringLiteral("milk");
    receipt.items << bread << milk;
    return receipt;
}
} // namespace

class TestReceiptFlow : public QObject
{
    Q_OBJECT
private slots:
    void steps_data();
    void steps();
    void resultOfAReceiptNotMade();
    void paymentCodes_data();
    void paymentCodes();
    void positionAmount_data();
    void positionAmount();
};

void TestReceiptFlow::steps_data()
{
    QTest::addColumn<int>("paymentType");
    QTest::addColumn<QList<int>>("listTypes"); // empty: the single form
    QTest::addColumn<QString>("refuseAt");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<int>("error");

    const QStringList opened = {"open sale", "position bread", "position milk", "after positions"};
    const QStringList closing = {"before close", "close"};
    // The single form gives the prepayment and the postpayment beside the
    // main payment, with their own codes, whatever their amount.
    QTest::newRow("single cash") << 1 << QList<int>{} << ""
                                 << opened + QStringList{"pay single 1 10 500", "pay single 3 30 0", "pay single 4 40 0"} + closing
                                 << 0;
    QTest::newRow("single card") << 2 << QList<int>{} << ""
                                 << opened + QStringList{"pay single 2 20 500", "pay single 3 30 0", "pay single 4 40 0"} + closing
                                 << 0;
    // The single form names cash or card only: a prepayment there is refused
    // before anything is paid.
    QTest::newRow("single prepaid") << 3 << QList<int>{} << "" << opened + QStringList{"refuse single 3"} << 1;
    QTest::newRow("single unknown") << 9 << QList<int>{} << "" << opened + QStringList{"refuse single 9"} << 1;
    QTest::newRow("list of four") << 0 << QList<int>{4, 3, 2, 1} << ""
                                  << opened
                                         + QStringList{"pay list 4 40 100", "pay list 3 30 100", "pay list 2 20 100",
                                                       "pay list 1 10 100"}
                                         + closing
                                  << 0;
    // A type outside the table ends the receipt where it stands; the
    // payments before it were made and are cancelled with the receipt.
    QTest::newRow("list with unknown") << 1 << QList<int>{1, 0, 2} << ""
                                       << opened + QStringList{"pay list 1 10 100", "refuse list 0"} << 1;
    QTest::newRow("open refused") << 1 << QList<int>{} << "open sale" << QStringList{"open sale"} << 99;
    QTest::newRow("position refused") << 1 << QList<int>{} << "position bread" << QStringList{"open sale", "position bread"} << 99;
    QTest::newRow("payment refused") << 1 << QList<int>{2, 1} << "pay list 2 20 100"
                                     << opened + QStringList{"pay list 2 20 100"} << 99;
    QTest::newRow("single prepayment refused") << 1 << QList<int>{} << "pay single 3 30 0"
                                               << opened + QStringList{"pay single 1 10 500", "pay single 3 30 0"} << 99;
    QTest::newRow("refused before close") << 1 << QList<int>{1} << "before close"
                                          << opened + QStringList{"pay list 1 10 100", "before close"} << 99;
    QTest::newRow("close refused") << 1 << QList<int>{1} << "close" << opened + QStringList{"pay list 1 10 100"} + closing << 99;
}

void TestReceiptFlow::steps()
{
    QFETCH(int, paymentType);
    QFETCH(QList<int>, listTypes);
    QFETCH(QString, refuseAt);
    QFETCH(QStringList, journal);
    QFETCH(int, error);

    Receipt receipt = twoItems();
    receipt.paymentType = paymentType;
    receipt.payment = 500;
    for (int type : listTypes)
        receipt.payments.append({type, 100});
    RecordedSteps steps;
    steps.refuseAt = refuseAt;
    const CrmResult result = ReceiptFlow::run(receipt, false, steps);
    QCOMPARE(steps.journal, journal);
    QCOMPARE(result.error, error);
    if (error == 0) {
        QCOMPARE(result.message, QStringLiteral("Продажа проведена успешно"));
        QCOMPARE(result.doc_num_ccm, QStringLiteral("7"));
        QCOMPARE(result.doc_fpd, QStringLiteral("123456"));
        QVERIFY(result.description.isEmpty());
    }
}

void TestReceiptFlow::resultOfAReceiptNotMade()
{
    // A refund refused at its opening still says what it was.
    Receipt receipt = twoItems();
    receipt.paymentType = 1;
    RecordedSteps steps;
    steps.refuseAt = QStringLiteral("open refund");
    const CrmResult result = ReceiptFlow::run(receipt, true, steps);
    QCOMPARE(result.message, QStringLiteral("Печать чека возврата"));
    QCOMPARE(result.description, QStringLiteral("refused at open refund"));
    QVERIFY(result.doc_num_ccm.isEmpty());
}

void TestReceiptFlow::paymentCodes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("single");
    QTest::addColumn<QString>("logText");

    QTest::newRow("cash") << int(CrmCodes::PaymentCash) << 0 << true << "Способ оплаты: наличные";
    QTest::newRow("card") << int(CrmCodes::PaymentCard) << 7 << true << "Способ оплаты: карта";
    QTest::newRow("prepaid") << int(CrmCodes::PaymentPrepaid) << 13 << false << "Способ оплаты: предоплата";
    QTest::newRow("credit") << int(CrmCodes::PaymentCredit) << 14 << false << "Способ оплаты: постоплата";
    QTest::newRow("none") << 0 << -1 << false << "Способ оплаты: неизвестен";
    QTest::newRow("past the table") << 5 << -1 << false << "Способ оплаты: неизвестен";
    QTest::newRow("negative") << -1 << -1 << false << "Способ оплаты: неизвестен";
}

void TestReceiptFlow::paymentCodes()
{
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(bool, single);
    QFETCH(QString, logText);

    const CrmCodes::PaymentCodes codes{0, 7, 13, 14};
    QCOMPARE(codes.of(type), code);
    QCOMPARE(CrmCodes::isSinglePaymentType(type), single);
    QCOMPARE(CrmCodes::paymentLogText(type), logText);
}

void TestReceiptFlow::positionAmount_data()
{
    QTest::addColumn<int>("unitPrice");
    QTest::addColumn<int>("quantity");
    QTest::addColumn<QString>("fraction");
    QTest::addColumn<bool>("ffd12");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<double>("registerQuantity");
    QTest::addColumn<double>("price");
    QTest::addColumn<qint64>("priceKopecks");

    // Not fractional: the format is not asked (for some registers a query).
    QTest::newRow("piece") << 15000 << 2000 << "" << true << false << false << 2.0 << 150.0 << qint64(15000);
    QTest::newRow("weighed") << 9990 << 1250 << "" << true << false << false << 1.25 << 99.9 << qint64(9990);
    // A part of a package under 1.2: one unit at the whole quantity's price.
    QTest::newRow("half a package") << 12000 << 500 << "1/2" << true << true << true << 1.0 << 60.0 << qint64(6000);
    // The kopecks of the whole price are cut, not rounded.
    QTest::newRow("third of a package") << 1000 << 333 << "1/3" << true << true << true << 1.0 << 3.33 << qint64(333);
    QTest::newRow("cut kopeck") << 999 << 333 << "1/3" << true << true << true << 1.0 << 9.99 * 0.333 << qint64(332);
    // An older format takes the fraction as a plain quantity.
    QTest::newRow("fraction under 1.0.5") << 12000 << 500 << "1/2" << false << true << false << 0.5 << 120.0 << qint64(12000);
}

void TestReceiptFlow::positionAmount()
{
    QFETCH(int, unitPrice);
    QFETCH(int, quantity);
    QFETCH(QString, fraction);
    QFETCH(bool, ffd12);
    QFETCH(bool, asked);
    QFETCH(bool, whole);
    QFETCH(double, registerQuantity);
    QFETCH(double, price);
    QFETCH(qint64, priceKopecks);

    ReceiptItem item;
    item.unitPrice = unitPrice;
    item.quantity = quantity;
    item.fractionalQuantity = fraction;
    int asks = 0;
    const CrmCodes::PositionAmount amount = CrmCodes::positionAmount(item, [&] {
        ++asks;
        return ffd12;
    });
    QCOMPARE(asks, asked ? 1 : 0);
    QCOMPARE(amount.whole, whole);
    QCOMPARE(amount.quantity, registerQuantity);
    QVERIFY2(qAbs(amount.price - price) < 1e-9, qPrintable(QString::number(amount.price, 'g', 17)));
    QCOMPARE(amount.priceKopecks, priceKopecks);
}

QB_REGISTER_TEST(TestReceiptFlow)
#include "tst_receiptflow.moc"
