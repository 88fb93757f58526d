// The register records and code tables every driver shares, and the
// emulated register: its answers, its shift bit, its errors and its pauses.
#include "crm/crmcodes.h"
#include "crm/crmresult.h"
#include "crm/emulator/testcrm.h"
#include "logcapture.h"
#include "testmain.h"

#include <QJsonObject>
#include <QTimer>
#include <QtTest>

// The tests here work on plain values and need no register. Qt Test runs a slot once per row of
// the _data function named after it, and QFETCH looks a column up by name and type, so the two
// functions of a pair must change together.
class TestCrm : public QObject
{
    Q_OBJECT
private slots:
    void resultForms();
    void tag1162_data();
    void tag1162();
    void vatCodes_data();
    void vatCodes();
    void enumerationsPrintByName();
};

void TestCrm::resultForms()
{
    const CrmResult plain;
    // The comparison is byte for byte. QJsonObject keeps its keys sorted, which is why the
    // expected text is in alphabetical order, and the empty fields are written out rather than
    // left out.
    QCOMPARE(plain.toJson().toJson(QJsonDocument::Compact),
             QByteArray(R"({"description":"OK","doc_fpd":"","doc_num":"","doc_num_ccm":"","error":0,"message":""})"));
    QCOMPARE(plain.toLogString(), QStringLiteral("(0): OK"));

    CrmResult failed;
    failed.error = 1301;
    failed.message = QStringLiteral("Неизвестный способ оплаты (1301)");
    failed.description = QStringLiteral("Неизвестный способ оплаты 0");
    // The log form is message, then the code in brackets, then description. This message already
    // ends with its code, so 1301 appears twice; with an empty message the line starts at the
    // bracket, as in "(0): OK".
    QCOMPARE(failed.toLogString(), QStringLiteral("Неизвестный способ оплаты (1301)(1301): Неизвестный способ оплаты 0"));

    CrmResult withDocument = failed;
    withDocument.document = QJsonDocument(QJsonObject{{"day_opened", true}});
    // A document that is set replaces the whole reply: the error 1301 and both texts copied from
    // failed are absent from the JSON.
    QCOMPARE(withDocument.toJson().object(), (QJsonObject{{"day_opened", true}}));
}

void TestCrm::tag1162_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("gtin");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("mrp");
    QTest::addColumn<QByteArray>("expected"); // empty: nothing built

    // The GTIN is packed as a number, not as text: 4601234567890 is 04 2F 4E F3 B2 D2 in
    // hexadecimal, high byte first. The serial ABC follows as its character codes 41 42 43.
    QTest::newRow("tobacco") << "gs1" << "tobacco" << "4601234567890" << "ABC" << ""
                             << QByteArray::fromHex("444D042F4EF3B2D2414243");
    // The MRP goes after the serial unchanged, with no separator or length, so the bytes before it
    // equal those of the previous row.
    QTest::newRow("with mrp") << "gs1" << "tobacco" << "4601234567890" << "ABC" << "MRP1"
                              << QByteArray::fromHex("444D042F4EF3B2D2414243") + "MRP1";
    // From here each row spoils one condition of the tobacco case: GTIN, group, serial, then the
    // mark type. One missing part is enough for no tag to be built at all.
    QTest::newRow("no gtin") << "gs1" << "tobacco" << "" << "ABC" << "" << QByteArray();
    QTest::newRow("no group") << "gs1" << "" << "4601234567890" << "ABC" << "" << QByteArray();
    QTest::newRow("no serial") << "gs1" << "shoes" << "4601234567890" << "" << "" << QByteArray();
    QTest::newRow("other type") << "ean13" << "shoes" << "4601234567890" << "ABC" << "" << QByteArray();
}

void TestCrm::tag1162()
{
    QFETCH(QString, type);
    QFETCH(QString, group);
    QFETCH(QString, gtin);
    QFETCH(QString, serial);
    QFETCH(QString, mrp);
    QFETCH(QByteArray, expected);

    ReceiptItem item;
    item.markType = type;
    item.markGroup = group;
    item.markGtin = gtin;
    item.markSerial = serial;
    item.markMrp = mrp;
    // The one expected column checks two things: the return value says whether a tag was built,
    // and the field holds the bytes. On refusal the field of this fresh item stays empty.
    QCOMPARE(CrmCodes::buildTag1162(&item), !expected.isEmpty());
    QCOMPARE(item.tag1162, expected);
}

void TestCrm::vatCodes_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("stored");
    // Current rates map to themselves, the old 18 and 118 become 20 and 120, and a rate outside
    // the table becomes -1. As -1 is also accepted as input, the result alone does not tell "none
    // asked" from "unknown".
    const QList<QPair<int, int>> table = {{-1, -1}, {0, 0},     {5, 5},     {105, 105}, {7, 7},   {107, 107},
                                          {10, 10}, {110, 110}, {20, 20},   {120, 120}, {18, 20}, {118, 120},
                                          {15, -1}, {12, -1},   {200, -1},  {-5, -1}};
    for (const auto &[requested, stored] : table)
        QTest::addRow("%d", requested) << requested << stored;
}

void TestCrm::vatCodes()
{
    QFETCH(int, requested);
    QFETCH(int, stored);
    QCOMPARE(CrmCodes::normalizeVat(requested), stored);
}

void TestCrm::enumerationsPrintByName()
{
    // valueToKey returns null for a value the enumeration lacks, so the test also fails if a
    // member is dropped from the meta-object data.
    QCOMPARE(QMetaEnum::fromType<AbstractCRM::MeasurementUnit>().valueToKey(AbstractCRM::Kilogram), "Kilogram");
    QCOMPARE(QMetaEnum::fromType<AbstractCRM::MarkedGoodsStatus>().valueToKey(AbstractCRM::DoNotChange), "DoNotChange");
    QCOMPARE(QMetaEnum::fromType<AbstractCRM::NonFiscalItemType>().valueToKey(int(AbstractCRM::NonFiscalItemType::Barcode)),
             "Barcode");
}

QB_REGISTER_TEST(TestCrm)

class TestEmulatedRegister : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void shiftBit();
    void saleAnswers_data();
    void saleAnswers();
    void refundWithUnknownTypeFailsAtOnce();
    void fixedAnswers();
    void pausesKeepTheThreadServing();

private:
    // Durations as the register asked for them, before shortening, in call order.
    QList<int> m_pauses;
    TestCRM *m_crm = nullptr;
    // Declared last, so destroyed first: the pause callback writes to m_pauses through this, and
    // the list must outlive the register that holds the callback.
    QScopedPointer<TestCRM> m_owner;
};

// Qt Test calls init() before every test function and every data row, so each starts with a closed
// shift and an empty pause list.
void TestEmulatedRegister::init()
{
    m_pauses.clear();
    m_owner.reset(new TestCRM);
    m_crm = m_owner.data();
    // The pauses are recorded and run one hundredth as long.
    m_crm->setPause([this](int ms) {
        // The full length is recorded, then the wait is cut: 5000 is stored as 5000 but lasts 50
        // ms. The nested loop keeps events flowing, which pausesKeepTheThreadServing() relies on.
        m_pauses << ms;
        QEventLoop loop;
        QTimer::singleShot(ms / 100, &loop, &QEventLoop::quit);
        loop.exec();
    });
}

void TestEmulatedRegister::shiftBit()
{
    QVERIFY(!m_crm->isDayOpened());
    QVERIFY(m_crm->cashIn(10000, QString()).ok());
    QVERIFY(m_crm->isDayOpened());
    QVERIFY(m_crm->zReport(QString()).ok());
    QVERIFY(m_crm->isDayOpened()); // a Z report leaves the emulated shift open
    // Reading the shift bit costs a pause of 200 itself, so the three isDayOpened() calls show up
    // between the 2000 of the cash-in and the 5000 of the report. One more check above would
    // change this list.
    QCOMPARE(m_pauses, (QList<int>{200, 2000, 200, 5000, 200}));
}

void TestEmulatedRegister::saleAnswers_data()
{
    QTest::addColumn<int>("paymentType");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("description");
    QTest::newRow("cash") << 1 << 0 << "Продажа проведена успешно" << "";
    QTest::newRow("card") << 2 << 0 << "Продажа проведена успешно" << "";
    // The receipt carries a valid payments entry of 5000, yet the emulator goes by paymentType,
    // and 0 is refused.
    QTest::newRow("paid only through payments") << 0 << 1301 << "Неизвестный способ оплаты (1301)"
                                                << "Неизвестный способ оплаты 0";
}

void TestEmulatedRegister::saleAnswers()
{
    QFETCH(int, paymentType);
    QFETCH(int, error);
    QFETCH(QString, message);
    QFETCH(QString, description);

    Receipt receipt;
    receipt.paymentType = paymentType;
    receipt.payments = {{1, 5000}};
    receipt.payment = 5000;
    ReceiptItem item;
    item.description = QStringLiteral("Сигареты");
    item.markType = QStringLiteral("gs1");
    item.markGroup = QStringLiteral("tobacco");
    item.markGtin = QStringLiteral("4601234567890");
    item.markSerial = QStringLiteral("ABC");
    CrmCodes::buildTag1162(&item);
    receipt.items << item;
    LogCapture log;
    const CrmResult result = m_crm->sale(receipt);
    QCOMPARE(result.error, error);
    QCOMPARE(result.message, message);
    QCOMPARE(result.description, description);
    // The shift is open after the refused sale as well, so a failed answer does not mean the
    // register state is unchanged.
    QVERIFY(m_crm->isDayOpened());
    if (error == 0) {
        QVERIFY(log.contains("TAG1162: 444d042f4ef3b2d2414243"));
        // The 3000 pause stands for a printed receipt and is missing when the sale is refused. The
        // list is searched, not compared whole, because isDayOpened() above has added its own
        // pause.
        QVERIFY(m_pauses.contains(3000));
    } else {
        QVERIFY(!m_pauses.contains(3000));
    }
}

void TestEmulatedRegister::refundWithUnknownTypeFailsAtOnce()
{
    Receipt receipt;
    receipt.paymentType = 3;
    const CrmResult result = m_crm->refund(receipt);
    QCOMPARE(result.error, 400);
    QCOMPARE(result.message, QStringLiteral("Ошибка печати возврата"));
    QCOMPARE(result.description, QStringLiteral("Неизвестный способ оплаты: 3"));
    // The refusal comes before any pause, unlike the accepted refund below, which adds exactly one
    // of 3000.
    QVERIFY(m_pauses.isEmpty());

    receipt.paymentType = 1;
    QCOMPARE(m_crm->refund(receipt).description, QStringLiteral("OK"));
    QCOMPARE(m_pauses, QList<int>{3000});
}

void TestEmulatedRegister::fixedAnswers()
{
    LogCapture log;
    QVERIFY(m_crm->init());
    QVERIFY(log.contains("Используется драйвер-заглушка ККМ"));
    QCOMPARE(m_crm->driverName(), QStringLiteral("TestCRM"));
    QCOMPARE(m_crm->checkMarkingCode({}).error, 2000);
    QCOMPARE(m_crm->checkMarkingCode({}).message, QStringLiteral("Проверка КМ не поддерживается!"));
    // QCOMPARE needs both sides to have the same type, hence the cast.
    QCOMPARE(m_crm->validateMarkingCode({}, true, true), quint8(224));
    QCOMPARE(m_crm->printNonFiscal({}).error, 200);
    QCOMPARE(m_crm->ffdVersion(), QStringLiteral("1.05"));
    QCOMPARE(m_crm->unsentOfdDocuments(QString()).count, 0);
    QCOMPARE(m_crm->paycardSlip({}).message, QStringLiteral("Печать слип-чека эквайринга"));
    QVERIFY(m_crm->correction({}).ok());
    QVERIFY(m_crm->isDayOpened()); // a correction opens the shift too
}

void TestEmulatedRegister::pausesKeepTheThreadServing()
{
    // During the emulator's pause the thread keeps handling events: a timer
    // due in the middle of an X report fires before the report returns.
    bool firedDuringReport = false;
    // The report's 5000 is shortened to 50 ms, so a 5 ms timer falls well inside it. A plain sleep
    // in the pause would leave the flag false.
    QTimer::singleShot(5, [&] { firedDuringReport = true; });
    QVERIFY(m_crm->xReport(QString()).ok());
    QVERIFY(firedDuringReport);
    QCOMPARE(m_pauses, QList<int>{5000});
}

QB_REGISTER_TEST(TestEmulatedRegister)
#include "tst_crm.moc"
