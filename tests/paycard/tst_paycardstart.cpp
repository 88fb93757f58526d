// The card terminal at the agent's start: which driver the settings select,
// the stub when card payment is off or unknown, each family's start error,
// the simulators announced, the PayMe password kept and logged as a secret;
// and a payment on the started agent, its slip on the emulated register.
#include "arcusfolder.h"
#include "app/quillbox.h"
#include "http/httpserver.h"
#include "inprocessagent.h"
#include "logcapture.h"
#include "rawclient.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {
// A char array and not a QString, because the test searches the raw bytes of the settings file for
// it. It has to stay plain ASCII so that the fromLatin1 conversions give the same text.
const char PaymePassword[] = "Pm-s3cret-2026";

// Writes the terminal's settings as they stand before the agent starts. The PayMe password is not
// among them: terminalSelected() sets it through the settings object, whose way of storing it is
// under test.
void useTerminal(bool enabled, const QString &acquiring, const QString &arcusPath, const QString &arcusLibrary,
                 bool simulator)
{
    testEnv().setSetting("paycard/paycard_enabled", enabled);
    testEnv().setSetting("paycard/acquiring", acquiring);
    testEnv().setSetting("paycard/ingenico_arcuslib_path", arcusPath);
    testEnv().setSetting("paycard/ingenico_library_name", arcusLibrary);
    testEnv().setSetting("paycard/simulator", simulator);
    testEnv().setSetting("paycard/payme_login", "shop-12");
    // Writes the values out now, so that they are in place before the Settings object and the
    // agent are created.
    QSettings().sync();
}
} // namespace

// Each test starts a whole agent from the stored settings, so all settings have to be written
// before StartedAgent is created.
class TestPaycardStart : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void terminalSelected_data();
    void terminalSelected();
    void paymentOnTheStartedAgent();
};

// Every start here uses the emulated register, which needs no hardware and writes the slips it
// prints to the log. The driver is stored as a number, hence the cast.
void TestPaycardStart::init()
{
    testEnv().clearSettings();
    bindInProcessAgent();
    testEnv().setSetting("cash_register_machine/crm_enabled", true);
    testEnv().setSetting("cash_register_machine/driver", int(CRMSettings::Emulator));
}

void TestPaycardStart::terminalSelected_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("acquiring");
    // Matters for the Ingenico rows only; the other drivers do not use the Arcus folder.
    QTest::addColumn<bool>("arcusInstalled");
    QTest::addColumn<bool>("simulator");
    QTest::addColumn<QString>("acquiringName"); // empty: the stub; "!": the start stops
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("dialog");

    const QString stub = QStringLiteral("Создан обработчик-заглушка для платежных карт");
    // A valid terminal is named, but the switch is off, and the switch wins.
    QTest::newRow("card payment off") << false << "Ingenico (Arcus2)" << true << false << "" << stub << "";
    // An unknown name does not stop the start: the agent runs with the stub. A known terminal that
    // cannot be opened does stop it, as in the rows marked "!".
    QTest::newRow("unknown acquiring") << true << "Visa" << true << false << "" << "Выбран неизвестный тип эквайринга!"
                                       << "";
    QTest::newRow("Ingenico installed") << true << "Ingenico (Arcus2)" << true << false << "ingenico_arccomlib"
                                        << "Создан обработчик приема банковских карт через Ingenico" << "";
    // The log line and the dialog text spell one word differently, "удается" and "удаётся", so
    // neither can be reused for the other.
    QTest::newRow("Ingenico missing") << true << "Ingenico (Arcus2)" << false << false << "!"
                                      << "Не удается подключиться к платежному терминалу Ingenico"
                                      << "Не удаётся подключиться к платежному терминалу Ingenico";
    QTest::newRow("Sberbank simulated") << true << "Сбербанк" << false << true << "ingenico_sbrflib"
                                        << "Создан обработчик приема банковских карт через sbrf.dll" << "";
    QTest::newRow("PayMe simulated") << true << "PayMe" << false << true << "payme"
                                     << "Создан обработчик приема банковских карт через payme" << "";
#ifndef Q_OS_WIN
    // Without the simulator these two drivers work on Windows only, so elsewhere the start has to
    // fail with an explanation. The rows are left out on Windows, where this text does not apply.
    QTest::newRow("Sberbank needs Windows") << true << "Сбербанк" << false << false << "!"
                                            << "Не удается подключиться к платежному терминалу Сбербанка (sbrf.dll)"
                                            << "Не удаётся подключиться к платежному терминалу Сбербанка (sbrf.dll)\n"
                                               "Драйвер этого терминала работает только в Windows.";
    QTest::newRow("PayMe needs Windows") << true << "PayMe" << false << false << "!"
                                         << "Не удаётся подключиться к платежному терминалу"
                                         << "Не удаётся подключиться к платежному терминалу PayMe\n"
                                            "Драйвер этого терминала работает только в Windows.";
#endif
}

void TestPaycardStart::terminalSelected()
{
    QFETCH(bool, enabled);
    QFETCH(QString, acquiring);
    QFETCH(bool, arcusInstalled);
    QFETCH(bool, simulator);
    QFETCH(QString, acquiringName);
    QFETCH(QString, line);
    QFETCH(QString, dialog);

    ArcusFolder arcus;
    // For the "missing" case the folder is still there, but the settings name a library that it
    // does not contain.
    useTerminal(enabled, acquiring, arcus.path(),
                arcusInstalled ? ArcusFolder::libraryName() : QStringLiteral("dll/not-installed"), simulator);
    Settings settings;
    settings.paycard()->setPaymePassword(QString::fromLatin1(PaymePassword));
    // Puts the password into the settings file before the agent starts; otherwise the search of
    // the file below would prove nothing.
    settings.paycard()->sync();

    // Created before the agent, because the messages of the start itself are what is checked.
    LogCapture log;
    StartedAgent agent;
    QVERIFY2(log.contains(line), qPrintable(line));
    // A password is a secret wherever it goes: not in a log, not in clear in
    // the settings file.
    QVERIFY(!log.contains(QString::fromLatin1(PaymePassword)));
    QFile file(testEnv().settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(PaymePassword));
    // The password can still be read back in full, so it is absent from the file because it is
    // stored in another form, not because it was dropped.
    QCOMPARE(settings.paycard()->paymePassword(), QString::fromLatin1(PaymePassword));

    if (acquiringName == QLatin1String("!")) {
        QVERIFY(log.contains(QtCriticalMsg, line));
        // One error and no more, checked before first() is used, which needs a list that is not
        // empty.
        QCOMPARE(agent.errors.count(), 1);
        QCOMPARE(agent.errors.first().at(0).toString(), QStringLiteral("Ошибка инициализации платежного терминала"));
        QCOMPARE(agent.errors.first().at(1).toString(), dialog);
        QVERIFY(!agent.quillbox.server()->isListening());
        // The server does not listen after a failed start, so there is nothing to ask.
        return;
    }
    QVERIFY(agent.started());
    QVERIFY(log.contains(QtDebugMsg, "Создан HTTP обработчик для платежных карт"));
    const QJsonObject info = agent.ask("GET", "/api/paycard/");
    // An empty name stands for the stub, which reports that card payment is not enabled. Its
    // answer has no "acquiring", and a missing key reads as an empty string in the next check.
    QCOMPARE(info.value("enabled").toBool(), !acquiringName.isEmpty());
    QCOMPARE(info.value("acquiring").toString(), acquiringName);
    const QJsonArray simulated = agent.ask("GET", "/quillbox_common/dedovo/off/status").value("simulated_devices").toArray();
    // Checked both ways: a simulated terminal has to be announced, and a real one or the stub must
    // not be listed.
    QCOMPARE(simulated.contains(QStringLiteral("платёжный терминал")), simulator);
}

// The same payment path as in the handler's tests, but with the driver, the register and the
// endpoint put together by the agent from its settings. The amount of 42.1 has to reach the slip
// as 4210 kopecks.
void TestPaycardStart::paymentOnTheStartedAgent()
{
    ArcusFolder arcus;
    useTerminal(true, "Ingenico (Arcus2)", arcus.path(), ArcusFolder::libraryName(), false);
    Settings settings;

    LogCapture log;
    StartedAgent agent;
    QVERIFY(agent.started());
    // Shows that the driver was given the folder from the settings and not a default one.
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Ingenico arcuslib path: ") + arcus.path()));
    const QJsonObject paid = agent.ask("POST", "/api/paycard/pay", R"({"amount":42.1})");
    QCOMPARE(paid.value("error").toInt(-1), 0);
    // The emulated register prints the terminal's slip into the log.
    QTRY_VERIFY(log.contains(QtInfoMsg, "СЛИП-ЧЕК:"));
    QTRY_VERIFY(log.contains(QtInfoMsg, "Сумма (коп.): 4210"));
    QVERIFY(log.contains(QtInfoMsg, "Печать слип-чека платежного терминала прошла успешно."));
}

QB_REGISTER_TEST(TestPaycardStart)
#include "tst_paycardstart.moc"
