// The cipher's container: round trips, the byte layout other installations
// write (built here by hand from the layout), and every way a container can
// be refused.
#include "settings/cipher.h"
#include "logcapture.h"
#include "testmain.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

namespace {
// Its eight bytes all differ, so a cipher that took them in another order would give different
// output.
constexpr quint64 Key = 0x0123456789abcdefULL;

// Chains a block by the layout's rule: c(i) = p(i) ^ k(i mod 8) ^ c(i-1),
// key bytes least significant first.
QByteArray chainByHand(const QByteArray &block, quint64 key)
{
    // The first byte has no predecessor and is mixed with the key byte alone. For a block starting
    // 5a 90, 5a ^ ef gives b5, then 90 ^ cd ^ b5 gives e8: each output byte feeds the next.
    QByteArray out(block.size(), '\0');
    quint8 previous = 0;
    for (int i = 0; i < block.size(); ++i) {
        const quint8 k = quint8(key >> (8 * (i % 8)));
        const quint8 c = quint8(block.at(i)) ^ k ^ previous;
        out[i] = char(c);
        previous = c;
    }
    return out;
}
} // namespace

// Round trips alone would still pass if encrypt() and decrypt() changed in the same way. The
// containers built by hand pin the reading side, and undoing the chain by hand pins the writing
// side, so data stored by another installation stays readable.
class TestCipher : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void sameDataTwiceDiffers();
    void readsHandWrittenContainers_data();
    void readsHandWrittenContainers();
    void writesTheDocumentedLayout();
    void refusals_data();
    void refusals();
    void noKey();
};

void TestCipher::roundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("compressed");

    QByteArray random(4096, '\0');
    // The fixed seed gives the same 4096 bytes on every run, so whether they compress does not
    // vary.
    QRandomGenerator rng(42);
    for (auto &b : random)
        b = char(rng.generate() & 0xff);

    QTest::newRow("empty") << QByteArray() << false;
    // Compression is decided by the content: text this short is expected without the flag, while
    // 12000 bytes of a repeated tag must carry it.
    QTest::newRow("short text") << QByteArray("пароль") << false;
    QTest::newRow("compressible page") << QByteArray("<html>").repeated(2000) << true;
    QTest::newRow("incompressible") << random << false;
}

void TestCipher::roundTrip()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, compressed);

    Cipher cipher(Key);
    const QByteArray container = cipher.encrypt(data);
    QCOMPARE(cipher.lastError(), Cipher::NoError);
    QCOMPARE(quint8(container.at(0)), Cipher::Version);
    QCOMPARE(bool(container.at(1) & Cipher::CompressedFlag), compressed);
    QVERIFY(container.at(1) & Cipher::ChecksumFlag);
    // Checked only with compression, because a plain container is longer than its data: two header
    // bytes, one random byte and a two-byte checksum add five.
    if (compressed)
        QVERIFY(container.size() < data.size());

    // A second object does the reading, so nothing remembered from encrypt() can help.
    Cipher reader(Key);
    QCOMPARE(reader.decrypt(container), data);
    QCOMPARE(reader.lastError(), Cipher::NoError);
}

void TestCipher::sameDataTwiceDiffers()
{
    Cipher cipher(Key);
    const QByteArray data("the same password");
    QList<QByteArray> containers;
    for (int i = 0; i < 16; ++i)
        containers << cipher.encrypt(data);
    // The random first byte changes every byte after it; 16 equal draws of a
    // byte in a row would be a broken generator.
    QVERIFY(std::any_of(containers.begin(), containers.end(),
                        [&](const QByteArray &c) { return c != containers.first(); }));
    for (const QByteArray &c : containers)
        QCOMPARE(cipher.decrypt(c), data);
}

void TestCipher::readsHandWrittenContainers_data()
{
    QTest::addColumn<QByteArray>("container");
    QTest::addColumn<QByteArray>("plain");

    const QByteArray check("123456789");
    // CRC-16/X.25 of "123456789" is 0x906E: most significant byte first.
    QTest::newRow("checksum, plain payload")
        << QByteArray("\x03\x02") + chainByHand(QByteArray("\x5a\x90\x6e") + check, Key) << check;

    const QByteArray text = QByteArray("кэш страницы ").repeated(50);
    const QByteArray compressed = qCompress(text, 9);
    // Confirms what qCompress puts in front: the unpacked size as four bytes, most significant
    // first. The text is 24 bytes times 50, so 1200, or 00 00 04 b0.
    QCOMPARE(compressed.left(4), QByteArray::fromHex(QByteArray::number(text.size(), 16).rightJustified(8, '0')));
    // The checksum covers the compressed bytes with their size prefix, not the text, so it can be
    // tested before anything is unpacked.
    const quint16 crc = qChecksum(compressed, Qt::ChecksumIso3309);
    QByteArray block("\xa7");
    block += char(crc >> 8);
    block += char(crc & 0xff);
    block += compressed;
    QTest::newRow("checksum, compressed payload") << QByteArray("\x03\x03") + chainByHand(block, Key) << text;

    const QByteArray sha = QCryptographicHash::hash(check, QCryptographicHash::Sha1);
    QTest::newRow("sha-1 digest") << QByteArray("\x03\x04") + chainByHand("\x01" + sha + check, Key) << check;
    // The length is given because the second byte is zero: read as a C string, the header would
    // end after one byte.
    QTest::newRow("no integrity field") << QByteArray("\x03\x00", 2) + chainByHand("\xff" + check, Key) << check;
}

void TestCipher::readsHandWrittenContainers()
{
    QFETCH(QByteArray, container);
    QFETCH(QByteArray, plain);
    Cipher cipher(Key);
    QCOMPARE(cipher.decrypt(container), plain);
    QCOMPARE(cipher.lastError(), Cipher::NoError);
}

void TestCipher::writesTheDocumentedLayout()
{
    Cipher cipher(Key);
    const QByteArray check("123456789");
    const QByteArray container = cipher.encrypt(check);
    QCOMPARE(container.left(2), QByteArray("\x03\x02"));
    // Undo the chaining by hand: random byte, checksum 0x906E, payload.
    const QByteArray stored = container.mid(2);
    QByteArray block(stored.size(), '\0');
    quint8 previous = 0;
    for (int i = 0; i < stored.size(); ++i) {
        // The previous stored byte is mixed in, not the recovered one, so a byte can be undone
        // from its own value, its neighbour and the key.
        block[i] = char(quint8(stored.at(i)) ^ quint8(Key >> (8 * (i % 8))) ^ previous);
        previous = quint8(stored.at(i));
    }
    // The first byte is random and has no expected value, so the comparison starts after it.
    QCOMPARE(block.mid(1), QByteArray("\x90\x6e") + check);
}

void TestCipher::refusals_data()
{
    QTest::addColumn<QByteArray>("container");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("warning");

    Cipher writer(Key);
    const QByteArray good = writer.encrypt("secret value");
    QByteArray flipped = good;
    // Nothing follows the last byte in the chain, so one bit of the payload changes and nothing
    // else. The checksum must notice even that.
    flipped[flipped.size() - 1] = char(flipped.at(flipped.size() - 1) ^ 0x01);
    // Key + 1 turns the lowest byte ef into f0, which alters only positions 0 and 8 of the block.
    // Position 8 is the "t" of "secret", which then reads as "k", so even a nearly right key is
    // refused.
    Cipher otherKey(Key + 1);
    const QByteArray foreign = otherKey.encrypt("secret value");
    QByteArray wrongVersion = good;
    wrongVersion[0] = 4;

    QTest::newRow("version 4") << wrongVersion << int(Cipher::UnknownVersion)
                               << "Invalid version or not a cyphertext.";
    // A header with no block behind it counts as an unknown version, and quietly: the empty
    // warning means that nothing at all may be logged.
    QTest::newRow("two bytes") << QByteArray("\x03\x02") << int(Cipher::UnknownVersion) << "";
    QTest::newRow("payload byte changed") << flipped << int(Cipher::IntegrityFailed) << "Integrity check failed.";
    QTest::newRow("written under another key") << foreign << int(Cipher::IntegrityFailed)
                                               << "Integrity check failed.";
    // One byte is taken as the random one, which leaves a single byte where the checksum needs
    // two. The next row does the same with 10 bytes for a 20-byte digest.
    QTest::newRow("checksum flag, one byte left")
        << QByteArray("\x03\x02") + chainByHand(QByteArrayLiteral("\x00\x01"), Key) << int(Cipher::IntegrityFailed)
        << "Integrity check failed.";
    QTest::newRow("digest flag, too short") << QByteArray("\x03\x04") + chainByHand(QByteArrayLiteral("\x00") + QByteArray(10, 'x'), Key)
                                            << int(Cipher::IntegrityFailed) << "Integrity check failed.";
    // No integrity flag is set, so the failure has to come from unpacking itself and is still
    // reported as an integrity error.
    QTest::newRow("compressed flag, not zlib")
        << QByteArray("\x03\x01") + chainByHand(QByteArrayLiteral("\x00\x00\x00\x00\x10garbage!"), Key) << int(Cipher::IntegrityFailed)
        << "Integrity check failed.";
}

void TestCipher::refusals()
{
    QFETCH(QByteArray, container);
    QFETCH(int, error);
    QFETCH(QString, warning);

    LogCapture log;
    Cipher cipher(Key);
    // A refusal gives empty data. Since encrypted empty data also reads as empty, lastError() is
    // what tells the two apart.
    QCOMPARE(cipher.decrypt(container), QByteArray());
    QCOMPARE(int(cipher.lastError()), error);
    if (warning.isEmpty())
        QVERIFY(log.messages().isEmpty());
    else
        QVERIFY(log.contains(warning));
}

void TestCipher::noKey()
{
    LogCapture log;
    Cipher cipher;
    QCOMPARE(cipher.encrypt("x"), QByteArray());
    QCOMPARE(cipher.lastError(), Cipher::NoKeySet);
    Cipher keyed(Key);
    QCOMPARE(cipher.decrypt(keyed.encrypt("x")), QByteArray());
    QCOMPARE(cipher.lastError(), Cipher::NoKeySet);
    // One message for each of the two refused calls; the keyed cipher that made the container in
    // between adds none.
    QCOMPARE(log.count("No key set."), 2);
}

QB_REGISTER_TEST(TestCipher)
#include "tst_cipher.moc"
