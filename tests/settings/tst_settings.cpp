// The settings store through its sections: every declared key under its
// stored name, bad stored values, derived values, the rules some setters
// carry, stored passwords, the key file and use from two threads.
#include "settings/settings.h"
#include "logcapture.h"
#include "testenv.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>
#include <functional>

using Getter = std::function<QVariant(Settings &)>;
Q_DECLARE_METATYPE(Getter)

namespace {
CipherKeys keysIn(const QString &dir)
{
    // Loading creates a missing file and reads an existing one, so repeated calls for one
    // directory give the same keys, and a new directory gives others.
    return CipherKeys::load(dir + QStringLiteral("/keys.ini"));
}

QSettings rawStore()
{
    // QSettings can't be copied; returning a temporary works through guaranteed elision. Each call
    // gives a short-lived view of the same store, used to write or read behind the back of
    // Settings.
    return QSettings();
}
} // namespace

// Most tests write through one side and read through the other: raw QSettings against the typed
// sections, or one Settings object against a second one. The second object matters because some
// values are held in memory from construction on, so reading back from the first would not prove
// that anything was stored.
class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void everyKeyReadFromItsStoredName_data();
    void everyKeyReadFromItsStoredName();
    void everyKeyWrittenUnderItsStoredName();
    void apiNamesOnceAndNoSecrets();
    void wrongTypesReadAsDefaults_data();
    void wrongTypesReadAsDefaults();
    void backendUrl_data();
    void backendUrl();
    void frontPage_data();
    void frontPage();
    void registerSettingsUrl();
    void dataDirectory();
    void driverNoneSwitchesRegisterOff();
    void xApiKeyAnnouncedOnlyOnChange();
    void posSectionFixedAtCreation();
    void lastSessionStampAndLog();
    void usersSubgroups();
    void operatorsReplaceWholeGroup();
    void cachedValuesUntilSave();
    void passwordsStoredEnciphered();
    void passwordUnderAnotherKeyReadsEmpty();
    void lmPasswordBase64Fallback();
    void keyFile();
    void keyFileFromAdministrator();
    void twoThreads();

private:
    // Lives as long as the test object while the store is cleared for every row, so passwords
    // written by one Settings object can be opened by the next with the same keys.
    QTemporaryDir m_keys;
};

void TestSettings::init()
{
    testEnv().clearSettings(); // drop what this process cached of the old file
}

namespace {
// A key's value as text, whatever its type, so values of every type compare
// alike ("a|b" for a list).
QString text(const QVariant &value)
{
    // QVariant turns a list into a string only when it has exactly one item, so a longer list
    // would compare as empty without the join.
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char('|'));
    return value.toString();
}

// The cipher key of each section that keeps passwords.
std::optional<quint64> secretKey(const CipherKeys &keys, const QString &group)
{
    // Looked up by section group. A password in a section that has no entry here makes
    // everyKeyReadFromItsStoredName() fail with its own message, so a new password section needs a
    // line.
    static const QHash<QString, CipherKeys::Key> bySection{
        {QStringLiteral("quillbox"), CipherKeys::QuillboxPasswordKey},
        {QStringLiteral("paycard"), CipherKeys::PaycardPasswordKey},
        {QStringLiteral("lm_chz"), CipherKeys::ChZPasswordKey},
        {QStringLiteral("crm_shtrihm_classic"), CipherKeys::ShtrihmPasswordKey},
    };
    const auto it = bySection.constFind(group);
    // Empty both for a section without an entry and for a key that could not be loaded.
    return it == bySection.constEnd() ? std::nullopt : keys.key(*it);
}

// A value for key number n that no other key is given and that differs from
// the key's default (a flag has only its other value). A password's is a
// number, so the register's numeric password takes it too.
QVariant distinctive(const SettingKey *key, int n, const QString &fallback)
{
    // The number n makes values unique across keys. For n = 12 a string is its path followed by "
    // #12", a number is 7000012, and a list compares as "a #12|b #12".
    switch (key->type()) {
    case SettingType::String:
        return QStringLiteral("%1 #%2").arg(key->path()).arg(n);
    case SettingType::Int:
    case SettingType::UInt:
        return 7000000 + n;
    case SettingType::Bool:
        // Two flags can't be told apart by value, so a flag just takes the opposite of its
        // default. An empty fallback, as for a write-only key, gives true.
        return fallback != QLatin1String("true");
    case SettingType::StringList:
        return QStringList{QStringLiteral("a #%1").arg(n), QStringLiteral("b #%1").arg(n)};
    case SettingType::Url:
        return QStringLiteral("http://key%1.example/%2").arg(n).arg(key->name());
    case SettingType::Secret:
        return QString::number(7000000 + n);
    }
    return {};
}
} // namespace

void TestSettings::everyKeyReadFromItsStoredName_data()
{
    QTest::addColumn<int>("index");
    // Qt Test runs the data function before init(), so the store has to be cleared here as well.
    // It matters for the names too: the point-of-sale section takes its group from the stored
    // pos_id.
    testEnv().clearSettings();
    Settings settings(keysIn(m_keys.path()));
    const QList<const SettingKey *> keys = settings.keys();
    for (int n = 0; n < keys.size(); ++n) {
        // The row carries the position in keys(), not the key itself, because the pointers belong
        // to this Settings object, which is gone when the rows run.
        if (keys.at(n)->readable())
            QTest::newRow(qPrintable(keys.at(n)->path())) << n;
    }
}

// A value written into the settings file under the key's stored name is what
// its getter reads, and no other getter reads it: a misspelt key, or a getter
// reading its neighbour's key, fails here.
void TestSettings::everyKeyReadFromItsStoredName()
{
    QFETCH(int, index);
    const CipherKeys cipherKeys = keysIn(m_keys.path());
    // Defaults of all keys from an empty store, by position. A write-only key gets an empty string
    // so that the positions still match keys().
    QStringList defaults;
    QString path;
    QVariant raw;
    QString expected;
    {
        Settings empty(cipherKeys);
        const QList<const SettingKey *> keys = empty.keys();
        for (const SettingKey *key : keys)
            defaults << (key->readable() ? text(key->read()) : QString());
        const SettingKey *key = keys.at(index);
        path = key->path();
        // Guards the use of positions: if keys() came in another order here than in the data
        // function, the row would test a different key than its name says.
        QCOMPARE(path, QString::fromUtf8(QTest::currentDataTag()));
        const QVariant value = distinctive(key, index, defaults.at(index));
        expected = text(value);
        raw = value;
        if (key->type() == SettingType::Secret) {
            const std::optional<quint64> secret = secretKey(cipherKeys, key->section()->group());
            QVERIFY2(secret.has_value(), "a password in a section without a cipher key");
            // A password's getter expects a container, so the raw value is enciphered first, while
            // the comparison later is with the plain text.
            raw = Cipher(*secret).encryptText(expected);
        }
        // With a value equal to the default, the test would pass even if the getter read nothing.
        QVERIFY2(expected != defaults.at(index), "the value must differ from the default");
    }

    testEnv().setSetting(path, raw);
    QSettings().sync();
    Settings settings(cipherKeys);
    const QList<const SettingKey *> keys = settings.keys();
    QCOMPARE(keys.size(), defaults.size());
    QCOMPARE(text(keys.at(index)->read()), expected);
    // The other half of the check: with one key stored, every other readable key must still give
    // its default. A getter that reads this key's name by mistake gives the new value and is named
    // in the failure.
    for (int n = 0; n < keys.size(); ++n) {
        if (n != index && keys.at(n)->readable())
            QVERIFY2(text(keys.at(n)->read()) == defaults.at(n), qPrintable(keys.at(n)->path()));
    }
}

// Every setter, write-only keys and values kept in memory until save()
// alike, stores under the key's own name; a password only as a container.
void TestSettings::everyKeyWrittenUnderItsStoredName()
{
    Settings settings(keysIn(m_keys.path()));
    const QList<const SettingKey *> keys = settings.keys();
    QHash<const SettingKey *, QString> expected;
    for (int n = 0; n < keys.size(); ++n) {
        const SettingKey *key = keys.at(n);
        if (!key->writable())
            continue;
        // A flag needs its current value in order to be inverted. A write-only key has none to
        // offer, so it passes an empty one.
        const QVariant value = distinctive(key, n, key->readable() ? text(key->read()) : QString());
        key->write(value);
        expected.insert(key, text(value));
    }
    // Keeps the loop below from passing on nothing if keys() came back short or without its
    // writable keys.
    QVERIFY(expected.size() > 100);
    // Some sections hold their values in memory until saved, so the raw store is complete only
    // after this.
    settings.saveAll();

    // Checked after all writes and not one by one, so a setter that overwrites the name of an
    // earlier key is caught as well.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const SettingKey *key = it.key();
        const QVariant stored = rawStore().value(key->path());
        if (key->type() == SettingType::Secret) {
            const QByteArray container = stored.toByteArray();
            QVERIFY2(!container.isEmpty() && quint8(container.at(0)) == Cipher::Version, qPrintable(key->path()));
            // The version byte alone would not prove encryption; the plain number must not appear
            // in the container either.
            QVERIFY2(!container.contains(it.value().toUtf8()), qPrintable(key->path()));
        } else {
            QVERIFY2(text(stored) == it.value(), qPrintable(key->path() + ": " + text(stored)));
        }
        if (key->readable())
            QVERIFY2(text(key->read()) == it.value(), qPrintable(key->path()));
    }
}

// The settings API offers no password, and no two settings under one name.
void TestSettings::apiNamesOnceAndNoSecrets()
{
    Settings settings(keysIn(m_keys.path()));
    QSet<QString> names;
    for (const SettingKey *key : settings.keys()) {
        if (!key->inApi())
            continue;
        QVERIFY2(key->type() != SettingType::Secret, qPrintable(key->path()));
        const QString name = QString::fromUtf8(key->api().name);
        QVERIFY2(!names.contains(name), qPrintable(name));
        names.insert(name);
    }
    // Without this an empty API would satisfy both rules above.
    QVERIFY(!names.isEmpty());
}

void TestSettings::wrongTypesReadAsDefaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    // Each row carries its own typed getter, because the point is the conversion inside that
    // getter, which differs by type.
    QTest::addColumn<Getter>("get");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("int from text") << "http_server/port" << QVariant("eighty")
                                   << Getter([](Settings &s) { return s.httpServer()->port(); }) << QVariant(8051);
    QTest::newRow("int from a list") << "cache/inet_check_time" << QVariant(QStringList{"1", "2"})
                                     << Getter([](Settings &s) { return s.cache()->inetCheckTime(); })
                                     << QVariant(30000);
    QTest::newRow("bool from text") << "cache/cache_enabled" << QVariant("perhaps")
                                    << Getter([](Settings &s) { return s.cache()->cacheEnabled(); }) << QVariant(true);
    // Shows that the row above is really a fallback: the default is true, and a readable "0" must
    // still win over it.
    QTest::newRow("bool from 0") << "cache/cache_enabled" << QVariant("0")
                                 << Getter([](Settings &s) { return s.cache()->cacheEnabled(); }) << QVariant(false);
    // A negative number must give 0 and not wrap round to 4294967293.
    QTest::newRow("uint from negative") << "cash_register_machine/driver" << QVariant("-3")
                                        << Getter([](Settings &s) { return s.crm()->driver(); }) << QVariant(0u);
    QTest::newRow("string from a list") << "app_server/scheme" << QVariant(QStringList{"a", "b"})
                                        << Getter([](Settings &s) { return s.appServer()->scheme(); })
                                        << QVariant("https");
    QTest::newRow("password that is no container") << "quillbox/password" << QVariant(QByteArray("plain"))
                                                   << Getter([](Settings &s) { return s.quillbox()->password(); })
                                                   << QVariant("");
}

void TestSettings::wrongTypesReadAsDefaults()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(Getter, get);
    QFETCH(QVariant, expected);

    // Stored before Settings is built, so values that are read once at construction see the bad
    // data too.
    rawStore().setValue(key, stored);
    Settings settings(keysIn(m_keys.path()));
    QCOMPARE(get(settings), expected);
}

void TestSettings::backendUrl_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("url");

    // The port is always written out, even when it is the usual one for the scheme: 443 for https
    // and 80 for http.
    QTest::newRow("https default port") << "https" << "cloud.example" << "https://cloud.example:443";
    QTest::newRow("http default port") << "http" << "cloud.example" << "http://cloud.example:80";
    QTest::newRow("host with port") << "http" << "127.0.0.1:18080" << "http://127.0.0.1:18080";
    QTest::newRow("https with port") << "https" << "staging.example:8443" << "https://staging.example:8443";
    // The colons inside the brackets belong to the address. Only the one after the closing bracket
    // starts the port, so cutting at the first colon would break this row.
    QTest::newRow("ipv6 with port") << "http" << "[::1]:9000" << "http://[::1]:9000";
}

void TestSettings::backendUrl()
{
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(QString, url);
    Settings settings(keysIn(m_keys.path()));
    settings.appServer()->setScheme(scheme);
    settings.appServer()->setHost(host);
    QCOMPARE(settings.appServer()->backendUrl().toString(), url);
    QVERIFY(settings.appServer()->backendUrl().path().isEmpty());
    // Peer verification is expected whatever the scheme and host, so the local and plain http rows
    // check it too.
    QCOMPARE(settings.appServer()->sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
}

void TestSettings::frontPage_data()
{
    QTest::addColumn<QString>("indexUrl");
    QTest::addColumn<QString>("posId");
    QTest::addColumn<QString>("page");

    // The query has to go before the fragment, since whatever follows "#" is not sent to a server.
    QTest::newRow("with fragment") << "/app/login.php#main" << "7" << "/app/login.php?pos_id=7#main";
    QTest::newRow("without fragment") << "/app/login.php" << "7" << "/app/login.php?pos_id=7";
    QTest::newRow("no point of sale") << "/app/login.php#main" << "" << "/app/login.php#main";
    // Cut at "#", "/a#b#c" gives three parts; the first two are kept with the query between them
    // and the third is lost.
    QTest::newRow("second fragment mark dropped") << "/a#b#c" << "1" << "/a?pos_id=1#b";
    QTest::newRow("empty fragment") << "/a#" << "1" << "/a?pos_id=1";
}

void TestSettings::frontPage()
{
    QFETCH(QString, indexUrl);
    QFETCH(QString, posId);
    QFETCH(QString, page);
    QCOMPARE(AppServerSettings::frontPageFor(indexUrl, posId), page);
}

void TestSettings::registerSettingsUrl()
{
    Settings settings(keysIn(m_keys.path()));
    settings.quillbox()->setClientId("id12");
    settings.quillbox()->setPosId("3");
    // Percent-decoded, the marks are {*} for the client id and {**} for the point of sale. Only
    // the first {*} is filled in: the one in the query stays as it was, still encoded.
    settings.quillbox()->setCcmPosSetUrlPattern("/%7B%2A%7D/pos/%7B%2A%2A%7D/ccm?again=%7B%2A%7D");
    QCOMPARE(settings.quillbox()->registerSettingsUrl(), QStringLiteral("/id12/pos/3/ccm?again=%7B%2A%7D"));
}

void TestSettings::dataDirectory()
{
    rawStore().setValue("quillbox/pos_id", "3");
    rawStore().setValue("quillbox/current_app_version", "4.25.3");
    Settings settings(keysIn(m_keys.path()));
    QCOMPARE(settings.dataDirectory(),
             QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/3/4.25.3");
    // The path must fall under the test's own home, or the tests would work in the user's real
    // cache.
    QVERIFY(settings.dataDirectory().startsWith(testEnv().home()));
}

void TestSettings::driverNoneSwitchesRegisterOff()
{
    Settings settings(keysIn(m_keys.path()));
    settings.crm()->setCrmEnabled(true);
    settings.crm()->setDriver(CRMSettings::Atol10);
    QVERIFY(settings.crm()->crmEnabled());
    // One setter changes two keys: choosing no driver also clears the enabled flag, which was true
    // just before, so a caller need not do both.
    settings.crm()->setDriver(CRMSettings::None);
    QVERIFY(!settings.crm()->crmEnabled());
    QCOMPARE(settings.crm()->driver(), uint(CRMSettings::None));
}

void TestSettings::xApiKeyAnnouncedOnlyOnChange()
{
    Settings settings(keysIn(m_keys.path()));
    QSignalSpy spy(settings.chz(), &ChZSettings::xAPIKeyChanged);
    settings.chz()->setXApiKey("token-1");
    // The repeated value must not emit the signal again, so the count stays at 1 until "token-2"
    // brings it to 2.
    settings.chz()->setXApiKey("token-1");
    QCOMPARE(spy.count(), 1);
    settings.chz()->setXApiKey("token-2");
    QCOMPARE(spy.count(), 2);
    QCOMPARE(settings.chz()->xApiKey(), QStringLiteral("token-2"));
}

void TestSettings::posSectionFixedAtCreation()
{
    rawStore().setValue("quillbox/pos_id", "7");
    Settings settings(keysIn(m_keys.path()));
    // The section's group was fixed when Settings was built. Changing the id to 8 does not move
    // it: the currency still goes to pos_7, and a Settings object built later is the first to use
    // pos_8, where it finds no currency.
    settings.quillbox()->setPosId("8");
    settings.pos()->setCurName("RUB");
    QCOMPARE(settings.pos()->group(), QStringLiteral("quillbox/pos_7"));
    QCOMPARE(rawStore().value("quillbox/pos_7/cur_name").toString(), QStringLiteral("RUB"));

    Settings next(keysIn(m_keys.path()));
    QCOMPARE(next.pos()->group(), QStringLiteral("quillbox/pos_8"));
    QCOMPARE(next.pos()->curName(), QString());
}

void TestSettings::lastSessionStampAndLog()
{
    Settings settings(keysIn(m_keys.path()));
    LogCapture log;
    const QString session = QStringLiteral("s3cr3t-session-value");
    // Taken before the write and compared again after it. The stamp has whole seconds, so both
    // bounds include equality and a second that turns in between does no harm.
    const uint before = uint(QDateTime::currentSecsSinceEpoch());
    settings.pos()->setLastSession(session);
    QCOMPARE(settings.pos()->lastSession(), session);
    QVERIFY(settings.pos()->lastSessionUpdate() >= before);
    QVERIFY(settings.pos()->lastSessionUpdate() <= uint(QDateTime::currentSecsSinceEpoch()));
    // The log gives the length of the session, 20 here, which is enough to see that one was set.
    // The loop below makes sure that no message holds the value itself.
    QVERIFY(log.contains(QStringLiteral("Set last session: %1").arg(session.size())));
    for (const QString &m : log.messages())
        QVERIFY(!m.contains(session));

    // An empty session resets the stamp to 0 instead of recording the time of the clearing.
    settings.pos()->setLastSession(QString());
    QCOMPARE(settings.pos()->lastSessionUpdate(), 0u);
}

void TestSettings::usersSubgroups()
{
    Settings settings(keysIn(m_keys.path()));
    PosSettings *pos = settings.pos();
    pos->setUserPasswdHash("kassir@shop.ru", "h1");
    pos->setUserLastSeen("kassir@shop.ru", "13_12_2026");
    // The slash separates groups in QSettings and "%" is used for escaping, so both logins would
    // come back changed if they were used as group names unescaped.
    pos->setUserPasswdHash("../evil/x", "h2");
    pos->setUserPasswdHash("100%", "h3");

    QStringList logins = pos->userLogins();
    // Sorted so that the order in which the store lists its subgroups does not matter.
    logins.sort();
    QCOMPARE(logins, (QStringList{"../evil/x", "100%", "kassir@shop.ru"}));
    QCOMPARE(pos->userPasswdHash("kassir@shop.ru"), QStringLiteral("h1"));
    QCOMPARE(pos->userLastSeen("kassir@shop.ru"), QStringLiteral("13_12_2026"));
    QCOMPARE(pos->userPasswdHash("../evil/x"), QStringLiteral("h2"));
    // A login that looks like a path stays one subgroup of "users".
    QVERIFY(!rawStore().contains(pos->group() + "/evil/x/passwd_hash"));

    pos->removeUser("kassir@shop.ru");
    QVERIFY(!pos->userLogins().contains("kassir@shop.ru"));
    QCOMPARE(pos->userPasswdHash("100%"), QStringLiteral("h3"));
}

void TestSettings::operatorsReplaceWholeGroup()
{
    Settings settings(keysIn(m_keys.path()));
    settings.crm()->setOperators({{"1", "Иванова"}, {"2", "Петров"}});
    // The second call has fewer entries. Adding to the group instead of replacing it would leave
    // all three operators.
    settings.crm()->setOperators({{"3", "Сидоров"}});
    const QMap<QString, QString> expected{{"3", "Сидоров"}};
    QCOMPARE(settings.crm()->operators(), expected);
}

void TestSettings::cachedValuesUntilSave()
{
    rawStore().setValue("cash_register_machine/operator_name", "Иванова");
    rawStore().setValue("crm_pirit/portname", "/dev/ttyS0");
    Settings settings(keysIn(m_keys.path()));
    // Written after Settings was built. The getter must still give the old name, which shows that
    // it answers from memory and not from the store.
    rawStore().setValue("cash_register_machine/operator_name", "changed behind our back");
    QCOMPARE(settings.crm()->operatorName(), QStringLiteral("Иванова"));

    settings.crm()->setOperatorName("Петров");
    settings.crm()->setAutoEncashment(false);
    settings.crmPirit()->setBaudRate(57600);
    // The setters above changed only what is in memory. The save must keep what was not touched:
    // the port name comes back as it was, although only the speed of that section was set.
    settings.saveAll();
    Settings next(keysIn(m_keys.path()));
    QCOMPARE(next.crm()->operatorName(), QStringLiteral("Петров"));
    QCOMPARE(next.crm()->autoEncashment(), false);
    QCOMPARE(next.crmPirit()->portName(), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(next.crmPirit()->baudRate(), 57600);
}

void TestSettings::passwordsStoredEnciphered()
{
    Settings settings(keysIn(m_keys.path()));
    settings.quillbox()->setPassword("Пароль-1");
    settings.paycard()->setPaymePassword("payme-2");
    settings.chz()->setLmPassword("lm-3");
    QCOMPARE(settings.crmShtrihm()->password(), 30); // none stored: the register's usual one
    settings.crmShtrihm()->setPassword(4711);

    // A fresh object has to decipher what was stored, so the checks don't rest on values the first
    // one may remember.
    Settings next(keysIn(m_keys.path()));
    QCOMPARE(next.quillbox()->password(), QStringLiteral("Пароль-1"));
    QCOMPARE(next.paycard()->paymePassword(), QStringLiteral("payme-2"));
    QCOMPARE(next.chz()->lmPassword(), QStringLiteral("lm-3"));
    QCOMPARE(next.crmShtrihm()->password(), 4711);
    QCOMPARE(quint8(rawStore().value("crm_shtrihm_classic/password").toByteArray().at(0)), Cipher::Version);

    const QByteArray stored = rawStore().value("quillbox/password").toByteArray();
    QCOMPARE(quint8(stored.at(0)), Cipher::Version);
    QVERIFY(!stored.contains(QStringLiteral("Пароль").toUtf8()));
    // The file itself is searched as well, in case a password were written in clear under some
    // other key.
    QFile file(testEnv().settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    QVERIFY(!onDisk.contains("payme-2"));
    QVERIFY(!onDisk.contains("lm-3"));
    QVERIFY(!onDisk.contains("4711"));

    // Each section has its own key: a container moved to another section
    // does not read.
    rawStore().setValue("paycard/payme_password", stored);
    Settings moved(keysIn(m_keys.path()));
    QCOMPARE(moved.paycard()->paymePassword(), QString());
}

void TestSettings::passwordUnderAnotherKeyReadsEmpty()
{
    {
        Settings settings(keysIn(m_keys.path()));
        settings.quillbox()->setPassword("secret");
    }
    // An empty directory makes the load create new random keys, so the stored password meets a key
    // it was not written with.
    QTemporaryDir otherKeys;
    LogCapture log;
    Settings other(keysIn(otherKeys.path()));
    QCOMPARE(other.quillbox()->password(), QString());
    QVERIFY(log.contains("Integrity check failed."));

    QByteArray damaged = rawStore().value("quillbox/password").toByteArray();
    // One flipped bit under the right key has to end like the wrong key does: an empty password,
    // not a slightly different one.
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x20);
    rawStore().setValue("quillbox/password", damaged);
    Settings same(keysIn(m_keys.path()));
    QCOMPARE(same.quillbox()->password(), QString());
}

void TestSettings::lmPasswordBase64Fallback()
{
    // Passwords may also be stored as Base64 of Latin-1 text. The lone byte e9 is not valid UTF-8,
    // so the value survives only if it is read as Latin-1.
    rawStore().setValue("lm_chz/lm_password", QByteArray("secr\xe9t").toBase64());
    Settings settings(keysIn(m_keys.path()));
    QCOMPARE(settings.chz()->lmPassword(), QString::fromLatin1("secr\xe9t"));
    // Writing the value back turns it into a container. Base64 is printable text and can't start
    // with the version byte 3, so the two forms are told apart by the first byte.
    settings.chz()->setLmPassword(settings.chz()->lmPassword());
    QCOMPARE(quint8(rawStore().value("lm_chz/lm_password").toByteArray().at(0)), Cipher::Version);
    QCOMPARE(settings.chz()->lmPassword(), QString::fromLatin1("secr\xe9t"));
}

void TestSettings::keyFile()
{
    QTemporaryDir dir;
    // The "conf" directory does not exist yet, so the load has to create it together with the
    // file.
    const QString path = dir.path() + "/conf/keys.ini";
    const CipherKeys first = CipherKeys::load(path);
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFile(path).permissions() & 0x0777 /* all but owner bits */,
             QFile::Permissions(QFile::ReadUser | QFile::WriteUser) & 0x0777);
    QCOMPARE(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());

    QSet<quint64> values;
    // Loading must fill every slot, and no two may share a value: with equal keys, a container
    // from one section would open in another.
    for (int k = 0; k < CipherKeys::KeyCount; ++k) {
        QVERIFY(first.key(CipherKeys::Key(k)).has_value());
        values.insert(*first.key(CipherKeys::Key(k)));
    }
    QCOMPARE(values.size(), int(CipherKeys::KeyCount)); // four different keys

    // The second load must find the first one's keys in the file. New ones would make every stored
    // password unreadable.
    const CipherKeys again = CipherKeys::load(path);
    for (int k = 0; k < CipherKeys::KeyCount; ++k)
        QCOMPARE(again.key(CipherKeys::Key(k)), first.key(CipherKeys::Key(k)));

    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // Loading an existing file also takes away a read right that others had gained, so the rights
    // are put in order on each load and not just at creation.
    CipherKeys::load(path);
    QVERIFY(!(QFile(path).permissions() & QFile::ReadOther));
}

void TestSettings::keyFileFromAdministrator()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/keys.ini";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Three cases in one file: a good key, read as hexadecimal 0xff, one that can't be parsed,
        // and the rest absent. Absent keys are generated, while both existing lines must stay as
        // they were written.
        file.write("cache_key=00000000000000ff\nquillbox_password_key=not-hex\n");
    }
    LogCapture log;
    const CipherKeys keys = CipherKeys::load(path);
    QCOMPARE(keys.key(CipherKeys::CacheKey), std::optional<quint64>(0xff));
    // A value that cannot be read is reported and never replaced.
    QVERIFY(!keys.key(CipherKeys::QuillboxPasswordKey).has_value());
    QVERIFY(keys.key(CipherKeys::PaycardPasswordKey).has_value());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.contains("quillbox_password_key=not-hex"));
    QVERIFY(content.contains("cache_key=00000000000000ff"));
    QVERIFY(log.contains("quillbox_password_key"));

    // Without its key the section cannot store the password, and says so.
    Settings settings(keys);
    // With no key nothing is stored in clear instead: the password reads back empty and the log
    // gives the reason.
    settings.quillbox()->setPassword("x");
    QCOMPARE(settings.quillbox()->password(), QString());
    QVERIFY(log.contains("No key set."));

    qputenv("QUILLBOX_KEY_FILE", path.toUtf8());
    QCOMPARE(CipherKeys::defaultPath(), path);
    // Removed again because the variable holds for the whole process and would point later loads
    // at a file that is deleted with this directory.
    qunsetenv("QUILLBOX_KEY_FILE");
}

void TestSettings::twoThreads()
{
    Settings settings(keysIn(m_keys.path()));
    // Workers only raise this flag and the main thread judges it after both have ended. It is
    // atomic because both may set it at once.
    std::atomic<bool> badRead{false};
    auto worker = [&](int id) {
        for (int i = 0; i < 300; ++i) {
            settings.cache()->setInetCheckTime(1000 + i);
            const int t = settings.cache()->inetCheckTime();
            // The other thread may write between the set and the get, so the exact value can't be
            // expected, only one that either could have written: 1000 to 1299.
            if (t < 1000 || t >= 1300)
                badRead = true;
            settings.pos()->setLastUser(QStringLiteral("user-%1-%2").arg(id).arg(i));
            if (!settings.pos()->lastUser().startsWith("user-"))
                badRead = true;
            // The password takes the longest way, through the cipher in both directions, so a mix
            // of two writes would show as an unreadable container and an empty result.
            settings.quillbox()->setPassword(QStringLiteral("p%1").arg(i));
            if (!settings.quillbox()->password().startsWith('p'))
                badRead = true;
        }
    };
    QThread *a = QThread::create(worker, 1);
    QThread *b = QThread::create(worker, 2);
    a->start();
    b->start();
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));
    delete a;
    delete b;
    QVERIFY(!badRead);
    // Whichever thread writes last, its final round has i = 299, so the value left is 1299 in any
    // interleaving.
    QCOMPARE(settings.cache()->inetCheckTime(), 1299);
}

QB_REGISTER_TEST(TestSettings)
#include "tst_settings.moc"
