// Alcohol sales through the UTM: the documents sent and what they say, the
// slip before the receipt, every refusal stopping the sale before the
// register prints, a UTM that hangs bounded, and a repeated keyed sale that
// does not register its bottles twice.
#include "crm/emulator/testcrm.h"
#include "egais/egaiscrmhandler.h"
#include "fakeutm.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "rawclient.h"
#include "registerworker.h"
#include "settings/settings.h"
#include "store/generatereferencesid.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QtTest>
#include <atomic>

namespace {
// The emulator writing down what it printed, in order; its slip can be made
// to fail with a detail code.
class RecordingCRM : public TestCRM
{
public:
    // An empty callback takes the place of the emulator's pause, so a test does not wait on it.
    RecordingCRM()
    {
        setPause([](int) {});
    }
    // The call is written down before its outcome is decided, so a slip that fails still counts as
    // an attempt. A negative slipFailure passes the call on to the emulator. Zero or more makes it
    // fail, with that number in *qrError and the general error 500 in the result. Zero is
    // therefore a failure too, one whose detail code says nothing.
    CrmResult egaisSlip(const QStringList &lines, const QString &url, const QString &sign, int *qrError) override
    {
        {
            // The lock covers just the two lists and ends with the inner block, so the emulator's
            // own code runs without it.
            QMutexLocker lock(&m_mutex);
            m_events.append(QStringLiteral("slip ") + url + QLatin1Char(' ') + sign);
            m_slipLines = lines;
        }
        // Read once, so the value that decides on failure is the value reported, even if a test
        // resets slipFailure in between.
        const int failure = slipFailure.load();
        if (failure < 0)
            return TestCRM::egaisSlip(lines, url, sign, qrError);
        *qrError = failure;
        CrmResult result;
        result.error = 500;
        result.message = QStringLiteral("QR-код не напечатан");
        return result;
    }
    // Recorded before the emulator judges the receipt: a receipt it refuses still adds a "sale"
    // event. The repeated-sale test counts on this when payment type 9 gives two events and no
    // success.
    CrmResult sale(Receipt &receipt) override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_events.append(QStringLiteral("sale"));
        }
        return TestCRM::sale(receipt);
    }
    QStringList events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    QStringList slipLines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_slipLines;
    }
    // Works on the copy that events() takes under the lock, so the mutex is not held while
    // counting. The match is by prefix, because a slip event also carries its URL and sign while a
    // sale event is the bare word.
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &e : events())
            n += e.startsWith(prefix) ? 1 : 0;
        return n;
    }

    // -1 lets the slip through, 0 and above is the detail code of a failure. It is atomic because
    // tests set it while the register runs on its worker.
    std::atomic<int> slipFailure = -1;

private:
    mutable QMutex m_mutex;
    QStringList m_events;
    QStringList m_slipLines;
};

// One position holding a stamp per bottle. Quantity is in thousandths, so two stamps give 2000,
// and the price is in hundredths: 99000 is expected in the document as 990.00.
QJsonObject bottle(const QStringList &stamps)
{
    return {{"description", "Водка"}, {"quantity", 1000 * stamps.size()}, {"unit_price", 99000}, {"vat", 20},
            {"good_id", 1}, {"is_alcohol", 1}, {"ean", "4601234567890"}, {"qrcodes", QJsonArray::fromStringList(stamps)}};
}

// Marked by is_beer and carrying no stamps, so it belongs in the second kind of document. The ean
// is a JSON number here, unlike the string in bottle(), and has to come out as plain digits,
// 4607000000017, with no exponent or fraction.
QJsonObject beer()
{
    return {{"description", "Пиво светлое"}, {"quantity", 1500}, {"unit_price", 990}, {"vat", 20},
            {"good_id", 1}, {"is_beer", true}, {"ean", 4607000000017.0}, {"volume", 0.5},
            {"alc", 4.7}, {"egais_vcode", "261"}};
}

// With the default argument the is_alcohol key is left out altogether. Any other value goes in
// unchanged, so a test can send the string "1" or the number 0 and see that neither makes bread
// alcohol.
QJsonObject bread(const QJsonValue &isAlcohol = QJsonValue::Undefined)
{
    QJsonObject item{{"description", "Хлеб"}, {"quantity", 1000}, {"unit_price", 1000}, {"vat", 20}, {"good_id", 1}};
    if (!isAlcohol.isUndefined())
        item.insert("is_alcohol", isAlcohol);
    return item;
}

// The cheque's time comes from cr_date, written as day, month, two-digit year, hour and minute:
// "2512231530" is expected as 2023-12-25T15:30:00. The separate doc_date is what the slip shows.
// Payment type 1 is accepted by the emulator, while 9 serves as a type it refuses.
QByteArray saleBody(const QJsonArray &items, int paymentType = 1)
{
    const QJsonObject body{
        {"payment", 1000000}, {"type", paymentType}, {"additional", QJsonObject{}}, {"messages", QJsonArray{}},
        {"ccm_num", 7}, {"shift", 12},
        {"check", QJsonObject{{"doc_num", 45}, {"doc_date", "25.12.2023"},
                              {"legal", QJsonObject{{"inn", "7701234567"}, {"kpp", "770101001"}}},
                              {"egais", QJsonObject{{"cr_date", "2512231530"}}}}},
        {"items", items}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Builds the request by hand. Without a key the Idempotency-Key header is absent rather than
// empty. Content-Length is taken from the encoded bytes, which matters because the Russian names
// take more bytes than characters in UTF-8.
QByteArray post(const QByteArray &path, const QByteArray &body, const QByteArray &key = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\n"
           + (key.isEmpty() ? QByteArray() : "Idempotency-Key: " + key + "\r\n")
           + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A document read back: every leaf element's text and every element's
// attributes by qualified name, the namespace of the cheque's elements.
struct ReadDocument
{
    // A multimap, since a cheque with several bottles repeats ck:Barcode, ck:EAN and ck:Price. A
    // plain map would keep just the last bottle.
    QMultiMap<QString, QString> texts;
    QList<QXmlStreamAttributes> nopdf;
    QString chequeNamespace;
    QString error;
};

// Walks the document once and picks elements by their prefixed names, so a changed prefix shows up
// as a missing value. Malformed XML also ends the loop, because atEnd() turns true on an error;
// callers must check the error field before they trust the rest.
ReadDocument readDocument(const QByteArray &xml)
{
    ReadDocument out;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = reader.qualifiedName().toString();
        if (name == QLatin1String("nopdf"))
            out.nopdf.append(reader.attributes());
        if (name == QLatin1String("ck:Header"))
            out.chequeNamespace = reader.namespaceUri().toString();
        // readElementText() raises an error when it meets a child element, so the containers
        // Header, Content and Bottle are left out and their children are reached by the loop. A
        // new ck: element with children has to be added to this list, or reading stops there.
        if (name.startsWith(QLatin1String("ck:")) && name != QLatin1String("ck:Header") && name != QLatin1String("ck:Content")
            && name != QLatin1String("ck:Bottle"))
            out.texts.insert(name, reader.readElementText());
        else if (name == QLatin1String("ns:FSRAR_ID"))
            out.texts.insert(name, reader.readElementText());
    }
    out.error = reader.hasError() ? reader.errorString() : QString();
    return out;
}
} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so a row starts
// with a new UTM, register and database set. That is why the expected URLs and signs can count
// from 1.
class TestEgaisSale : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void alcoholSalePrintsSlipBeforeReceipt();
    void bottlesAndBeerMakeTwoDocuments();
    void refusalPrintsNothing_data();
    void refusalPrintsNothing();
    void ignoredSlipErrorStillPrintsReceipt_data();
    void ignoredSlipErrorStillPrintsReceipt();
    void egaisSalePrintsNothingFiscal();
    void keyOfAnotherSaleIsRefused();
    void receiptWithoutEgaisGoesToRegister_data();
    void receiptWithoutEgaisGoesToRegister();
    void hungUtmIsBounded();
    void repeatedSaleDoesNotRegisterTwice_data();
    void repeatedSaleDoesNotRegisterTwice();

private:
    RawReply ask(const QByteArray &raw) { return parseReply(rawExchange(m_server->serverPort(), raw, 20000)); }
    // Counts documents, not bottles: a cheque with two stamps adds one, a beer document adds
    // nothing.
    int bottleDocuments() const
    {
        int n = 0;
        for (const QByteArray &doc : m_utm->documents())
            n += doc.contains("ck:Bottle") ? 1 : 0;
        return n;
    }

    Settings *m_settings = nullptr;
    TestDatabases *m_dbs = nullptr;
    HttpServer *m_server = nullptr;
    RecordingCRM *m_crm = nullptr;
    FakeUtm *m_utm = nullptr;
    EgaisCrmHandler *m_handler = nullptr;
};

// The order matters. Old settings are cleared before Settings is created, the UTM is started
// before its address is handed out, and the worker exists before the handler that is built on it.
// The FSRAR ID set here is the one the documents must carry.
void TestEgaisSale::init()
{
    testEnv().clearSettings();
    m_settings = new Settings;
    m_settings->egais()->setFsrarId(QStringLiteral("030000123456"));
    m_dbs = new TestDatabases;
    m_utm = new FakeUtm;
    QVERIFY(m_utm->start());
    m_server = new HttpServer;
    m_crm = new RecordingCRM;
    DeviceWorker *worker = startOnWorker(m_crm, m_server);
    m_handler = new EgaisCrmHandler(m_crm, worker, DeviceDatabases::share(m_dbs->set), m_server);
    m_handler->setUtmAddress(m_utm->address());
    m_server->addHandler(m_handler);
    // Port 0 lets the system choose a free port, which ask() then reads back from the server.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestEgaisSale::cleanup()
{
    // The server goes first, because the handler added to it works with the UTM, databases and
    // settings deleted after it.
    delete m_server;
    delete m_utm;
    delete m_dbs;
    delete m_settings;
}

void TestEgaisSale::alcoholSalePrintsSlipBeforeReceipt()
{
    QCOMPARE(m_handler->utmChequeUrl(), QUrl(m_utm->address() + "/xml"));
    // The spy is connected before the request goes out, otherwise the signal could be missed.
    QSignalSpy answered(m_handler, &EgaisCrmHandler::utmConnectionSuccess);
    const RawReply reply = ask(post("/api/printer/sale", saleBody({bottle({"stamp-1"}), bread()})));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value("message").toString(), QStringLiteral("Продажа проведена успешно"));
    // The UTM's answer is handed to the client word for word, one array entry per document.
    QCOMPARE(reply.json().value("egais_responses").toArray(),
             QJsonArray{QString::fromUtf8(FakeUtm::acceptedBody(1))});
    // Comparing the whole list fixes both the order and the number of prints: one slip with the
    // URL and sign from the UTM's answer, then one receipt.
    QCOMPARE(m_crm->events(), (QStringList{"slip " + FakeUtm::urlOf(1) + ' ' + FakeUtm::signOf(1), "sale"}));
    QCOMPARE(m_crm->slipLines(), (QStringList{"ИНН:7701234567 КПП: 770101001", "КАССА: 7 СМЕНА: 12",
                                             "ЧЕК: 45 ДАТА: 25.12.2023"}));
    // value(0) gives an empty request if the UTM received none, so the comparisons below fail
    // instead of reading past the end.
    const FakeBackend::Request request = m_utm->requests().value(0);
    QCOMPARE(request.query, QStringLiteral("type=ChequeV3"));
    QCOMPARE(request.header("Content-Type"), QByteArray("multipart/form-data; boundary=------------------------9b4cade204ba50fa"));
    QVERIFY(request.body.contains("name=\"xml_file\"; filename=\"egais.xml\""));
    // The signal may arrive after the HTTP reply, hence the wait.
    QTRY_COMPARE(answered.count(), 1);
}

void TestEgaisSale::bottlesAndBeerMakeTwoDocuments()
{
    // Takes a number from the sequence the cheque uses, so it has to run before the sale. If it
    // returns 7, the sale's document must bear number 8.
    const int number = GenerateReferencesId::getId(&m_dbs->sys()) + 1;
    // The bread carries is_alcohol as the string "1". It must not count as alcohol, so two
    // documents and two barcodes are expected, not more.
    const RawReply reply = ask(post("/api/printer/sale", saleBody({bottle({"stamp-A", "stamp-B"}), beer(), bread("1")})));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value("egais_responses").toArray().size(), 2);
    QCOMPARE(m_utm->documents().size(), 2);
    // Two documents are registered, yet one slip is printed for the sale.
    QCOMPARE(m_crm->count("slip"), 1);

    const ReadDocument alcohol = readDocument(m_utm->documents().at(0));
    QVERIFY2(alcohol.error.isEmpty(), qPrintable(alcohol.error));
    QCOMPARE(alcohol.chequeNamespace, QStringLiteral("http://fsrar.ru/WEGAIS/ChequeV3"));
    QCOMPARE(alcohol.texts.value("ns:FSRAR_ID"), QStringLiteral("030000123456"));
    QCOMPARE(alcohol.texts.value("ck:Date"), QStringLiteral("2023-12-25T15:30:00"));
    QCOMPARE(alcohol.texts.value("ck:Kassa"), QStringLiteral("7"));
    QCOMPARE(alcohol.texts.value("ck:Shift"), QStringLiteral("12"));
    QCOMPARE(alcohol.texts.value("ck:Number"), QString::number(number));
    QCOMPARE(alcohol.texts.value("ck:Type"), QStringLiteral("Продажа"));
    // QMultiMap gives the values newest first.
    QCOMPARE(alcohol.texts.values("ck:Barcode"), (QStringList{"stamp-B", "stamp-A"}));
    // The position's EAN and price are repeated for each stamp, with the price per bottle and not
    // the 1980.00 of both.
    QCOMPARE(alcohol.texts.values("ck:EAN"), (QStringList{"4601234567890", "4601234567890"}));
    QCOMPARE(alcohol.texts.values("ck:Price"), (QStringList{"990.00", "990.00"}));
    QVERIFY(alcohol.nopdf.isEmpty());

    const ReadDocument beerDocument = readDocument(m_utm->documents().at(1));
    QVERIFY2(beerDocument.error.isEmpty(), qPrintable(beerDocument.error));
    QVERIFY(!beerDocument.texts.contains("ck:Barcode"));
    QCOMPARE(beerDocument.nopdf.size(), 1);
    const QXmlStreamAttributes attributes = beerDocument.nopdf.first();
    QStringList names;
    for (const QXmlStreamAttribute &a : attributes)
        names.append(a.name().toString() + '=' + a.value().toString());
    // The order of attributes is checked along with the values. The price 990 becomes 9.90, the
    // quantity 1500 becomes count 1, and the numeric ean keeps its 13 digits.
    QCOMPARE(names, (QStringList{"price=9.90", "ean=4607000000017", "volume=0.5", "bname=Пиво светлое", "alc=4.7",
                                 "count=1", "code=261"}));
}

// The expected error tells the stages apart: 100 for a request that cannot be read, 146 when no
// complete answer came, 147 for a refusal, 148 for an answer lacking what the slip needs, 145 for
// a failed slip without a detail code. The documents column counts what reached the UTM, and
// utmBodyReturned says whether the client gets the UTM's text back.
void TestEgaisSale::refusalPrintsNothing_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("slipFailure");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("documents");
    QTest::addColumn<int>("slips");
    QTest::addColumn<bool>("utmBodyReturned");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("log");

    using A = FakeUtm::Answer;
    const QByteArray alcohol = saleBody({bottle({"stamp-1"})});
    QTest::newRow("UTM refuses the document") << int(A::Refuse) << -1 << alcohol << 147 << 1 << 0 << false << int(QtWarningMsg) << QStringLiteral("Ошибка отправки запроса в УТМ");
    QTest::newRow("UTM answer is not XML") << int(A::Malformed) << -1 << alcohol << 148 << 1 << 0 << true << int(QtWarningMsg) << QStringLiteral("Ошибка при чтении XML ЕГАИС");
    QTest::newRow("UTM answer without sign") << int(A::NoSign) << -1 << alcohol << 148 << 1 << 0 << true << int(QtWarningMsg) << QStringLiteral("Не найдена цифровая подпись ЕГАИС");
    QTest::newRow("UTM answer without url") << int(A::NoUrl) << -1 << alcohol << 148 << 1 << 0 << true << int(QtWarningMsg) << QStringLiteral("Не найден URL кода ЕГАИС");
    // Qt's network layer sends a request once more when the connection
    // closed before any byte of an answer: the UTM sees the document twice.
    QTest::newRow("UTM drops the connection") << int(A::Drop) << -1 << alcohol << 146 << 2 << 0 << false << int(QtWarningMsg) << QStringLiteral("Ошибка отправки запроса в УТМ");
    // An oversized answer is treated like a missing one: error 146, with none of its text passed
    // on to the client.
    QTest::newRow("UTM answer of megabytes") << int(A::Flood) << -1 << alcohol << 146 << 1 << 0 << false
                                             << int(QtWarningMsg) << QStringLiteral("Ошибка отправки запроса в УТМ");
    QTest::newRow("UTM answer breaks off") << int(A::CutOff) << -1 << alcohol << 146 << 1 << 0 << false << int(QtWarningMsg) << QStringLiteral("Ошибка отправки запроса в УТМ");
    // Here the UTM has already accepted the bottles, so its answer goes back to the client even
    // though the sale stops at the slip.
    QTest::newRow("slip fails without a code") << int(A::Accept) << 0 << alcohol << 145 << 1 << 1 << true << int(QtCriticalMsg) << QStringLiteral("Ошибка отправки запроса в ЕГАИС (алкоголь)");
    // A detail code other than 0 takes the place of 145 in the reply. The same 150 is let through
    // once setIgnoreSlipError(true) is set.
    QTest::newRow("slip fails with 150, not excused") << int(A::Accept) << 150 << alcohol << 150 << 1 << 1 << true << int(QtCriticalMsg) << QStringLiteral("Ошибка отправки запроса в ЕГАИС (алкоголь)");
    const QString badRequest = QStringLiteral("Некорректный формат запроса продажи к ККМ");
    QTest::newRow("items not an array") << int(A::Accept) << -1 << QByteArray(R"({"items":{"a":1}})") << 100 << 0
                                        << 0 << false << int(QtCriticalMsg) << badRequest;
    QTest::newRow("not JSON") << int(A::Accept) << -1 << QByteArray("<sale/>") << 100 << 0 << 0 << false
                              << int(QtCriticalMsg) << badRequest;
    QJsonObject noPrice = bottle({"stamp-1"});
    noPrice.remove("unit_price");
    // The faulty position comes second, after a valid one. Zero documents shows that the positions
    // are checked before anything is sent, so a sale is not registered in part.
    QTest::newRow("position without unit_price")
        << int(A::Accept) << -1 << saleBody({bottle({"stamp-0"}), noPrice}) << 100 << 0 << 0 << false << int(QtCriticalMsg)
        << QStringLiteral("Некорректный формат позиции продажи");
}

void TestEgaisSale::refusalPrintsNothing()
{
    QFETCH(int, answer);
    QFETCH(int, slipFailure);
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(int, documents);
    QFETCH(int, slips);
    QFETCH(bool, utmBodyReturned);
    QFETCH(int, level);
    QFETCH(QString, log);
    LogCapture logs;
    m_utm->script({FakeUtm::Answer(answer)});
    m_crm->slipFailure = slipFailure;
    QSignalSpy unanswered(m_handler, &EgaisCrmHandler::utmConnectionError);

    const RawReply reply = ask(post("/api/printer/sale", body));
    // The HTTP status is 500 for each of these refusals; the cause is told by the error field
    // alone.
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.json().value("error").toInt(), error);
    QCOMPARE(m_crm->count("sale"), 0);
    QCOMPARE(m_crm->count("slip"), slips);
    QCOMPARE(m_utm->documents().size(), documents);
    const QJsonArray responses = reply.json().value("egais_responses").toArray();
    // One alcohol document per sale, however often it went over the wire.
    QCOMPARE(responses.size(), documents > 0 ? 1 : 0);
    if (documents > 0)
        QCOMPARE(responses.at(0).toString().isEmpty(), !utmBodyReturned);
    QVERIFY2(logs.contains(QtMsgType(level), log), qPrintable(log));
    // Only a UTM that gave no usable reply raises the connection signal. A refusal or an
    // unreadable answer still proves that the UTM is there.
    if (error == 146)
        QTRY_COMPARE(unanswered.count(), 1);
    else
        QCOMPARE(unanswered.count(), 0);
}

void TestEgaisSale::ignoredSlipErrorStillPrintsReceipt_data()
{
    QTest::addColumn<int>("detail");
    QTest::newRow("QR code not printable (150)") << 150;
    QTest::newRow("QR code not printable (111)") << 111;
}

// With the excuse switched on, the slip is still tried, and after its failure the receipt is
// printed. The UTM's answer stays in the reply, so the client can still learn the URL and sign.
void TestEgaisSale::ignoredSlipErrorStillPrintsReceipt()
{
    QFETCH(int, detail);
    m_handler->setIgnoreSlipError(true);
    m_crm->slipFailure = detail;
    const RawReply reply = ask(post("/api/printer/sale", saleBody({bottle({"stamp-1"})})));
    QCOMPARE(reply.status, 200);
    QCOMPARE(m_crm->count("slip"), 1);
    QCOMPARE(m_crm->count("sale"), 1);
    QCOMPARE(reply.json().value("egais_responses").toArray().size(), 1);
}

// This path registers the bottles and the beer with the UTM but leaves the register alone: the
// event list must be empty, without even a slip.
void TestEgaisSale::egaisSalePrintsNothingFiscal()
{
    LogCapture logs;
    const RawReply reply = ask(post("/api/egais/sale", saleBody({bottle({"stamp-1"}), beer()})));
    QCOMPARE(reply.status, 200);
    // The default of -1 keeps a missing error field from passing as success.
    QCOMPARE(reply.json().value("error").toInt(-1), 0);
    QVERIFY(reply.json().value("is_offline").isBool());
    QCOMPARE(reply.json().value("egais_responses").toArray().size(), 2);
    QCOMPARE(m_utm->documents().size(), 2);
    QCOMPARE(m_crm->events(), QStringList());
    QVERIFY(logs.contains(QtDebugMsg, QStringLiteral("HTTP-запрос должен быть передан обработчику ККМ (для ЕГАИС)")));
    QVERIFY(logs.contains(QtDebugMsg, QStringLiteral("Обработка запроса ККМ через ЕГАИС")));
    QVERIFY(logs.contains(QtDebugMsg, QStringLiteral("Отправка запроса с пивом в ЕГАИС")));
}

void TestEgaisSale::keyOfAnotherSaleIsRefused()
{
    // The first sale's bottles are registered, its beer refused.
    m_utm->script({FakeUtm::Answer::Accept, FakeUtm::Answer::Refuse, FakeUtm::Answer::Accept});
    // Leaves the key tied to a half-finished sale: the bottles are accepted, the beer is refused,
    // and two documents have been sent.
    QCOMPARE(ask(post("/api/printer/sale", saleBody({bottle({"stamp-1"}), beer()}), "reused")).status, 500);
    const RawReply other = ask(post("/api/printer/sale", saleBody({bottle({"stamp-9"})}), "reused"));
    // The same key with other contents is a conflict. Were it treated as a repeat, stamp-9 could
    // be answered with the registration of stamp-1. The document count staying at 2 shows the
    // refusal comes before the UTM is asked.
    QCOMPARE(other.status, 409);
    QCOMPARE(m_utm->documents().size(), 2);
    QCOMPARE(m_crm->count("sale"), 0);
}

// Only the number 1, as bottle() sends it, marks alcohol; the rows try a missing flag, a string
// and a zero. In the last row nothing is left for EGAIS to handle, so the request falls through to
// the register, which answers 400 to a path it does not know.
void TestEgaisSale::receiptWithoutEgaisGoesToRegister_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QJsonValue>("isAlcohol");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("sales");
    QTest::newRow("no flags") << QByteArray("/api/printer/sale") << QJsonValue(QJsonValue::Undefined) << 200 << 1;
    QTest::newRow("is_alcohol as a string") << QByteArray("/api/printer/sale") << QJsonValue("1") << 200 << 1;
    QTest::newRow("is_alcohol 0") << QByteArray("/api/printer/sale") << QJsonValue(0) << 200 << 1;
    QTest::newRow("EGAIS path, unknown to the register") << QByteArray("/api/egais/sale")
                                                         << QJsonValue(QJsonValue::Undefined) << 400 << 0;
}

void TestEgaisSale::receiptWithoutEgaisGoesToRegister()
{
    QFETCH(QByteArray, path);
    QFETCH(QJsonValue, isAlcohol);
    QFETCH(int, status);
    QFETCH(int, sales);
    const RawReply reply = ask(post(path, saleBody({bread(isAlcohol)})));
    QCOMPARE(reply.status, status);
    QCOMPARE(m_crm->count("sale"), sales);
    // The field must be absent, not an empty array, because such a receipt is answered by the
    // register itself.
    QVERIFY(!reply.json().contains("egais_responses"));
    QCOMPARE(m_utm->documents().size(), 0);
}

void TestEgaisSale::hungUtmIsBounded()
{
    // The limit changes after init() has built the handler, so it has to be looked up at the time
    // of the sale.
    m_settings->egais()->setUtmTimeout(300);
    m_utm->script({FakeUtm::Answer::Silence});
    QSignalSpy unanswered(m_handler, &EgaisCrmHandler::utmConnectionError);
    const RawReply reply = ask(post("/api/printer/sale", saleBody({bottle({"stamp-1"})})));
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.json().value("error").toInt(), 146);
    QCOMPARE(m_crm->events(), QStringList());
    QTRY_COMPARE(unanswered.count(), 1);
    // The register is free again: the next command is served.
    QCOMPARE(ask(post("/api/printer/x-report", "{}")).status, 200);
}

// The bottles column is the total of bottle documents over both attempts. With a key the repeat
// sends just what is still unregistered, so in "beer refused" the third answer goes to the beer.
// Without a key that third answer goes to the bottles again, which makes two.
void TestEgaisSale::repeatedSaleDoesNotRegisterTwice_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QList<int>>("firstAnswers");
    QTest::addColumn<int>("firstSlipFailure");
    QTest::addColumn<int>("paymentType");
    QTest::addColumn<int>("secondStatus");
    QTest::addColumn<int>("bottles");

    using A = FakeUtm::Answer;
    const QList<int> beerRefused{int(A::Accept), int(A::Refuse), int(A::Accept)};
    const QList<int> accepted{int(A::Accept)};
    QTest::newRow("beer refused") << QByteArray("sale-1") << beerRefused << -1 << 1 << 200 << 1;
    QTest::newRow("slip not printed") << QByteArray("sale-2") << accepted << 0 << 1 << 200 << 1;
    // The emulator refuses this payment type: the receipt fails both times.
    QTest::newRow("register refuses the receipt") << QByteArray("sale-3") << accepted << -1 << 9 << 500 << 1;
    QTest::newRow("without a key every attempt registers") << QByteArray() << beerRefused << -1 << 1 << 200 << 2;
}

// Sends the same bytes twice, so key and contents match exactly. The first attempt must fail in
// each row, at the UTM, the slip or the register; the second shows what was remembered.
void TestEgaisSale::repeatedSaleDoesNotRegisterTwice()
{
    QFETCH(QByteArray, key);
    QFETCH(QList<int>, firstAnswers);
    QFETCH(int, firstSlipFailure);
    QFETCH(int, paymentType);
    QFETCH(int, secondStatus);
    QFETCH(int, bottles);
    QList<FakeUtm::Answer> script;
    for (const int a : firstAnswers)
        script.append(FakeUtm::Answer(a));
    m_utm->script(script);
    m_crm->slipFailure = firstSlipFailure;
    const QByteArray raw = post("/api/printer/sale", saleBody({bottle({"stamp-1", "stamp-2"}), beer()}, paymentType), key);

    QCOMPARE(ask(raw).status, 500);
    // The slip works from here on, so a repeat can get past the point where the first attempt
    // stopped.
    m_crm->slipFailure = -1;
    const RawReply second = ask(raw);
    QCOMPARE(second.status, secondStatus);
    QCOMPARE(bottleDocuments(), bottles);
    // Payment type 9 reaches the register on both attempts and is refused both times. In the other
    // rows the first attempt stops before the receipt.
    QCOMPARE(m_crm->count("sale"), paymentType == 1 ? 1 : 2);
    // A successful repeat ends with a slip and then a receipt, so the slip is the last event but
    // one. Without a key the bottles are registered anew and the slip has to show another URL.
    if (secondStatus == 200) {
        // The repeat's slip carries the first registration's URL.
        QCOMPARE(m_crm->events().value(m_crm->events().size() - 2).startsWith("slip " + FakeUtm::urlOf(1)), !key.isEmpty());
        // Both answers are returned even when the bottles were not sent again: the one kept from
        // the first attempt fills its place.
        QCOMPARE(second.json().value("egais_responses").toArray().size(), 2);
    }
}

QB_REGISTER_TEST(TestEgaisSale)
#include "tst_egaissale.moc"
