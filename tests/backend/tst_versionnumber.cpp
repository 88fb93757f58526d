// Ordering of version texts: the one table every version decision rests on.
#include "testmain.h"
#include "backend/versionnumber.h"

#include <QtTest>

// Checks the sign of the order VersionNumber gives to pairs of texts. Qt Test calls compare_data()
// first to fill the table, then compare() for each row, which fetches the columns by the names set
// there.
class TestVersionNumber : public QObject
{
    Q_OBJECT
private slots:
    void compare_data();
    void compare();
};

void TestVersionNumber::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order"); // sign of a compared with b

    QTest::newRow("numbers, not text") << "1.10" << "1.9" << 1;
    QTest::newRow("leading zero makes it greater") << "1.01" << "1.1" << 1;
    QTest::newRow("fewer tokens is less") << "1.0" << "1.0.0" << -1;
    QTest::newRow("fewer pieces is less") << "1.0" << "1.0-rc1" << -1;
    QTest::newRow("release candidates") << "1.0-rc1" << "1.0-rc2" << -1;
    QTest::newRow("letter after full stop") << "1.0a" << "1.0.1" << 1;
    QTest::newRow("epoch wins") << "2.0" << "1:1.0" << -1;
    QTest::newRow("equal texts") << "4.25.3" << "4.25.3" << 0;
    // The texts differ but must compare equal, so != cannot be a plain text comparison.
    QTest::newRow("explicit epoch zero") << "0:4.25.3" << "4.25.3" << 0;
    QTest::newRow("case-sensitive text") << "1.0-RC" << "1.0-rc" << -1;
    // The right number is 2^64 - 1, the largest unsigned 64-bit value. The left one would wrap to
    // 7766279631452241919 and look smaller, or look equal if clamped.
    QTest::newRow("beyond 64 bits") << "1.99999999999999999999" << "1.18446744073709551615" << 1;
    QTest::newRow("empty piece") << "1.0-" << "1.0" << 1;
    QTest::newRow("empty text") << "" << "0" << -1;
    QTest::newRow("running against stored") << "4.25.3" << "4.25.10" << -1;
}

void TestVersionNumber::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);

    const VersionNumber va(a);
    const VersionNumber vb(b);
    // Comparing booleans pins both directions: order 0 requires > and < to be false.
    QCOMPARE(va > vb, order > 0);
    QCOMPARE(va < vb, order < 0);
    QCOMPARE(va != vb, order != 0);
    // And the same seen from the other side.
    QCOMPARE(vb > va, order < 0);
    QCOMPARE(vb < va, order > 0);
}

QB_REGISTER_TEST(TestVersionNumber)
#include "tst_versionnumber.moc"
