// The Ingenico driver through the real loader and the stand-in Arcus2
// library: what it writes into the exchange block, what it takes from it
// and from the slip file, and the block's bounds.
#include "arcusfolder.h"
#include "logcapture.h"
#include "paycard/ingenico/arcusblock.h"
#include "paycard/ingenico/ingenicopaycard.h"
#include "testmain.h"

#include <QtTest>

using PayResult = AbstractPaycard::PayResult;

namespace {
// The callback writes into a local variable, so the driver must call it before pay() returns. The
// -1 stays if it does not, and differs from the 0, 101 and 102 that the tests expect.
PayResult payNow(AbstractPaycard &card, double amount)
{
    PayResult answer;
    answer.status = -1; // no answer within the call
    card.pay(amount, QStringLiteral("Заказ"), QString(), QString(), [&](const PayResult &r) { answer = r; });
    return answer;
}
} // namespace

// There is no init() here: each test makes its own ArcusFolder, so its call log and slip file
// start out absent.
class TestIngenicoPaycard : public QObject
{
    Q_OBJECT
private slots:
    void amountAndCurrency_data();
    void amountAndCurrency();
    void rrnFromTheSlip_data();
    void rrnFromTheSlip();
    void noSlipFile();
    void staleSlipIsNotPrintedAgain();
    void refundRrn();
    void libraryMissing();
    void blockFieldsAreBounded();
};

void TestIngenicoPaycard::amountAndCurrency_data()
{
    // The amount goes in as a fraction and is written in hundredths, as digits without a
    // separator: 123.45 becomes 12345.
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("currency");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("currencyWritten");
    QTest::newRow("123.45") << 123.45 << "643" << "12345" << "643";
    // In doubles 0.29 * 100 is 28.999999999999996. Cutting off the fraction would charge 28, so
    // the driver has to round.
    QTest::newRow("0.29 (not exact in binary)") << 0.29 << "643" << "29" << "643";
    QTest::newRow("19.99") << 19.99 << "643" << "1999" << "643";
    // The blank and the leading zero must go before the code is written: the currency field has
    // room for three characters, and " 0840" has five.
    QTest::newRow("currency with padding") << 5.0 << " 0840" << "500" << "840";
}

void TestIngenicoPaycard::amountAndCurrency()
{
    QFETCH(double, amount);
    QFETCH(QString, currency);
    QFETCH(QString, written);
    QFETCH(QString, currencyWritten);
    // Declared before the card, so it is destroyed after it: the folder with the library outlives
    // the driver that loaded it.
    ArcusFolder arcus;
    IngenicoPaycard card(arcus.path(), ArcusFolder::libraryName(), currency);
    QVERIFY(card.init());
    const PayResult result = payNow(card, amount);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.amount, written.toInt());
    // Checked before first() is used: a failed QCOMPARE leaves the test, and first() must not be
    // called on an empty list.
    QCOMPARE(arcus.calls().size(), 1);
    QCOMPARE(arcus.calls().first().value("amount").toString(), written);
    QCOMPARE(arcus.calls().first().value("currency").toString(), currencyWritten);
}

void TestIngenicoPaycard::rrnFromTheSlip_data()
{
    QTest::addColumn<QString>("slipRrn");
    QTest::addColumn<QString>("rrn");
    // Blanks before the number are skipped, and in the next row the text after the last digit is
    // dropped.
    QTest::newRow("spaces and twelve digits") << "    412345678901" << "412345678901";
    QTest::newRow("digits and more") << "412345678901 (ONLINE)" << "412345678901";
    QTest::newRow("no digits: empty, the search ends") << "" << "";
}

void TestIngenicoPaycard::rrnFromTheSlip()
{
    QFETCH(QString, slipRrn);
    QFETCH(QString, rrn);
    ArcusFolder arcus;
    // With the RRN kept out of the block, the slip is the only place the driver can get it from.
    arcus.control({{"rrn_in_block", false}, {"slip_rrn", slipRrn}});
    IngenicoPaycard card(arcus.path(), ArcusFolder::libraryName(), QStringLiteral("643"));
    QVERIFY(card.init());
    QCOMPARE(payNow(card, 10).rrn, rrn);
    // The first line that has "RRN:" decides, though a later one has digits.
    QCOMPARE(IngenicoPaycard::rrnFromSlip({"Карта", "RRN:", "RRN: 999999999999"}), QString());
}

void TestIngenicoPaycard::noSlipFile()
{
    ArcusFolder arcus;
    arcus.control({{"slip", false}});
    IngenicoPaycard card(arcus.path(), ArcusFolder::libraryName(), QStringLiteral("643"));
    QVERIFY(card.init());
    // Without a slip there is no error: the result still has the four line ends and the closing
    // character, five entries in all.
    const PayResult result = card.reconciliationReport();
    QCOMPARE(result.lines, (QStringList{"\r\n", "\r\n", "\r\n", "\r\n", QString(QChar(0x01))}));
}

void TestIngenicoPaycard::staleSlipIsNotPrintedAgain()
{
    // The last payment's slip is still there; this operation writes none.
    ArcusFolder arcus;
    arcus.writeSlip("ОПЛАТА 500.00\r\n");
    arcus.control({{"slip", false}, {"decline", true}});
    IngenicoPaycard card(arcus.path(), ArcusFolder::libraryName(), QStringLiteral("643"));
    QVERIFY(card.init());
    // This operation is declined and writes no slip, so the file on disk could only be the one
    // left by the payment.
    const PayResult result = card.cancel(0);
    QCOMPARE(result.status, 101);
    // Five entries are just the tail seen in noSlipFile(); a line of the old payment would make it
    // more.
    QCOMPARE(result.lines.size(), 5);
}

void TestIngenicoPaycard::refundRrn()
{
    ArcusFolder arcus;
    IngenicoPaycard card(arcus.path(), ArcusFolder::libraryName(), QStringLiteral("643"));
    QVERIFY(card.init());
    // Twelve digits fill the RRN exactly, and 10.5 is written as 1050.
    PayResult result = card.refund(10.5, QStringLiteral("412345678901"));
    QCOMPARE(result.status, 0);
    QCOMPARE(arcus.calls().last().value("rrn").toString(), QStringLiteral("412345678901"));
    QCOMPARE(arcus.calls().last().value("amount").toString(), QStringLiteral("1050"));
    QCOMPARE(arcus.calls().last().value("op").toInt(), 3);
    // Longer than the field: cut, it would refund another payment.
    LogCapture log;
    // Sixteen digits against the limit of twelve. The status is 101, as for a declined operation,
    // and not the 102 of a library that is not loaded.
    result = card.refund(10.5, QStringLiteral("4123456789012345"));
    QCOMPARE(result.status, 101);
    // Still the one call from the first refund: the long RRN is refused before the library is
    // called.
    QCOMPARE(arcus.calls().size(), 1);
    QVERIFY(log.contains(QtWarningMsg, "RRN длиннее 12 знаков"));
}

void TestIngenicoPaycard::libraryMissing()
{
    ArcusFolder arcus;
    IngenicoPaycard card(arcus.path(), QStringLiteral("dll/arccom-missing.so"), QStringLiteral("643"));
    // Set up before init(), so that the warning about the library is caught too.
    LogCapture log;
    QVERIFY(!card.init());
    QVERIFY(log.contains(QtWarningMsg, "Библиотека Arcus2 не загружена"));
    const PayResult paid = payNow(card, 10);
    // After a failed init() the operations still answer, each with 102, so the caller is not left
    // waiting for a callback.
    QCOMPARE(paid.status, 102);
    QCOMPARE(paid.amount, 0);
    QCOMPARE(card.refund(1, QStringLiteral("1")).status, 102);
    QCOMPARE(card.cancel(1).status, 102);
    QCOMPARE(card.reconciliationReport().status, 102);
    // Four operations were tried, and all of them log this one text, which names pay() even for a
    // refund, a cancel or a report.
    QCOMPARE(log.count("IngenicoPaycard::pay вызван без инициализированной библиотеки"), 4);
    QVERIFY(arcus.calls().isEmpty());
}

void TestIngenicoPaycard::blockFieldsAreBounded()
{
    ArcusBlock block;
    // A library that fills a field to its end without the NUL: the text is
    // the field, not the field and whatever follows.
    std::fill(block.bytes.begin() + ArcusBlock::Terminal, block.bytes.begin() + ArcusBlock::Rrn, '7');
    // The next field gets another digit, so reading past the end of Terminal would show as nines
    // after the sevens.
    std::fill(block.bytes.begin() + ArcusBlock::Rrn, block.bytes.begin() + ArcusBlock::AuthCode, '9');
    QCOMPARE(block.text(ArcusBlock::Terminal), QByteArray(9, '7'));
    // The last field has no next one to bound it; its text must stop at the end of the block.
    std::fill(block.bytes.begin() + ArcusBlock::Message, block.bytes.end(), 'x');
    QCOMPARE(block.text(ArcusBlock::Message).size(), qsizetype(ArcusBlock::Size - ArcusBlock::Message));
    // Writing: cut to leave the NUL, and said.
    QVERIFY(block.setText(ArcusBlock::Currency, "643"));
    // Three characters and the NUL fill the field. "6430" is cut to "643" and the call returns
    // false, so the caller can tell.
    QVERIFY(!block.setText(ArcusBlock::Currency, "6430"));
    QCOMPARE(block.text(ArcusBlock::Currency), QByteArray("643"));
    // Terminal still holds its nine sevens, so neither write to Currency spilled into it.
    QCOMPARE(block.text(ArcusBlock::Terminal), QByteArray(9, '7'));
    block.setOperation(ArcusBlock::Reconciliation);
    QCOMPARE(block.operation(), 12);
    // The operation is stored as the byte value 12, not as the digits "12".
    QCOMPARE(int(block.bytes[ArcusBlock::Operation]), 12);
}

QB_REGISTER_TEST(TestIngenicoPaycard)
#include "tst_ingenicopaycard.moc"
