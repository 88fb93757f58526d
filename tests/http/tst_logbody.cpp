// What the log may show of a body: secrets by their length, the rest as it
// came, a body that is not JSON only by its size.
#include "http/logbody.h"
#include "testmain.h"

#include <QtTest>

// QtTest calls secretsByLength() once for each row that secretsByLength_data() adds, so a new case
// needs only a row with the input and the expected log text.
class TestLogBody : public QObject
{
    Q_OBJECT
private slots:
    void secretsByLength_data();
    void secretsByLength();
};

void TestLogBody::secretsByLength_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown");
    QTest::newRow("password") << QByteArray(R"({"operator_password":"1234","sum":5})")
                              << QStringLiteral(R"({"operator_password":4,"sum":5})");
    QTest::newRow("nested token, any case") << QByteArray(R"({"a":{"Access_TOKEN":"abcdef"}})")
                                            << QStringLiteral(R"({"a":{"Access_TOKEN":6}})");
    QTest::newRow("session in an array") << QByteArray(R"([{"session":"xyz"},{"name":"Хлеб"}])")
                                         << QStringLiteral(R"([{"session":3},{"name":"Хлеб"}])");
    // The length of a bare number is that of its written form: 12345 has five digits, hence 5.
    QTest::newRow("a secret that is not text") << QByteArray(R"({"password":12345})")
                                               << QStringLiteral(R"({"password":5})");
    // The size counts the whole body: 8 for the name, 1 for the equals sign and 4 for the digits
    // make 13.
    QTest::newRow("not JSON") << QByteArray("password=1234") << QStringLiteral("<13 bytes, not JSON>");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestLogBody::secretsByLength()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);
    QCOMPARE(bodyForLog(body), shown);
    // The limit cuts the finished text without closing it: the first 10 of its 21 characters end
    // just after the 0. This check does not depend on the row.
    const QString cut = bodyForLog("{\"long\":\"0123456789\"}", 10);
    QCOMPARE(cut, QStringLiteral("{\"long\":\"0"));
}

QB_REGISTER_TEST(TestLogBody)
#include "tst_logbody.moc"
