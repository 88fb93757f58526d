// The application update against the fake backend: the installer streamed
// to a file that appears only when whole, its detached Ed25519 signature
// checked against the keys of the settings, and started once, with its
// argument, only then. A tampered installer, a wrong key, a missing
// signature, a missing installer, a download cut halfway and a cancel
// (also after the last byte) start nothing and leave no file.
#include "fakebackend.h"
#include "testmain.h"
#include "updater/appupdater.h"
#include "updater/installersignature.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {
// A key pair of the test's own, made the way `openssl genpkey -algorithm
// ed25519` makes one.
struct SigningKey
{
    // EVP_PKEY_keygen allocates a key only when the pointer it is given is null. The initializer
    // of `key` guarantees that: it runs before this body, although the field is declared last.
    SigningKey()
    {
        EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &key);
        EVP_PKEY_CTX_free(context);
    }
    // Each instance owns its key, so it must not be copied: two copies would free the same
    // pointer.
    ~SigningKey() { EVP_PKEY_free(key); }
    // The public key as the settings take it: base64 of its DER form.
    QString publicText() const
    {
        // A null pointer makes i2d_PUBKEY allocate the buffer itself and return its length.
        // QByteArray takes a copy, so the buffer can be released right after with OPENSSL_free.
        unsigned char *der = nullptr;
        const int size = i2d_PUBKEY(key, &der);
        const QByteArray bytes(reinterpret_cast<const char *>(der), size);
        OPENSSL_free(der);
        return QString::fromLatin1(bytes.toBase64());
    }
    QByteArray sign(const QByteArray &content) const
    {
        // An Ed25519 signature is exactly 64 bytes. `size` goes in as the room available and comes
        // back as the length written.
        QByteArray signature(64, '\0');
        size_t size = size_t(signature.size());
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        // The digest stays null because Ed25519 does its own hashing. For the same reason the
        // content is signed in one EVP_DigestSign call, not fed in pieces.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &size,
                       reinterpret_cast<const unsigned char *>(content.constData()), size_t(content.size()));
        EVP_MD_CTX_free(context);
        return signature;
    }
    EVP_PKEY *key = nullptr;
};

// 42 bytes of script, 200000 of filler and a newline make 200043 bytes, well above the 1000 at
// which the tests below split the body or set the bound.
const QByteArray Installer = "#!/bin/sh\necho installed > \"$HOME/marker\"\n" + QByteArray(200000, '#') + "\n";
} // namespace

// Qt Test calls init() before every data row, so rows share only the two key pairs; the backend,
// the directory, the launch record and the bound start afresh.
class TestAppUpdater : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void verifiedInstallerStartsOnce();
    void nothingStarts_data();
    void nothingStarts();
    void cancelAtAnyMoment_data();
    void cancelAtAnyMoment();
    void signatureForms_data();
    void signatureForms();

private:
    AppUpdater *make(QObject *parent);

    FakeBackend *m_backend = nullptr;
    std::unique_ptr<QTemporaryDir> m_downloads;
    // m_key signs what the backend serves by default. m_other is merely listed in the settings, so
    // a good signature has to be accepted although the first key does not match it.
    SigningKey m_key;
    SigningKey m_other;
    QList<QPair<QString, QStringList>> m_launched;
    qint64 m_maxBytes = qint64(1) << 30;
};

// Sets up the case that succeeds. A test then spoils one part of it by routing the same path again
// or changing m_maxBytes before it calls make().
void TestAppUpdater::init()
{
    delete m_backend;
    m_backend = new FakeBackend(this);
    QVERIFY(m_backend->start());
    m_backend->route("GET", "/dl/quillbox-setup.sh", {200, {}, Installer});
    m_backend->route("GET", "/dl/quillbox-setup.sh.sig", {200, {}, m_key.sign(Installer)});
    // Replacing the pointer deletes the previous directory with its contents, so the checks for an
    // empty directory see only what the current row left.
    m_downloads = std::make_unique<QTemporaryDir>();
    m_launched.clear();
    m_maxBytes = qint64(1) << 30;
}

// Copies m_maxBytes and the backend's address into the config, so call it after both are settled.
// The updater belongs to `parent`, and the launch callback uses this test object, which must
// outlive it.
AppUpdater *TestAppUpdater::make(QObject *parent)
{
    AppUpdater::Config config;
    config.installerUrl = QUrl("http://" + m_backend->hostAndPort() + "/dl/quillbox-setup.sh");
    // A retired key first, the current one after it: a rotation in progress.
    config.publicKeys = {m_other.publicText(), m_key.publicText()};
    config.downloadDirectory = m_downloads->path();
    config.appDirectory = "/opt/quillbox";
    config.timeoutMs = 3000;
    config.maxBytes = m_maxBytes;
    // Records the launch instead of running the program, and reports success.
    config.launch = [this](const QString &program, const QStringList &arguments) {
        m_launched.append({program, arguments});
        return true;
    };
    return new AppUpdater(config, parent);
}

void TestAppUpdater::verifiedInstallerStartsOnce()
{
    // Destroys the updater on leaving the function, also when a failed QVERIFY returns early.
    QObject owner;
    AppUpdater *updater = make(&owner);
    QSignalSpy finished(updater, &AppUpdater::finished);
    QSignalSpy progress(updater, &AppUpdater::progress);
    updater->start();
    // wait() counts only signals that arrive while it runs, so `finished` has to come from the
    // event loop and not from inside start().
    QVERIFY(finished.wait(10000));
    QCOMPARE(m_launched.size(), 1);
    QCOMPARE(m_launched.first().first, m_downloads->path() + "/quillbox-setup.sh");
    QCOMPARE(m_launched.first().second, QStringList{"silent=/opt/quillbox"});
    QFile started(m_launched.first().first);
    QVERIFY(started.open(QIODevice::ReadOnly));
    QCOMPARE(started.readAll(), Installer);
    QVERIFY(started.permissions() & QFileDevice::ExeOwner);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(Installer.size()));
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(Installer.size()));
    // A cancel after the start changes nothing.
    updater->cancelDownload();
    QCOMPARE(m_launched.size(), 1);
}

void TestAppUpdater::nothingStarts_data()
{
    // Each value selects a branch in nothingStarts(). "cut" has none of its own and lands in the
    // final else, as would a misspelled value.
    QTest::addColumn<QString>("fault");
    QTest::newRow("tampered installer") << "tampered";
    QTest::newRow("signed by a key not in the settings") << "wrong key";
    QTest::newRow("no signature") << "no signature";
    QTest::newRow("no installer") << "404";
    QTest::newRow("cut halfway") << "cut";
    QTest::newRow("signature not a signature") << "garbage";
    QTest::newRow("larger than the bound") << "too big";
}

void TestAppUpdater::nothingStarts()
{
    QFETCH(QString, fault);
    // Only the installer changes here: its signature still covers the original 200043 bytes, while
    // the body is 9 bytes longer.
    if (fault == "tampered")
        m_backend->route("GET", "/dl/quillbox-setup.sh", {200, {}, Installer + "rm -rf ~\n"});
    else if (fault == "wrong key")
        m_backend->route("GET", "/dl/quillbox-setup.sh.sig", {200, {}, SigningKey().sign(Installer)});
    else if (fault == "no signature")
        m_backend->route("GET", "/dl/quillbox-setup.sh.sig", {404, {}, "not found"});
    else if (fault == "404")
        m_backend->route("GET", "/dl/quillbox-setup.sh", {404, {}, "not found"});
    else if (fault == "too big")
        m_maxBytes = 1000;
    else if (fault == "garbage")
        m_backend->route("GET", "/dl/quillbox-setup.sh.sig", {200, {}, "<html>signature</html>"});
    else {
        // The first 1000 bytes go as the body and the other 199043 as the tail.
        FakeBackend::Reply cut{200, {}, Installer.left(1000)};
        cut.tail = Installer.mid(1000);
        cut.cutAfterBody = true;
        m_backend->route("GET", "/dl/quillbox-setup.sh", cut);
    }
    QObject owner;
    AppUpdater *updater = make(&owner);
    QSignalSpy errors(updater, &AppUpdater::error);
    QSignalSpy finished(updater, &AppUpdater::finished);
    updater->start();
    QVERIFY(errors.wait(10000));
    QCOMPARE(finished.count(), 0);
    QVERIFY(m_launched.isEmpty());
    // Looks at the whole directory, not one file name, so a partial download under a temporary
    // name fails the test too.
    QVERIFY2(QDir(m_downloads->path()).isEmpty(), qPrintable(QDir(m_downloads->path()).entryList().join(", ")));
}

void TestAppUpdater::cancelAtAnyMoment_data()
{
    QTest::addColumn<bool>("afterLastByte");
    QTest::newRow("during the download") << false;
    QTest::newRow("after the last byte, before the start") << true;
}

void TestAppUpdater::cancelAtAnyMoment()
{
    QFETCH(bool, afterLastByte);
    // Cancelling during the download needs a pause in it: 1000 bytes arrive, the rest is held for
    // 1500 ms. The other row gets everything at once and relies on the late signature below.
    FakeBackend::Reply slow{200, {}, afterLastByte ? Installer : Installer.left(1000)};
    if (!afterLastByte) {
        slow.tail = Installer.mid(1000);
        slow.tailDelayMs = 1500;
    }
    m_backend->route("GET", "/dl/quillbox-setup.sh", slow);
    FakeBackend::Reply lateSignature{200, {}, m_key.sign(Installer)};
    // Keeps the updater waiting for the signature long enough for the cancel to fall between the
    // last byte and the launch.
    lateSignature.delayMs = 300;
    m_backend->route("GET", "/dl/quillbox-setup.sh.sig", lateSignature);
    QObject owner;
    AppUpdater *updater = make(&owner);
    QSignalSpy canceled(updater, &AppUpdater::canceled);
    QSignalSpy progress(updater, &AppUpdater::progress);
    updater->start();
    // The request for the signature shows that the installer is complete; the first progress
    // report shows that it is under way.
    if (afterLastByte)
        QTRY_VERIFY(!m_backend->requestsTo("/dl/quillbox-setup.sh.sig").isEmpty());
    else
        QTRY_VERIFY(!progress.isEmpty());
    // Created only now, so that in the late row the installer's own reply is already past and the
    // first one recorded is the signature's.
    QSignalSpy replied(m_backend, &FakeBackend::replied);
    updater->cancelDownload();
    // No event loop runs between the call and this check, so cancelDownload() has to emit
    // `canceled` before it returns.
    QCOMPARE(canceled.count(), 1);
    // What the backend still sends after the cancel (the signature, or the
    // rest of the installer) finds the call gone with the update.
    QVERIFY(replied.wait(10000));
    QCOMPARE(replied.first().at(0).toString(),
             afterLastByte ? QStringLiteral("/dl/quillbox-setup.sh.sig") : QStringLiteral("/dl/quillbox-setup.sh"));
    QCOMPARE(replied.first().at(1).toBool(), false);
    if (!afterLastByte)
        QVERIFY(m_backend->requestsTo("/dl/quillbox-setup.sh.sig").isEmpty());
    QVERIFY(m_launched.isEmpty());
    QVERIFY(QDir(m_downloads->path()).isEmpty());
    // Counted again because the late reply must not bring a second signal.
    QCOMPARE(canceled.count(), 1);
}

void TestAppUpdater::signatureForms_data()
{
    QTest::addColumn<bool>("base64");
    QTest::newRow("raw 64 bytes") << false;
    QTest::newRow("base64 text") << true;
}

void TestAppUpdater::signatureForms()
{
    QFETCH(bool, base64);
    const QByteArray signature = m_key.sign("content");
    QString why;
    // The base64 form is 88 characters plus a newline, as a text file would end, against 64 raw
    // bytes.
    QVERIFY(InstallerSignature::verify("content", base64 ? signature.toBase64() + "\n" : signature, {m_key.publicText()}, &why));
    // With no keys even a genuine signature is refused, and the reason says so ("no key"). It is
    // checked before the next call, which is given the same `why`.
    QVERIFY(!InstallerSignature::verify("content", signature, {}, &why));
    QVERIFY(why.contains("нет ключа"));
    QVERIFY(!InstallerSignature::verify("content", signature, {"not base64 !"}, &why));
}

QB_REGISTER_TEST(TestAppUpdater)
#include "tst_appupdater.moc"
