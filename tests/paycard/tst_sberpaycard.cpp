// The Sberbank driver against the simulated server: what it asks the server
// in which order, what it makes of the server's answers, and what it does
// when there is no server or the COM call fails.
#include "logcapture.h"
#include "paycard/sber/ingenicosberpaycard.h"
#include "paycard/sber/sberserversimulator.h"
#include "testmain.h"

#include <QRegularExpression>
#include <QtTest>

using PayResult = AbstractPaycard::PayResult;

namespace {
// The calls that change the server or run a function: what the terminal
// does, without the reads of its answer.
QStringList commands(const QStringList &calls)
{
    // Keeps the order and drops the reads: Clear, SParam Amount 1999, NFun 4000 and some GParam
    // calls become the first three. Tests thus do not depend on which answers the driver reads, or
    // in what order.
    QStringList result;
    for (const QString &call : calls) {
        if (!call.startsWith(QLatin1String("GParam")))
            result << call;
    }
    return result;
}

// pay() through its callback. The answer comes within the call, once; when
// not, the status is one no driver gives.
PayResult payNow(AbstractPaycard &card, double amount)
{
    // Empty until the callback runs, which tells a missing answer from a result with default
    // values.
    std::optional<PayResult> answer;
    int calls = 0;
    // The callback writes to this function's local variables, so the helper fits only a driver
    // that answers before pay() returns.
    card.pay(amount, QStringLiteral("Заказ 15"), QStringLiteral("a@b.ru"), QStringLiteral("+79990001122"),
             [&](const PayResult &result) {
                 answer = result;
                 ++calls;
             });
    // No answer and a repeated answer are treated alike, so each test that checks the status also
    // checks that there was exactly one.
    if (calls != 1 || !answer) {
        PayResult notAnswered;
        notAnswered.status = -1;
        return notAnswered;
    }
    return *answer;
}

// Kept as an int in the test tables and cast back by the tests that call run().
enum Operation { Pay, Refund, Cancel, Reconciliation };

// Lets one test body cover all four operations. The arguments are valid ones, so a failure comes
// from the state of the server and not from the input.
PayResult run(IngenicoSberPaycard &card, Operation operation)
{
    switch (operation) {
    case Pay:
        return payNow(card, 100);
    case Refund:
        return card.refund(100, QStringLiteral("412000000001"));
    case Cancel:
        return card.cancel(1);
    case Reconciliation:
        return card.reconciliationReport();
    }
    return PayResult();
}

// Shared by two _data slots. Each adds its int column first, because a row can only be filled once
// the column exists.
void addOperationRows()
{
    QTest::newRow("pay") << int(Pay);
    QTest::newRow("refund") << int(Refund);
    QTest::newRow("cancel") << int(Cancel);
    QTest::newRow("reconciliation") << int(Reconciliation);
}
} // namespace

// As each test creates its own driver and simulated server, a payment made in one cannot be
// cancelled or reconciled in another.
class TestSberPaycard : public QObject
{
    Q_OBJECT
private slots:
    void initialisation_data();
    void initialisation();
    void payApproved();
    void slipLines_data();
    void slipLines();
    void payDeclined();
    void refundByReference();
    void refundRefused();
    void cancelTakesBackTheLastPayment();
    void cancelWithNothingToCancel();
    void reconciliation();
    void reconciliationFails();
    void comFailureIsNeverSuccess_data();
    void comFailureIsNeverSuccess();
    void withoutServer_data();
    void withoutServer();

private:
    // A driver over the simulator, initialised; its server for the tests.
    SberServerSimulator *start(IngenicoSberPaycard &card);
};

// nullptr means that init() failed or the server is not the simulator. Clearing the record removes
// the two calls of init(), so tests see their own calls from the start.
SberServerSimulator *TestSberPaycard::start(IngenicoSberPaycard &card)
{
    if (!card.init())
        return nullptr;
    auto *server = dynamic_cast<SberServerSimulator *>(card.server());
    if (server)
        server->clearCalls();
    return server;
}

// The third column is the code init() should log: the server's own when it answers, and -1 when
// the COM call itself fails.
void TestSberPaycard::initialisation_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("logged");
    QTest::newRow("terminal answers") << QVariantMap() << true << "res = 0";
    QTest::newRow("no PIN pad") << QVariantMap{{"missing", true}} << false << "res = 12";
    QTest::newRow("PIN pad unreachable") << QVariantMap{{"unreachable", true}} << false << "res = 99";
    QTest::newRow("COM call fails") << QVariantMap{{"com_error", true}} << false << "res = -1";
}

void TestSberPaycard::initialisation()
{
    QFETCH(QVariantMap, settings);
    QFETCH(bool, ready);
    QFETCH(QString, logged);
    IngenicoSberPaycard card(true, settings);
    QCOMPARE(card.name(), QStringLiteral("ingenico_sbrflib"));
    LogCapture log;
    QCOMPARE(card.init(), ready);
    QVERIFY(log.contains(QtDebugMsg, logged));
    auto *server = dynamic_cast<SberServerSimulator *>(card.server());
    QVERIFY(server);
    // The full record, not filtered by commands(): init() clears the parameters, runs function 13
    // and reads nothing. The failing rows expect the same two calls.
    QCOMPARE(server->calls(), (QStringList{"Clear", "NFun 13"}));
    // The front end reads every key, present even though the server names
    // nothing.
    const QJsonObject info = card.additionalInfo();
    // QJsonObject keeps its keys sorted, so the expected list is alphabetical.
    QCOMPARE(info.keys(), (QStringList{"client_name", "device_id", "user_name"}));
    for (const QJsonValue &value : info)
        QCOMPARE(value, QJsonValue(QString()));
    // The limits do not depend on the terminal: the rows where init() fails expect the same
    // values.
    QCOMPARE(card.minPaymentAmount(), 0.0);
    QCOMPARE(card.maxPaymentAmount(), 99999999.0);
}

void TestSberPaycard::payApproved()
{
    IngenicoSberPaycard card(true, {});
    SberServerSimulator *server = start(card);
    QVERIFY(server);
    // 19.99 * 100 is 1998.999...: the server must get whole kopecks.
    const PayResult result = payNow(card, 19.99);
    // Clear has to come first, or it would wipe the amount; the amount has to be set before
    // function 4000 uses it.
    QCOMPARE(commands(server->calls()), (QStringList{"Clear", "SParam Amount 1999", "NFun 4000"}));
    QCOMPARE(result.status, int(AbstractPaycard::Success));
    QCOMPARE(result.amount, 1999);
    QCOMPARE(result.terminal, QStringLiteral("00123456"));
    // The answers stay in the server after the payment, so the result can be compared with what
    // the server holds.
    const QString requestId = server->gParam("RequestID").toString();
    QVERIFY(!requestId.isEmpty());
    QCOMPARE(result.transactionId, requestId);
    // The request id fills both fields: it serves as the transaction id and also stands in pan.
    QCOMPARE(result.pan, requestId);
    QCOMPARE(result.rrn, server->gParam("RRN").toString());
    QVERIFY(QRegularExpression("^\\d{12}$").match(result.rrn).hasMatch());
    QCOMPARE(result.authCode, server->gParam("AuthCode").toString());
    QVERIFY(!result.authCode.isEmpty());
    // These fields have no counterpart in the server's answer and stay empty.
    QVERIFY(result.cvm.isEmpty());
    QVERIFY(result.cardHolder.isEmpty());
    QVERIFY(result.chequeNumber.isEmpty());
    // The simulator's slip has a blank line after the terminal's number.
    QCOMPARE(result.lines.value(0), QStringLiteral("ПАО СБЕРБАНК"));
    QCOMPARE(result.lines.value(3), QString());
    QVERIFY(result.lines.contains("Сумма: 19.99 руб."));
    QVERIFY(result.lines.contains("ОДОБРЕНО"));

    // A second payment is a request of its own.
    const PayResult second = payNow(card, 10);
    QCOMPARE(second.status, int(AbstractPaycard::Success));
    QCOMPARE(second.amount, 1000);
    // Shows that the ids are read afresh for each payment and not kept from the first one.
    QVERIFY(second.transactionId != result.transactionId);
}

void TestSberPaycard::slipLines_data()
{
    QTest::addColumn<QString>("cheque");
    QTest::addColumn<QStringList>("lines");
    // An empty slip gives an empty list. Splitting an empty string while keeping empty parts would
    // give one blank line instead.
    QTest::newRow("no slip") << QString() << QStringList();
    QTest::newRow("one line") << "ОДОБРЕНО" << QStringList{"ОДОБРЕНО"};
    QTest::newRow("blank lines kept") << "А\r\n\r\nБ" << QStringList{"А", "", "Б"};
    // The closing CRLF parts the text once more: two breaks give three lines, the last of them
    // blank.
    QTest::newRow("a last line break") << "А\r\nБ\r\n" << QStringList{"А", "Б", ""};
    QTest::newRow("only CRLF parts lines") << "А\nБ\rВ" << QStringList{"А\nБ\rВ"};
    QTest::newRow("a blank slip line") << "\r\n" << QStringList{"", ""};
}

// A payment, a refund and a reconciliation must split the same text in the same way, so all three
// run on each row.
void TestSberPaycard::slipLines()
{
    QFETCH(QString, cheque);
    QFETCH(QStringList, lines);
    IngenicoSberPaycard card(true, {});
    SberServerSimulator *server = start(card);
    QVERIFY(server);
    server->setNextCheque(cheque);
    QCOMPARE(payNow(card, 1).lines, lines);
    // Set again before each operation, so that each one gets this slip and not one the simulator
    // writes itself.
    server->setNextCheque(cheque);
    QCOMPARE(card.refund(1, "412000000001").lines, lines);
    server->setNextCheque(cheque);
    QCOMPARE(card.reconciliationReport().lines, lines);
}

void TestSberPaycard::payDeclined()
{
    IngenicoSberPaycard card(true, {{"decline", true}});
    SberServerSimulator *server = start(card);
    QVERIFY(server);
    LogCapture log;
    const PayResult result = payNow(card, 50);
    QCOMPARE(result.status, int(AbstractPaycard::Failed));
    // Nothing was taken, so the amount is 0 and not the 5000 kopecks asked for.
    QCOMPARE(result.amount, 0);
    QVERIFY(result.transactionId.isEmpty());
    QVERIFY(result.rrn.isEmpty());
    // The refusal's slip goes to the register all the same.
    QVERIFY(result.lines.contains("ОТКАЗ"));
    // Blank lines are kept in the slip of a refusal too.
    QVERIFY(result.lines.contains(""));
    QVERIFY(log.contains(QtDebugMsg, "Sber pay error code: 4134"));
}

void TestSberPaycard::refundByReference()
{
    IngenicoSberPaycard card(true, {});
    SberServerSimulator *server = start(card);
    QVERIFY(server);
    // In floating point 20.15 * 100 is 2014.9999999999998. Cutting it would send 2014, so the
    // refund has to round as the payment does.
    const PayResult result = card.refund(20.15, QStringLiteral("412000000777"));
    // The refund finds its payment by the reference number, so Track2 and RRN are set along with
    // the amount, all between Clear and function 4002.
    QCOMPARE(commands(server->calls()), (QStringList{"Clear", "SParam Track2 QSELECT", "SParam RRN 412000000777",
                                                     "SParam Amount 2015", "NFun 4002"}));
    QCOMPARE(result.status, int(AbstractPaycard::Success));
    QCOMPARE(result.amount, 2015);
    // The reference in the result is the one that was passed in.
    QCOMPARE(result.rrn, QStringLiteral("412000000777"));
    QCOMPARE(result.transactionId, result.pan);
    QVERIFY(!result.transactionId.isEmpty());
    QVERIFY(result.lines.contains("ВОЗВРАТ"));
}

void TestSberPaycard::refundRefused()
{
    IngenicoSberPaycard card(true, {});
    QVERIFY(start(card));
    LogCapture log;
    // An empty reference must end as a failed refund with the code in the log, and must not bring
    // some other reference into the result.
    const PayResult result = card.refund(10, QString());
    QCOMPARE(result.status, int(AbstractPaycard::Failed));
    QVERIFY(result.rrn.isEmpty());
    QVERIFY(log.contains(QtDebugMsg, "Sber refund error code: 4110"));
}

void TestSberPaycard::cancelTakesBackTheLastPayment()
{
    IngenicoSberPaycard card(true, {});
    SberServerSimulator *server = start(card);
    QVERIFY(server);
    // Gives the server an operation to take back.
    const PayResult paid = payNow(card, 77);
    QCOMPARE(paid.status, int(AbstractPaycard::Success));
    server->clearCalls();
    // The server's own asking for the last operation may fail: only the
    // cancel's answer counts.
    server->failNext(6003, 4451);
    const PayResult result = card.cancel(987654);
    // The number passed to cancel() appears in no command: the driver has the server take back its
    // last operation, whichever number the caller gives.
    QCOMPARE(commands(server->calls()), (QStringList{"NFun 6003", "NFun 6004"}));
    QVERIFY(!server->calls().contains("Clear"));
    QCOMPARE(result.status, int(AbstractPaycard::Success));
    // cancel() is given no sum, so this one comes from the server: 77 roubles are 7700 kopecks.
    QCOMPARE(result.amount, 7700);
    QCOMPARE(result.rrn, paid.rrn);
    QVERIFY(result.transactionId != QLatin1String("987654"));
    QVERIFY(result.lines.contains("ОТМЕНА"));
}

void TestSberPaycard::cancelWithNothingToCancel()
{
    IngenicoSberPaycard card(true, {});
    SberServerSimulator *server = start(card);
    QVERIFY(server);
    // This payment and its cancel leave a reference, an id and a sum in the server, which the
    // second cancel could wrongly pick up.
    QCOMPARE(payNow(card, 5).status, int(AbstractPaycard::Success));
    QCOMPARE(card.cancel(1).status, int(AbstractPaycard::Success));
    server->clearCalls();
    // The first cancel's answers are still in the server: a refused second
    // one must not pass them off as its own.
    LogCapture log;
    const PayResult result = card.cancel(1);
    QCOMPARE(result.status, int(AbstractPaycard::Failed));
    QVERIFY(result.transactionId.isEmpty());
    QVERIFY(result.rrn.isEmpty());
    QCOMPARE(result.amount, 0);
    QVERIFY(log.contains(QtDebugMsg, "Sber cancel error code: 4451"));
    // As a cancel does not clear the parameters, the old answers are still readable. Only the
    // function's result code tells the driver not to use them.
    QVERIFY(!server->calls().contains("Clear"));
}

void TestSberPaycard::reconciliation()
{
    IngenicoSberPaycard card(true, {});
    SberServerSimulator *server = start(card);
    QVERIFY(server);
    // The two payments add up to 100 + 23.5 = 123.50 roubles, the count and sum the report must
    // show.
    QCOMPARE(payNow(card, 100).status, int(AbstractPaycard::Success));
    QCOMPARE(payNow(card, 23.5).status, int(AbstractPaycard::Success));
    server->clearCalls();
    const PayResult result = card.reconciliationReport();
    QCOMPARE(result.status, int(AbstractPaycard::Success));
    QVERIFY(result.lines.contains("Оплата: 2 на сумму 123.50 руб."));
    QVERIFY(result.lines.contains("ИТОГИ СОВПАЛИ"));
    const QStringList calls = commands(server->calls());
    // Only the start and the end of the sequence are fixed; the driver may do more in between.
    QCOMPARE(calls.mid(0, 2), (QStringList{"Clear", "NFun 6000"}));
    QCOMPARE(calls.last(), QStringLiteral("Clear"));
    // Nothing of the report is left for the next operation to read.
    QVERIFY(server->gParamString("Cheque").isEmpty());
}

void TestSberPaycard::reconciliationFails()
{
    IngenicoSberPaycard card(true, {});
    SberServerSimulator *server = start(card);
    QVERIFY(server);
    // Makes function 6000 fail with code 4, the number expected in the warning below.
    server->failNext(6000, 4);
    // A slip is there to be read, so the empty lines below show that the driver leaves it out. A
    // declined payment differs: its slip is passed on.
    server->setNextCheque("СВЕРКА НЕ ВЫПОЛНЕНА");
    LogCapture log;
    const PayResult result = card.reconciliationReport();
    QCOMPARE(result.status, int(AbstractPaycard::Failed));
    QVERIFY(result.lines.isEmpty());
    QVERIFY(log.contains(QtWarningMsg, "Ошибка сверки итогов: 4"));
    // The closing Clear runs after a failure too, so the unused slip does not reach the next
    // operation.
    QCOMPARE(commands(server->calls()), (QStringList{"Clear", "NFun 6000", "Clear"}));
}

void TestSberPaycard::comFailureIsNeverSuccess_data()
{
    QTest::addColumn<int>("operation");
    addOperationRows();
}

void TestSberPaycard::comFailureIsNeverSuccess()
{
    QFETCH(int, operation);
    IngenicoSberPaycard card(true, {{"com_error", true}});
    QVERIFY(!card.init());
    // The server object exists although init() failed. The operations therefore reach the failing
    // COM calls and give Failed, not LibraryNotLoaded.
    QVERIFY(card.server());
    const PayResult result = run(card, Operation(operation));
    QCOMPARE(result.status, int(AbstractPaycard::Failed));
    QVERIFY(result.transactionId.isEmpty());
    // A sum here would look like money moved, although the server confirmed nothing.
    QCOMPARE(result.amount, 0);
}

void TestSberPaycard::withoutServer_data()
{
    QTest::addColumn<int>("operation");
    addOperationRows();
}

void TestSberPaycard::withoutServer()
{
    QFETCH(int, operation);
    LogCapture log;
    // Never initialised.
    IngenicoSberPaycard never(true, {});
    // The simulator was asked for, but it is init() that creates the server, so each operation
    // must notice that there is none.
    QCOMPARE(run(never, Operation(operation)).status, int(AbstractPaycard::LibraryNotLoaded));
    QVERIFY(log.contains(QtWarningMsg, "сервер терминала не создан"));
#ifndef Q_OS_WIN
    // The real server, asked for where there is none.
    IngenicoSberPaycard real(false, {});
    QVERIFY(!real.init());
    QVERIFY(log.contains(QtWarningMsg, "Драйвер терминала Сбербанка работает только в Windows"));
    // A failed creation leaves a null pointer, the same state as before init(), and the operations
    // answer in the same way.
    QVERIFY(!real.server());
    QCOMPARE(run(real, Operation(operation)).status, int(AbstractPaycard::LibraryNotLoaded));
#endif
}

QB_REGISTER_TEST(TestSberPaycard)
#include "tst_sberpaycard.moc"
