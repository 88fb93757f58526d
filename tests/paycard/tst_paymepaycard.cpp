// The PayMe driver against the simulated SDK, in this thread's event loop:
// the payment's result comes later, from the SDK's events, once; events
// that do not fit leave it waiting; operations PayMe does not do at the
// till never reach the SDK.
#include "logcapture.h"
#include "paycard/payme/paymepaycard.h"
#include "paycard/payme/paymepurchase.h"
#include "paycard/payme/paymesimulator.h"
#include "testmain.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>

using PayResult = AbstractPaycard::PayResult;

namespace {
// A known text, so that initialisation() can look for it in the captured log. Its length, 11, is
// expected there instead.
const QString Password = QStringLiteral("s3cr3t-Pa55");

// The answers a payment gave, as they came.
struct Answers
{
    // A list rather than a single value, so that a second answer to the same payment shows as a
    // size of 2 instead of overwriting the first.
    QList<PayResult> results;
    // The callback keeps a pointer to this object. The object must stay where it is and outlive
    // any payment that may still answer; a copy of it would receive nothing.
    AbstractPaycard::Done done()
    {
        return [this](const PayResult &result) { results << result; };
    }
};

// Starts a payment with fixed texts and returns at once. The answer lands in answers, within the
// call when the driver has nothing to wait for, otherwise while the event loop runs.
void pay(PaymePaycard &card, Answers &answers, double amount = 19.99)
{
    // paySucceeds() expects these same texts in the recorded createPurchase call, and the first
    // one again as the result's description, so they change together.
    card.pay(amount, QStringLiteral("Заказ 15"), QStringLiteral("a@b.ru"), QStringLiteral("+79990001122"),
             answers.done());
}

// Goes through the test table as an int, a type QMetaType knows without registration, and is cast
// back in notDoneAtTheTill().
enum Operation { Refund, Cancel, Reconciliation };
} // namespace

// Qt Test runs the private slots in the order declared and feeds each from its _data slot where
// there is one. Each test builds a driver of its own, so no payment state passes between them.
class TestPaymePaycard : public QObject
{
    Q_OBJECT
private slots:
    void initialisation_data();
    void initialisation();
    void withoutSdk();
    void paySucceeds_data();
    void paySucceeds();
    void signatureIsABlankPicture();
    void payFails();
    void eventWithWrongArgumentCount_data();
    void eventWithWrongArgumentCount();
    void successWithoutItsArgumentKeepsWaiting();
    void noPurchaseObject();
    void oneAnswerPerPayment();
    void driverGoesWhilePaymentWaits();
    void readerThatNeverEndsIsBounded();
    void notDoneAtTheTill_data();
    void notDoneAtTheTill();

private:
    // A driver over the simulator, logged in; the simulator for the tests.
    PaymeSimulator *start(PaymePaycard &card);
};

// Gives nullptr when init() fails or the SDK is not the simulator, so callers check it before use.
// The pointer is good only as long as card lives, because the SDK goes with the driver.
PaymeSimulator *TestPaymePaycard::start(PaymePaycard &card)
{
    // Login, password and device id are set before init(), which logs in with them at once.
    card.setLogin(QStringLiteral("kassa"));
    card.setPassword(Password);
    card.setDeviceId(QStringLiteral("dev-7"));
    if (!card.init())
        return nullptr;
    auto *sdk = dynamic_cast<PaymeSimulator *>(card.sdk());
    // Drops the login from the record. Tests can then compare the calls from index 0, as
    // paySucceeds() does with createPurchase.
    if (sdk)
        sdk->clearCalls();
    return sdk;
}

// Each row gives the simulator's settings and the environment flag, then the expected outcome of
// init() and the one call it should have made.
void TestPaymePaycard::initialisation_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<bool>("testEnvironment");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("login");
    QTest::newRow("production") << QVariantMap() << false << true << "login kassa test=0";
    QTest::newRow("test environment") << QVariantMap() << true << true << "login kassa test=1";
    // A refused login and an absent PayMe look the same from outside: one login attempt is
    // recorded and init() gives false.
    QTest::newRow("login refused") << QVariantMap{{"login_fails", true}} << false << false << "login kassa test=0";
    QTest::newRow("no PayMe") << QVariantMap{{"missing", true}} << false << false << "login kassa test=0";
}

void TestPaymePaycard::initialisation()
{
    QFETCH(QVariantMap, settings);
    QFETCH(bool, testEnvironment);
    QFETCH(bool, ready);
    QFETCH(QString, login);
    // The first argument chooses the simulator instead of the real SDK; the settings tell the
    // simulator how to behave.
    PaymePaycard card(true, settings);
    QCOMPARE(card.name(), QStringLiteral("payme"));
    card.setLogin(QStringLiteral("kassa"));
    card.setPassword(Password);
    card.setDeviceId(QStringLiteral("dev-7"));
    // Has to come before init(): the flag travels with the login, as test=0 or test=1.
    card.setTestEnvironment(testEnvironment);
    // Capturing starts before init(), so the messages around the login, where the password is in
    // use, are all looked at.
    LogCapture log;
    QCOMPARE(card.init(), ready);
    // The SDK object is there even after a failed login, which lets the failing rows check the
    // call as well.
    auto *sdk = dynamic_cast<PaymeSimulator *>(card.sdk());
    QVERIFY(sdk);
    // The whole record is compared, so a second login attempt or an early clientInfo would fail
    // here.
    QCOMPARE(sdk->calls(), QStringList{login});
    for (const QString &message : log.messages())
        QVERIFY2(!message.contains(Password), qPrintable(message));
    // The log may tell how long the password is, which helps to spot an empty or cut one, but not
    // what it is.
    QVERIFY(log.contains(QString::number(Password.size())));
    // After a failed login there are no shop data to compare.
    if (!ready)
        return;
    // The shop's limits and names, asked of the SDK each time.
    QCOMPARE(card.minPaymentAmount(), 1.0);
    QCOMPARE(card.maxPaymentAmount(), 100000.0);
    const QJsonObject info = card.additionalInfo();
    QCOMPARE(info.value("client_name").toString(), QStringLiteral("Демо-магазин"));
    QCOMPARE(info.value("user_name").toString(), QStringLiteral("Кассир"));
    QCOMPARE(info.value("device_id").toString(), QStringLiteral("dev-7"));
    // One call each for the minimum, the maximum and additionalInfo(): 1 + 1 + 1 = 3. A driver
    // that cached the answer would give fewer, one that asked per field would give more.
    QCOMPARE(sdk->calls().count("clientInfo"), 3);
    // A second init logs in again with the same SDK.
    QVERIFY(card.init());
    QCOMPARE(card.sdk(), sdk);
}

void TestPaymePaycard::withoutSdk()
{
    LogCapture log;
    // The simulator is asked for, but init() is not called, so this driver has no SDK. Its getters
    // and pay() must cope with that.
    PaymePaycard never(true, {});
    never.setDeviceId(QStringLiteral("dev-7"));
    QCOMPARE(never.minPaymentAmount(), 0.0);
    QCOMPARE(never.maxPaymentAmount(), 0.0);
    // All three keys are present even here. The device id comes from the driver's own setting, the
    // two names from the SDK, hence empty.
    QCOMPARE(never.additionalInfo(), (QJsonObject{{"client_name", ""}, {"user_name", ""}, {"device_id", "dev-7"}}));
    Answers answers;
    pay(never, answers);
    // Checked without running the event loop: with no SDK the answer has to come before pay()
    // returns.
    QCOMPARE(answers.results.size(), 1);
    QCOMPARE(answers.results.first().status, int(AbstractPaycard::LibraryNotLoaded));
    QVERIFY(log.contains(QtWarningMsg, "SDK не загружен"));
#ifndef Q_OS_WIN
    // Asks for the real SDK where there is no COM. init() must fail and leave no SDK object
    // behind, and a payment must then answer as it does without init().
    PaymePaycard real(false, {});
    QVERIFY(!real.init());
    QVERIFY(!real.sdk());
    QVERIFY(log.contains(QtWarningMsg, "Драйвер PayMe работает только в Windows"));
    // A list of its own, so that the count of 1 below belongs to this payment alone.
    Answers realAnswers;
    pay(real, realAnswers);
    QCOMPARE(realAnswers.results.size(), 1);
    QCOMPARE(realAnswers.results.first().status, int(AbstractPaycard::LibraryNotLoaded));
#endif
}

// The expected commission is 2 % of the sum: 19.99 gives 0.3998 and 1234.56 gives 24.6912. For
// 123456.78 it is 2469.1356, which six significant digits turn into 2469.14.
void TestPaymePaycard::paySucceeds_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<double>("amount");
    QTest::addColumn<int>("kopecks");
    QTest::addColumn<QString>("amountText");
    QTest::addColumn<QString>("commission");
    QTest::addColumn<QString>("cvm");
    QTest::addColumn<QString>("cardType");
    // 19.99 * 100 is 1998.99...: kopecks are rounded, not cut.
    QTest::newRow("chip and PIN") << QVariantMap() << 19.99 << 1999 << "19.99" << "0.3998" << "pin" << "chip";
    QTest::newRow("signed") << QVariantMap{{"signature", true}} << 1234.56 << 123456 << "1234.56" << "24.6912"
                            << "signature" << "chip";
    // Six significant digits, as the SDK's own slip shows them.
    QTest::newRow("stripe, a large sum") << QVariantMap{{"magnet", true}} << 123456.78 << 12345678 << "123457"
                                         << "2469.14" << "pin" << "magnet";
    // Half a rouble is under the minimum of 1.0 that initialisation() reads, and the sum in the
    // row above is over the maximum of 100000. Both are expected to go through: the limits are
    // reported, not applied by pay().
    QTest::newRow("signed stripe") << QVariantMap{{"magnet", true}, {"signature", true}} << 0.5 << 50 << "0.5"
                                   << "0.01" << "signature" << "magnet";
}

void TestPaymePaycard::paySucceeds()
{
    QFETCH(QVariantMap, settings);
    QFETCH(double, amount);
    QFETCH(int, kopecks);
    QFETCH(QString, amountText);
    QFETCH(QString, commission);
    QFETCH(QString, cvm);
    QFETCH(QString, cardType);
    PaymePaycard card(true, settings);
    PaymeSimulator *sdk = start(card);
    QVERIFY(sdk);
    // Created after start(), so it holds the payment's messages and not those of the login.
    LogCapture log;
    Answers answers;
    pay(card, answers, amount);
    // The payment waits for the reader, in this thread's event loop.
    QVERIFY(answers.results.isEmpty());
    // Runs the event loop and checks again until the answer is there or the macro's timeout ends
    // the test.
    QTRY_COMPARE(answers.results.size(), 1);
    // The SDK is given roubles, not kopecks. QString::number() keeps six significant digits, so
    // 123456.78 is expected as 123457 in this record; the exact sum is checked through
    // result.amount.
    QCOMPARE(sdk->calls().value(0), QStringLiteral("createPurchase dev-7 %1 Заказ 15 a@b.ru +79990001122")
                                        .arg(QString::number(amount)));
    QCOMPARE(sdk->purchasesStarted(), 1);
    QVERIFY(log.contains(QtDebugMsg, "PayMe ридер готов принять оплату. Вставьте карту."));

    const PayResult result = answers.results.first();
    QCOMPARE(result.status, int(AbstractPaycard::Success));
    QCOMPARE(result.amount, kopecks);
    QVERIFY(log.contains(QtDebugMsg, "PayMe платеж проведен. Transaction ID: " + result.transactionId));
    // The simulator makes up the id and the two numbers below, so their form is checked and not
    // their value.
    QVERIFY(QRegularExpression("^PM\\d+$").match(result.transactionId).hasMatch());
    QCOMPARE(result.pan, QStringLiteral("4276********1234"));
    QVERIFY(QRegularExpression("^\\d{12}$").match(result.rrn).hasMatch());
    QVERIFY(QRegularExpression("^\\d{6}$").match(result.authCode).hasMatch());
    QCOMPARE(result.cvm, cvm);
    QCOMPARE(result.cardHolder, QStringLiteral("IVANOV/IVAN"));
    QCOMPARE(result.terminal, QStringLiteral("PM000001"));
    // PayMe gives no cheque number and no ready slip lines. The slip's data travel in the
    // additional map instead.
    QVERIFY(result.chequeNumber.isEmpty());
    QVERIFY(result.lines.isEmpty());

    const QMap<QString, QString> &additional = result.additional;
    // QMap returns its keys sorted, so this list is alphabetical. Comparing the full list also
    // catches a key that was added without being expected here.
    QCOMPARE(additional.keys(), (QStringList{"action_name", "address", "aid", "amount", "app_version",
                                             "application_name", "card_type", "client_name", "commission", "date",
                                             "description", "device_id", "operator_name", "response_code"}));
    QCOMPARE(additional.value("amount"), amountText);
    QCOMPARE(additional.value("commission"), commission);
    QCOMPARE(additional.value("card_type"), cardType);
    QCOMPARE(additional.value("response_code"), QStringLiteral("0"));
    QCOMPARE(additional.value("action_name"), QStringLiteral("Покупка"));
    QCOMPARE(additional.value("address"), QStringLiteral("г. Москва, ул. Демонстрационная, 1"));
    QCOMPARE(additional.value("aid"), QStringLiteral("A0000000031010"));
    QCOMPARE(additional.value("application_name"), QStringLiteral("VISA"));
    QCOMPARE(additional.value("app_version"), QStringLiteral("2.1.0"));
    QCOMPARE(additional.value("client_name"), QStringLiteral("Демо-магазин"));
    // The date differs from run to run, so only its presence can be checked.
    QVERIFY(!additional.value("date").isEmpty());
    QCOMPARE(additional.value("description"), QStringLiteral("Заказ 15"));
    QCOMPARE(additional.value("operator_name"), QStringLiteral("Кассир"));
    QCOMPARE(additional.value("device_id"), QStringLiteral("dev-7"));

    // The finished payment does not stay behind.
    QTRY_VERIFY(card.findChildren<PaymePurchase *>().isEmpty());
    // Read after the wait above, because the simulator's pointer becomes null only when the
    // purchase has gone.
    QVERIFY(!sdk->lastPurchase());
}

// The till has no way to take a signature here, so the driver answers the SDK's request with a
// stored picture. The test compares the bytes the SDK received with that picture, then looks at
// its pixels.
void TestPaymePaycard::signatureIsABlankPicture()
{
    PaymePaycard card(true, {{"signature", true}});
    PaymeSimulator *sdk = start(card);
    QVERIFY(sdk);
    LogCapture log;
    Answers answers;
    pay(card, answers);
    QTRY_COMPARE(answers.results.size(), 1);
    QCOMPARE(answers.results.first().status, int(AbstractPaycard::Success));
    QVERIFY(log.contains(QtDebugMsg, "PayMe продолжение оплаты с подписью клиента."));

    QFile file(":/images/empty-sign.png");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray picture = file.readAll();
    // Without this check an empty resource would equal an empty signature and the comparison below
    // would pass for nothing.
    QVERIFY(!picture.isEmpty());
    QCOMPARE(sdk->lastSignature(), picture);
    // The record holds the picture's size in bytes. A count of 1 shows that the payment was
    // continued once.
    QCOMPARE(sdk->calls().count(QStringLiteral("continuePurchaseWithSignature %1").arg(picture.size())), 1);
    // A picture the SDK can read, with nothing drawn on it.
    const QImage image = QImage::fromData(picture, "PNG");
    QVERIFY(!image.isNull());
    QVERIFY(image.width() > 0 && image.height() > 0);
    // qRgb() gives an opaque colour, so a transparent pixel fails here just as a dark one does.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(image.pixel(x, y), qRgb(255, 255, 255));
    }
}

void TestPaymePaycard::payFails()
{
    PaymePaycard card(true, {{"decline", true}});
    PaymeSimulator *sdk = start(card);
    QVERIFY(sdk);
    LogCapture log;
    Answers answers;
    pay(card, answers);
    // A refusal comes from the SDK's events too, so nothing may be answered when pay() returns.
    QVERIFY(answers.results.isEmpty());
    QTRY_COMPARE(answers.results.size(), 1);
    const PayResult result = answers.results.first();
    QCOMPARE(result.status, int(AbstractPaycard::Failed));
    // The amount is what was taken from the card, so it is 0 and not the 1999 kopecks asked for.
    QCOMPARE(result.amount, 0);
    QVERIFY(result.transactionId.isEmpty());
    // The whole map is compared: a failed payment carries the driver's device id and nothing read
    // from the SDK.
    QCOMPARE(result.additional, (QMap<QString, QString>{{"device_id", "dev-7"}}));
    QVERIFY(log.contains(QtWarningMsg, "PayMe ошибка проведения платежа"));
    QVERIFY(!sdk->calls().contains("paymentInfo"));
    QTRY_VERIFY(card.findChildren<PaymePurchase *>().isEmpty());
}

// Each row sends one event with a count of arguments it does not take. The warning names the event
// without its argument list, so both onError rows expect the same text.
void TestPaymePaycard::eventWithWrongArgumentCount_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("argc");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("warning");
    QTest::newRow("reader ready with an argument")
        << "onReaderReady()" << 1 << QVariantList{1} << "PayMe onReaderReady() argc error";
    QTest::newRow("signature with arguments")
        << "onSignatureRequired()" << 2 << QVariantList{1, 2} << "PayMe onSignatureRequired() argc error";
    QTest::newRow("error with two") << "onError(int,int,QString)" << 2 << QVariantList{1, 51}
                                    << "PayMe onError() argc error";
    QTest::newRow("error with four") << "onError(int,int,QString,QString)" << 4 << QVariantList{1, 51, "a", "b"}
                                     << "PayMe onError() argc error";
    QTest::newRow("success without the id") << "onSuccess(QString)" << 0 << QVariantList() << "PayMe onSuccess() argc error";
    QTest::newRow("success with two") << "onSuccess(QString,QString)" << 2 << QVariantList{"PM1", "PM2"}
                                      << "PayMe onSuccess() argc error";
    // The count is what COM reported, whatever came along.
    QTest::newRow("success counted short") << "onSuccess(QString)" << 0 << QVariantList{"PM1"}
                                           << "PayMe onSuccess() argc error";
}

void TestPaymePaycard::eventWithWrongArgumentCount()
{
    QFETCH(QString, name);
    QFETCH(int, argc);
    QFETCH(QVariantList, args);
    QFETCH(QString, warning);
    // With this setting the simulator reports a ready reader and then falls silent, which leaves
    // the test free to send the events itself.
    PaymePaycard card(true, {{"never", true}});
    PaymeSimulator *sdk = start(card);
    QVERIFY(sdk);
    Answers answers;
    pay(card, answers);
    QTRY_COMPARE(sdk->eventsSent(), 1); // the reader is ready
    QVERIFY(sdk->lastPurchase());
    // Removes createPurchase from the record, so that any call found below was caused by the wrong
    // event.
    sdk->clearCalls();
    // Created only after the real reader-ready event. Its message is not captured, so finding that
    // text below would mean the wrong event was accepted.
    LogCapture log;
    // The driver handles the signal before emit returns, so the log and the calls can be checked
    // right after it.
    emit sdk->lastPurchase()->event(name, argc, args);
    QVERIFY(log.contains(QtWarningMsg, warning));
    // One event gives one warning; a second would mean that two handlers had taken it.
    QCOMPARE(log.count("argc error"), 1);
    QVERIFY(!log.contains("PayMe ридер готов"));
    QVERIFY(!log.contains("PayMe ошибка проведения платежа"));
    QVERIFY(sdk->calls().isEmpty()); // no signature sent, no payment read
    QCoreApplication::processEvents(); // anything the events posted
    QVERIFY(answers.results.isEmpty());

    // Still waiting: the event that fits ends the payment.
    emit sdk->lastPurchase()->event(QStringLiteral("onSuccess(QString)"), 1, {QStringLiteral("PM1")});
    QCOMPARE(answers.results.size(), 1);
    QCOMPARE(answers.results.first().status, int(AbstractPaycard::Success));
}

void TestPaymePaycard::successWithoutItsArgumentKeepsWaiting()
{
    PaymePaycard card(true, {{"wrong_argc", true}});
    PaymeSimulator *sdk = start(card);
    QVERIFY(sdk);
    LogCapture log;
    Answers answers;
    pay(card, answers);
    // Waits for the events and not for an answer, since none should come: the first is the ready
    // reader, the second the success with a wrong count.
    QTRY_COMPARE(sdk->eventsSent(), 2);
    QVERIFY(log.contains(QtWarningMsg, "PayMe onSuccess() argc error"));
    QCoreApplication::processEvents(); // anything the events posted
    QVERIFY(answers.results.isEmpty());
    // The purchase is still there because the payment is still open; a finished one would be
    // removed.
    QCOMPARE(card.findChildren<PaymePurchase *>().size(), 1);
}

void TestPaymePaycard::noPurchaseObject()
{
    PaymePaycard card(true, {{"no_purchase", true}});
    PaymeSimulator *sdk = start(card);
    QVERIFY(sdk);
    LogCapture log;
    Answers answers;
    pay(card, answers);
    // Nothing to wait for: the answer comes within the call.
    QCOMPARE(answers.results.size(), 1);
    QCOMPARE(answers.results.first().status, int(AbstractPaycard::Failed));
    // The device id is there on this path too, although no purchase was made.
    QCOMPARE(answers.results.first().additional.value("device_id"), QStringLiteral("dev-7"));
    QVERIFY(log.contains(QtWarningMsg, "PayMe не создал покупку"));
    QCOMPARE(sdk->purchasesStarted(), 0);
    // The driver's own PaymePurchase must go as well, although the SDK gave it nothing to hold.
    QTRY_VERIFY(card.findChildren<PaymePurchase *>().isEmpty());
}

void TestPaymePaycard::oneAnswerPerPayment()
{
    // The SDK repeats its success and reports an error after it.
    PaymePaycard card(true, {{"repeat", true}});
    PaymeSimulator *sdk = start(card);
    QVERIFY(sdk);
    LogCapture log;
    Answers answers;
    pay(card, answers);
    // Four events: the ready reader, the success, its repeat and the error. Waiting for the first
    // answer alone would end the test before the later events could do harm.
    QTRY_COMPARE(sdk->eventsSent(), 4);
    QCoreApplication::processEvents(); // anything the events posted
    QCOMPARE(answers.results.size(), 1);
    QCOMPARE(answers.results.first().status, int(AbstractPaycard::Success));
    // The repeated success must not make the driver read the payment again.
    QCOMPARE(sdk->calls().count("paymentInfo"), 1);
    QVERIFY(!log.contains("PayMe ошибка проведения платежа"));
}

void TestPaymePaycard::driverGoesWhilePaymentWaits()
{
    // Declared outside the block, so that it outlives the driver and a late answer would still be
    // counted.
    Answers answers;
    // A QPointer turns null when its object is deleted, which is how the end of the purchase is
    // seen from outside the block.
    QPointer<PaymePurchaseObject> purchase;
    // Shared with the simulator, so its notes can still be read once the simulator is gone.
    std::shared_ptr<const PaymeSimulator::State> state;
    {
        PaymePaycard card(true, {{"never", true}});
        PaymeSimulator *sdk = start(card);
        QVERIFY(sdk);
        pay(card, answers);
        QTRY_COMPARE(sdk->eventsSent(), 1);
        purchase = sdk->lastPurchase();
        // Must hold here, or the check for null after the block would prove nothing.
        QVERIFY(purchase);
        state = sdk->state();
    }
    // The purchase object went with the driver, and before the SDK.
    QVERIFY(!purchase);
    QVERIFY(state->sdkGone);
    // Counts purchases let go after their SDK. Zero means that the driver releases them in the
    // right order.
    QCOMPARE(state->releasedAfterSdk, 0);
    QCoreApplication::processEvents(); // anything the events posted
    // A payment cut off by the driver's end is dropped without an answer, so the caller must not
    // count on one.
    QVERIFY(answers.results.isEmpty());
}

void TestPaymePaycard::readerThatNeverEndsIsBounded()
{
    PaymePaycard card(true, {{"never", true}});
    // Set before pay(), and short enough to run out well within the wait of QTRY_COMPARE below.
    card.setPaymentLimit(100);
    PaymeSimulator *sdk = start(card);
    QVERIFY(sdk);
    LogCapture log;
    Answers answers;
    pay(card, answers);
    QTRY_COMPARE(answers.results.size(), 1);
    QCOMPARE(answers.results.first().status, int(AbstractPaycard::Failed));
    QVERIFY(log.contains(QtWarningMsg, "PayMe: ридер не завершил оплату"));
    // A success the reader reports after that changes nothing.
    if (sdk->lastPurchase())
        emit sdk->lastPurchase()->event(QStringLiteral("onSuccess(QString)"), 1, {QStringLiteral("late")});
    QCOMPARE(answers.results.size(), 1);
}

void TestPaymePaycard::notDoneAtTheTill_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("refund") << int(Refund);
    QTest::newRow("cancel") << int(Cancel);
    QTest::newRow("reconciliation") << int(Reconciliation);
}

// These operations return their result directly instead of through a callback. They must fail even
// with a driver that is logged in and ready.
void TestPaymePaycard::notDoneAtTheTill()
{
    QFETCH(int, operation);
    PaymePaycard card(true, {});
    PaymeSimulator *sdk = start(card);
    QVERIFY(sdk);
    PayResult result;
    switch (Operation(operation)) {
    case Refund:
        result = card.refund(10, QStringLiteral("305000000001"));
        break;
    case Cancel:
        result = card.cancel(700001);
        break;
    case Reconciliation:
        result = card.reconciliationReport();
        break;
    }
    QCOMPARE(result.status, int(AbstractPaycard::Failed));
    QVERIFY(result.lines.isEmpty());
    // start() emptied the record, so an empty list means the operation made no call at all, not
    // even a clientInfo.
    QCOMPARE(sdk->calls(), QStringList());
    QCOMPARE(sdk->purchasesStarted(), 0);
}

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included below;
// without it the test would not link.
QB_REGISTER_TEST(TestPaymePaycard)
#include "tst_paymepaycard.moc"
