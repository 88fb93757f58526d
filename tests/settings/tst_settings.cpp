// The settings store through its sections: defaults on an empty store, bad
// stored values, derived values, the rules some setters carry, stored
// passwords, the key file and use from two threads.
#include "settings/settings.h"
#include "logcapture.h"
#include "testenv.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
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
    return CipherKeys::load(dir + QStringLiteral("/keys.ini"));
}

QSettings rawStore()
{
    return QSettings();
}
} // namespace

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void defaults_data();
    void defaults();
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
    QTemporaryDir m_keys;
};

void TestSettings::init()
{
    testEnv().clearSettings(); // drop what this process cached of the old file
}

void TestSettings::defaults_data()
{
    QTest::addColumn<Getter>("get");
    QTest::addColumn<QVariant>("expected");
    auto row = [](const char *name, Getter g, QVariant v) { QTest::newRow(name) << g << v; };
    const QString version = QCoreApplication::applicationVersion();

    row("logger/encoding", [](Settings &s) { return s.logger()->encoding(); }, "UTF-8");
    row("logger/path", [](Settings &s) { return s.logger()->path(); },
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/quillbox.log");
    row("logger/max_logfile_size", [](Settings &s) { return s.logger()->maxLogfileSize(); }, 10240);
    row("http_server/address", [](Settings &s) { return s.httpServer()->addressText(); }, "127.0.0.1");
    row("http_server/port", [](Settings &s) { return s.httpServer()->port(); }, 8051);
    row("http_server/max_tcp_connections", [](Settings &s) { return s.httpServer()->maxTcpConnections(); }, 100);
    row("http_server/tcp_read_write_time", [](Settings &s) { return s.httpServer()->tcpReadWriteTime(); }, 500);
    row("http_server/max_execution_time", [](Settings &s) { return s.httpServer()->maxExecutionTime(); }, 80000);
    row("proxy_server/proxy_timeout", [](Settings &s) { return s.proxyServer()->proxyTimeout(); }, 30000);
    row("proxy_server/internet_profile", [](Settings &s) { return s.proxyServer()->internetProfile(); }, 0);
    row("app_server/scheme", [](Settings &s) { return s.appServer()->scheme(); }, "https");
    row("app_server/host", [](Settings &s) { return s.appServer()->host(); }, QUILLBOX_DEFAULT_BACKEND_HOST);
    row("app_server/index_url", [](Settings &s) { return s.appServer()->indexUrl(); },
        "/addons/rorero_varori/login.php");
    row("app_server/help_url", [](Settings &s) { return s.appServer()->helpUrl(); },
        QUrl(QUILLBOX_DEFAULT_HELP_URL));
    row("cash_register_machine/crm_enabled", [](Settings &s) { return s.crm()->crmEnabled(); }, false);
    row("cash_register_machine/driver", [](Settings &s) { return s.crm()->driver(); }, 0u);
    row("cash_register_machine/emulator_enabled", [](Settings &s) { return s.crm()->emulatorEnabled(); }, false);
    row("cash_register_machine/connection_settings", [](Settings &s) { return s.crm()->connectionSettings(); }, "");
    row("cash_register_machine/code_card", [](Settings &s) { return s.crm()->codeCard(); }, 2);
    row("cash_register_machine/code_cash", [](Settings &s) { return s.crm()->codeCash(); }, 1);
    row("cash_register_machine/operator_name", [](Settings &s) { return s.crm()->operatorName(); }, "");
    row("cash_register_machine/auto_encashment", [](Settings &s) { return s.crm()->autoEncashment(); }, true);
    row("cash_register_machine/operators", [](Settings &s) { return s.crm()->operators().size(); }, 0);
    row("crm_pirit/portname", [](Settings &s) { return s.crmPirit()->portName(); }, "");
    row("crm_pirit/baudrate", [](Settings &s) { return s.crmPirit()->baudRate(); }, 0);
    row("crm_atol_10/device_settings", [](Settings &s) { return s.crmAtol10()->deviceSettings(); }, "");
    row("egais/enabled", [](Settings &s) { return s.egais()->enabled(); }, false);
    row("egais/fsrar_id", [](Settings &s) { return s.egais()->fsrarId(); }, "");
    row("egais/utm_address", [](Settings &s) { return s.egais()->utmAddress(); }, "");
    row("egais/ignore_slip_error", [](Settings &s) { return s.egais()->ignoreSlipError(); }, false);
    row("quillbox/client_id", [](Settings &s) { return s.quillbox()->clientId(); }, "");
    row("quillbox/pos_id", [](Settings &s) { return s.quillbox()->posId(); }, "");
    row("quillbox/pos_name", [](Settings &s) { return s.quillbox()->posName(); }, "");
    row("quillbox/org_name", [](Settings &s) { return s.quillbox()->orgName(); }, "");
    row("quillbox/cashbox_number", [](Settings &s) { return s.quillbox()->cashboxNumber(); }, 0);
    row("quillbox/login", [](Settings &s) { return s.quillbox()->login(); }, "");
    row("quillbox/password", [](Settings &s) { return s.quillbox()->password(); }, "");
    row("quillbox/ccm_pos_set_url_pattern", [](Settings &s) { return s.quillbox()->ccmPosSetUrlPattern(); }, "");
    row("quillbox/first_start", [](Settings &s) { return s.quillbox()->firstStart(); }, true);
    row("quillbox/current_app_version", [](Settings &s) { return s.quillbox()->currentAppVersion(); }, version);
    row("quillbox/last_app_version", [](Settings &s) { return s.quillbox()->lastAppVersion(); }, version);
    row("quillbox/last_app_installer_url", [](Settings &s) { return s.quillbox()->lastAppInstallerUrl(); }, QUrl());
    row("quillbox/unstable", [](Settings &s) { return s.quillbox()->unstable(); }, false);
    row("quillbox/autoupdate_on", [](Settings &s) { return s.quillbox()->autoupdateOn(); }, false);
    row("quillbox/autoupdate_prerelease", [](Settings &s) { return s.quillbox()->autoupdatePrerelease(); }, false);
    row("pos/cur_name", [](Settings &s) { return s.pos()->curName(); }, "");
    row("pos/disable_negative_sales", [](Settings &s) { return s.pos()->disableNegativeSales(); }, false);
    row("pos/no_store_sales", [](Settings &s) { return s.pos()->noStoreSales(); }, 0);
    row("pos/server_time_delta", [](Settings &s) { return s.pos()->serverTimeDelta(); }, 0);
    row("pos/last_session", [](Settings &s) { return s.pos()->lastSession(); }, "");
    row("pos/last_session_update", [](Settings &s) { return s.pos()->lastSessionUpdate(); }, 0u);
    row("pos/last_update_goods", [](Settings &s) { return s.pos()->lastUpdateGoods(); }, "");
    row("pos/last_update_outcomes", [](Settings &s) { return s.pos()->lastUpdateOutcomes(); }, "");
    row("pos/last_update_clients", [](Settings &s) { return s.pos()->lastUpdateClients(); }, "");
    row("pos/last_user", [](Settings &s) { return s.pos()->lastUser(); }, "");
    row("pos/users", [](Settings &s) { return s.pos()->userLogins(); }, QStringList());
    row("cache/cache_enabled", [](Settings &s) { return s.cache()->cacheEnabled(); }, true);
    row("cache/inet_check_timeout", [](Settings &s) { return s.cache()->inetCheckTimeout(); }, 5000);
    row("cache/inet_check_time", [](Settings &s) { return s.cache()->inetCheckTime(); }, 30000);
    row("cache/inet_check_retry_count", [](Settings &s) { return s.cache()->inetCheckRetryCount(); }, 1);
    row("cache/preload_files", [](Settings &s) { return s.cache()->preloadFiles(); }, QStringList());
    row("cache/static_files", [](Settings &s) { return s.cache()->staticFiles(); }, QStringList());
    row("cache/static_version", [](Settings &s) { return s.cache()->staticVersion(); }, "no version");
    row("references/goods_updater_enabled", [](Settings &s) { return s.references()->goodsUpdaterEnabled(); }, true);
    row("references/goods_update_delay", [](Settings &s) { return s.references()->goodsUpdateDelay(); }, 900000);
    row("references/goods_update_page_size", [](Settings &s) { return s.references()->goodsUpdatePageSize(); }, 500);
    row("references/goods_update_insert_sleep", [](Settings &s) { return s.references()->goodsUpdateInsertSleep(); }, 10);
    row("references/editnull_updater_enabled", [](Settings &s) { return s.references()->editnullUpdaterEnabled(); }, true);
    row("references/editnull_update_delay", [](Settings &s) { return s.references()->editnullUpdateDelay(); }, 900000);
    row("references/outcomelist_updater_enabled", [](Settings &s) { return s.references()->outcomelistUpdaterEnabled(); }, true);
    row("references/outcomelist_update_page_size", [](Settings &s) { return s.references()->outcomelistUpdatePageSize(); }, 500);
    row("references/outcomelist_update_insert_sleep", [](Settings &s) { return s.references()->outcomelistUpdateInsertSleep(); }, 10);
    row("references/editnull_handler_enabled", [](Settings &s) { return s.references()->editnullHandlerEnabled(); }, true);
    row("references/goods_handler_enabled", [](Settings &s) { return s.references()->goodsHandlerEnabled(); }, true);
    row("references/returninedit_handler_enabled", [](Settings &s) { return s.references()->returnineditHandlerEnabled(); }, true);
    row("references/returnineditnull_handler_enabled", [](Settings &s) { return s.references()->returnineditnullHandlerEnabled(); }, true);
    row("references/shift_status_handler_enabled", [](Settings &s) { return s.references()->shiftStatusHandlerEnabled(); }, true);
    row("scale/scale_enabled", [](Settings &s) { return s.scale()->scaleEnabled(); }, false);
    row("scale/scale_type", [](Settings &s) { return s.scale()->scaleType(); }, 0u);
    row("scale/port", [](Settings &s) { return s.scale()->port(); }, "COM1");
    row("scale/baud_rate", [](Settings &s) { return s.scale()->baudRate(); }, 9600);
    row("customer_display/customer_display_enabled", [](Settings &s) { return s.customerDisplay()->customerDisplayEnabled(); }, false);
    row("customer_display/port_name", [](Settings &s) { return s.customerDisplay()->portName(); }, "COM1");
    row("customer_display/baud_rate", [](Settings &s) { return s.customerDisplay()->baudRate(); }, 9600);
    row("paycard/paycard_enabled", [](Settings &s) { return s.paycard()->paycardEnabled(); }, false);
    row("paycard/acquiring", [](Settings &s) { return s.paycard()->acquiring(); }, "");
    row("paycard/ingenico_arcuslib_path", [](Settings &s) { return s.paycard()->ingenicoArcuslibPath(); }, "C:\\Arcus2\\");
    row("paycard/ingenico_currency_code", [](Settings &s) { return s.paycard()->ingenicoCurrencyCode(); }, "643");
    row("paycard/payme_login", [](Settings &s) { return s.paycard()->paymeLogin(); }, "");
    row("paycard/payme_password", [](Settings &s) { return s.paycard()->paymePassword(); }, "");
    row("paycard/payme_device_id", [](Settings &s) { return s.paycard()->paymeDeviceId(); }, "");
    row("paycard/payme_device_name", [](Settings &s) { return s.paycard()->paymeDeviceName(); }, "");
    row("paycard/payme_test_env", [](Settings &s) { return s.paycard()->paymeTestEnv(); }, false);
    row("shtrihm/shtrihm_enabled", [](Settings &s) { return s.shtrihm()->shtrihmEnabled(); }, false);
    row("shtrihm/path", [](Settings &s) { return s.shtrihm()->path(); }, "");
    row("shtrihm/data_url", [](Settings &s) { return s.shtrihm()->dataUrl(); }, "/{client}/dedovo/shtrihm/{pos}/data");
    row("shtrihm/push_delay", [](Settings &s) { return s.shtrihm()->pushDelay(); }, 600000);
    row("shtrihm/pull_delay", [](Settings &s) { return s.shtrihm()->pullDelay(); }, 3600000);
    row("shtrihm/pull_auto", [](Settings &s) { return s.shtrihm()->pullAuto(); }, false);
    row("shtrihm/pull_filename", [](Settings &s) { return s.shtrihm()->pullFilename(); }, "settings.spr");
    row("shtrihm/pull_flag_filename", [](Settings &s) { return s.shtrihm()->pullFlagFilename(); }, "settingsflag.flz");
    row("shtrihm/push_flag_filename", [](Settings &s) { return s.shtrihm()->pushFlagFilename(); }, "transactionsflag.flz");
    row("lm_chz/lm_enabled", [](Settings &s) { return s.chz()->lmEnabled(); }, false);
    row("lm_chz/lm_host", [](Settings &s) { return s.chz()->lmHost(); }, "localhost");
    row("lm_chz/lm_port", [](Settings &s) { return s.chz()->lmPort(); }, 5995);
    row("lm_chz/lm_user_name", [](Settings &s) { return s.chz()->lmUserName(); }, "");
    row("lm_chz/lm_password", [](Settings &s) { return s.chz()->lmPassword(); }, "");
    row("lm_chz/x_api_key", [](Settings &s) { return s.chz()->xApiKey(); }, "");
    row("lm_chz/cdn_host", [](Settings &s) { return s.chz()->cdnHost(); }, "");
}

void TestSettings::defaults()
{
    QFETCH(Getter, get);
    QFETCH(QVariant, expected);
    Settings settings(keysIn(m_keys.path()));
    const QVariant value = get(settings);
    QCOMPARE(value, expected);
}

void TestSettings::wrongTypesReadAsDefaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<Getter>("get");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("int from text") << "http_server/port" << QVariant("eighty")
                                   << Getter([](Settings &s) { return s.httpServer()->port(); }) << QVariant(8051);
    QTest::newRow("int from a list") << "cache/inet_check_time" << QVariant(QStringList{"1", "2"})
                                     << Getter([](Settings &s) { return s.cache()->inetCheckTime(); })
                                     << QVariant(30000);
    QTest::newRow("bool from text") << "cache/cache_enabled" << QVariant("perhaps")
                                    << Getter([](Settings &s) { return s.cache()->cacheEnabled(); }) << QVariant(true);
    QTest::newRow("bool from 0") << "cache/cache_enabled" << QVariant("0")
                                 << Getter([](Settings &s) { return s.cache()->cacheEnabled(); }) << QVariant(false);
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

    rawStore().setValue(key, stored);
    Settings settings(keysIn(m_keys.path()));
    QCOMPARE(get(settings), expected);
}

void TestSettings::backendUrl_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("url");

    QTest::newRow("https default port") << "https" << "cloud.example" << "https://cloud.example:443";
    QTest::newRow("http default port") << "http" << "cloud.example" << "http://cloud.example:80";
    QTest::newRow("host with port") << "http" << "127.0.0.1:18080" << "http://127.0.0.1:18080";
    QTest::newRow("https with port") << "https" << "staging.example:8443" << "https://staging.example:8443";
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
    QCOMPARE(settings.appServer()->sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
}

void TestSettings::frontPage_data()
{
    QTest::addColumn<QString>("indexUrl");
    QTest::addColumn<QString>("posId");
    QTest::addColumn<QString>("page");

    QTest::newRow("with fragment") << "/app/login.php#main" << "7" << "/app/login.php?pos_id=7#main";
    QTest::newRow("without fragment") << "/app/login.php" << "7" << "/app/login.php?pos_id=7";
    QTest::newRow("no point of sale") << "/app/login.php#main" << "" << "/app/login.php#main";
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
    QVERIFY(settings.dataDirectory().startsWith(testEnv().home()));
}

void TestSettings::driverNoneSwitchesRegisterOff()
{
    Settings settings(keysIn(m_keys.path()));
    settings.crm()->setCrmEnabled(true);
    settings.crm()->setDriver(CRMSettings::Atol10);
    QVERIFY(settings.crm()->crmEnabled());
    settings.crm()->setDriver(CRMSettings::None);
    QVERIFY(!settings.crm()->crmEnabled());
    QCOMPARE(settings.crm()->driver(), 0u);
}

void TestSettings::xApiKeyAnnouncedOnlyOnChange()
{
    Settings settings(keysIn(m_keys.path()));
    QSignalSpy spy(settings.chz(), &ChZSettings::xAPIKeyChanged);
    settings.chz()->setXApiKey("token-1");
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
    const uint before = uint(QDateTime::currentSecsSinceEpoch());
    settings.pos()->setLastSession(session);
    QCOMPARE(settings.pos()->lastSession(), session);
    QVERIFY(settings.pos()->lastSessionUpdate() >= before);
    QVERIFY(settings.pos()->lastSessionUpdate() <= uint(QDateTime::currentSecsSinceEpoch()));
    QVERIFY(log.contains(QStringLiteral("Set last session: %1").arg(session.size())));
    for (const QString &m : log.messages())
        QVERIFY(!m.contains(session));

    settings.pos()->setLastSession(QString());
    QCOMPARE(settings.pos()->lastSessionUpdate(), 0u);
}

void TestSettings::usersSubgroups()
{
    Settings settings(keysIn(m_keys.path()));
    PosSettings *pos = settings.pos();
    pos->setUserPasswdHash("kassir@shop.ru", "h1");
    pos->setUserLastSeen("kassir@shop.ru", "13_12_2026");
    pos->setUserPasswdHash("../evil/x", "h2");
    pos->setUserPasswdHash("100%", "h3");

    QStringList logins = pos->userLogins();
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
    settings.crm()->setOperators({{"3", "Сидоров"}});
    const QMap<QString, QString> expected{{"3", "Сидоров"}};
    QCOMPARE(settings.crm()->operators(), expected);
}

void TestSettings::cachedValuesUntilSave()
{
    rawStore().setValue("cash_register_machine/operator_name", "Иванова");
    rawStore().setValue("crm_pirit/portname", "/dev/ttyS0");
    Settings settings(keysIn(m_keys.path()));
    rawStore().setValue("cash_register_machine/operator_name", "changed behind our back");
    QCOMPARE(settings.crm()->operatorName(), QStringLiteral("Иванова"));

    settings.crm()->setOperatorName("Петров");
    settings.crm()->setAutoEncashment(false);
    settings.crmPirit()->setBaudRate(57600);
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

    Settings next(keysIn(m_keys.path()));
    QCOMPARE(next.quillbox()->password(), QStringLiteral("Пароль-1"));
    QCOMPARE(next.paycard()->paymePassword(), QStringLiteral("payme-2"));
    QCOMPARE(next.chz()->lmPassword(), QStringLiteral("lm-3"));
    QCOMPARE(next.crmShtrihm()->password(), 4711);
    QCOMPARE(quint8(rawStore().value("crm_shtrihm_classic/password").toByteArray().at(0)), Cipher::Version);

    const QByteArray stored = rawStore().value("quillbox/password").toByteArray();
    QCOMPARE(quint8(stored.at(0)), Cipher::Version);
    QVERIFY(!stored.contains(QStringLiteral("Пароль").toUtf8()));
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
    QTemporaryDir otherKeys;
    LogCapture log;
    Settings other(keysIn(otherKeys.path()));
    QCOMPARE(other.quillbox()->password(), QString());
    QVERIFY(log.contains("Integrity check failed."));

    QByteArray damaged = rawStore().value("quillbox/password").toByteArray();
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x20);
    rawStore().setValue("quillbox/password", damaged);
    Settings same(keysIn(m_keys.path()));
    QCOMPARE(same.quillbox()->password(), QString());
}

void TestSettings::lmPasswordBase64Fallback()
{
    rawStore().setValue("lm_chz/lm_password", QByteArray("secr\xe9t").toBase64());
    Settings settings(keysIn(m_keys.path()));
    QCOMPARE(settings.chz()->lmPassword(), QString::fromLatin1("secr\xe9t"));
    settings.chz()->setLmPassword(settings.chz()->lmPassword());
    QCOMPARE(quint8(rawStore().value("lm_chz/lm_password").toByteArray().at(0)), Cipher::Version);
    QCOMPARE(settings.chz()->lmPassword(), QString::fromLatin1("secr\xe9t"));
}

void TestSettings::keyFile()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/conf/keys.ini";
    const CipherKeys first = CipherKeys::load(path);
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFile(path).permissions() & 0x0777 /* all but owner bits */,
             QFile::Permissions(QFile::ReadUser | QFile::WriteUser) & 0x0777);
    QCOMPARE(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());

    QSet<quint64> values;
    for (int k = 0; k < CipherKeys::KeyCount; ++k) {
        QVERIFY(first.key(CipherKeys::Key(k)).has_value());
        values.insert(*first.key(CipherKeys::Key(k)));
    }
    QCOMPARE(values.size(), int(CipherKeys::KeyCount)); // four different keys

    const CipherKeys again = CipherKeys::load(path);
    for (int k = 0; k < CipherKeys::KeyCount; ++k)
        QCOMPARE(again.key(CipherKeys::Key(k)), first.key(CipherKeys::Key(k)));

    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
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
    settings.quillbox()->setPassword("x");
    QCOMPARE(settings.quillbox()->password(), QString());
    QVERIFY(log.contains("No key set."));

    qputenv("QUILLBOX_KEY_FILE", path.toUtf8());
    QCOMPARE(CipherKeys::defaultPath(), path);
    qunsetenv("QUILLBOX_KEY_FILE");
}

void TestSettings::twoThreads()
{
    Settings settings(keysIn(m_keys.path()));
    std::atomic<bool> badRead{false};
    auto worker = [&](int id) {
        for (int i = 0; i < 300; ++i) {
            settings.cache()->setInetCheckTime(1000 + i);
            const int t = settings.cache()->inetCheckTime();
            if (t < 1000 || t >= 1300)
                badRead = true;
            settings.pos()->setLastUser(QStringLiteral("user-%1-%2").arg(id).arg(i));
            if (!settings.pos()->lastUser().startsWith("user-"))
                badRead = true;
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
    QCOMPARE(settings.cache()->inetCheckTime(), 1299);
}

QB_REGISTER_TEST(TestSettings)
#include "tst_settings.moc"
