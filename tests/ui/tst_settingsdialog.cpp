// The binding wizard and the settings dialog in this process, driven by
// object name against the fake backend: a refused and then an accepted
// login, the shop and point-of-sale lists, a hung backend shown on the page
// within its bound while the window stays live, a list URL that is not the
// backend's, a device switched on through its wizard and off with its
// button, cancel storing nothing, confirm storing and registering the agent,
// a registration that fails keeping the dialog open, and the QR test print.
// Every page leaves a screenshot in the test output.
#include "fakebackend.h"
#include "logcapture.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"
#include "ui/settingsdialognew.h"
#include "ui/wizard/cashboxwizard.h"
#include "ui/wizard/wizardbusy.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

namespace {
// The one account the fake accepts: respond() compares both strings exactly, and the tests type or
// store them. The password is also searched for in the raw settings file, so it has to be text
// that would not turn up there by chance.
const char *Account = "owner@shop";
const char *AccountPassword = "s3cret-owner";

// The backend of a shop owner with two shops, the second with two points
// of sale; the login's URLs point at the same backend.
class OwnerBackend
{
public:
    // The responder captures this, so the object has to stay where it was built. respond() reads
    // the public fields at each request, which lets a test change shopList, loginHangs or
    // registration after start() and even between two requests.
    OwnerBackend()
    {
        m_http.setResponder([this](const FakeBackend::Request &r) { return respond(r); });
    }
    bool start() { return m_http.start(); }
    FakeBackend &http() { return m_http; }
    QString base() const { return QStringLiteral("http://") + m_http.hostAndPort(); }
    // Where the login sends the shop list (default: here).
    QString shopList;
    // The answer the registration gets.
    FakeBackend::Reply registration{200, {{"Content-Type", "application/json"}}, R"({"result":"ok"})"};
    // Checked before the credentials, so even a right login gets no answer while this is set.
    bool loginHangs = false;

    // Only requests for shop id2 and point of sale 17 count. A registration sent under another
    // shop or point of sale shows up here as a missing one.
    QList<FakeBackend::Request> registrations() const { return m_http.requestsTo("/webapi/id2/pos/17/ccm.php"); }

private:
    // Login comes first because it is the one path that works without a session. Everything after
    // the cookie check needs the session handed out by login, and nullopt means this backend has
    // no answer of its own for the request.
    std::optional<FakeBackend::Reply> respond(const FakeBackend::Request &r)
    {
        const FakeBackend::Headers json{{"Content-Type", "application/json"}};
        if (r.path == QLatin1String("/webapi/login.php")) {
            if (loginHangs)
                return FakeBackend::Reply(200, {}, {}, 0, false, true);
            const QJsonObject login = QJsonDocument::fromJson(r.body).object();
            // A refusal sets no cookie, so a client that goes on to the lists after a 401 gets
            // nothing from them either.
            if (login.value("login").toString() != QLatin1String(Account)
                || login.value("password").toString() != QLatin1String(AccountPassword))
                return FakeBackend::Reply(401, json, R"({"error":"wrong login"})");
            // The URLs carry percent-encoded placeholders: %7B%2A%7D is {*} and stands for the
            // shop's url_prefix, %7B%2A%2A%7D is {**} and stands for the point of sale's id. With
            // id2 and 17 the last one becomes /webapi/id2/pos/17/ccm.php, the path answered below.
            const QJsonObject urls{{"shop_list", shopList.isEmpty() ? base() + "/webapi/shops.php" : shopList},
                                   {"pos_list", base() + "/webapi/%7B%2A%7D/poses.php"},
                                   {"ccm_pos_set", base() + "/webapi/%7B%2A%7D/pos/%7B%2A%2A%7D/ccm.php"}};
            return FakeBackend::Reply(200, {{"Content-Type", "application/json"}, {"Set-Cookie", "session=owner-session; path=/"}},
                                      QJsonDocument(QJsonObject{{"urls", urls}}).toJson(QJsonDocument::Compact));
        }
        // The whole header is compared, so the client must send back just the name and value; the
        // path attribute of Set-Cookie is not part of it, and a second cookie would fail the
        // match.
        if (r.header("Cookie") != "session=owner-session")
            return std::nullopt;
        if (r.path == QLatin1String("/webapi/shops.php")) {
            // Only the second shop, id2, has a points-of-sale list below, so a test that goes past
            // the shop page has to select index 1.
            const QJsonArray shops{QJsonObject{{"name", "Лавка на Садовой"}, {"url_prefix", "id1"}},
                                   QJsonObject{{"name", "Магазин у вокзала"}, {"url_prefix", "id2"}}};
            return FakeBackend::Reply(200, json, QJsonDocument(QJsonObject{{"shops", shops}}).toJson());
        }
        if (r.path == QLatin1String("/webapi/id2/poses.php")) {
            // The ids are JSON numbers, while the wizard test reads the item data as the string
            // "17"; the conversion is on the client's side.
            const QJsonArray poses{QJsonObject{{"name", "Касса 1"}, {"id", 16}}, QJsonObject{{"name", "Касса 2"}, {"id", 17}}};
            return FakeBackend::Reply(200, json, QJsonDocument(QJsonObject{{"poses", poses}}).toJson());
        }
        // Returned as it stands at this moment, so a test can let one registration hang and the
        // next one succeed by assigning the field in between.
        if (r.path == QLatin1String("/webapi/id2/pos/17/ccm.php"))
            return registration;
        return std::nullopt;
    }

    FakeBackend m_http;
};

void pointAt(const OwnerBackend &backend)
{
    testEnv().clearSettings();
    testEnv().setSetting("app_server/scheme", "http");
    testEnv().setSetting("app_server/host", backend.base().mid(7));
    // Writes pending changes out and picks up those made elsewhere, so a Settings object built
    // next starts from the values set above.
    QSettings().sync();
}

// The QVERIFY here returns from this helper only: a picture that can't be saved marks the test as
// failed, but the calling test runs on.
void screenshot(QWidget *widget, const QString &name)
{
    const QString dir = QStringLiteral(QB_TEST_OUTPUT_DIR "/settings");
    QDir().mkpath(dir);
    QVERIFY(widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Searches the whole tree below the parent, not just direct children. A miss gives null, and since
// most callers use the result at once, the warning is what tells which object name was missing.
template<typename T>
T *child(QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qWarning() << "no" << name;
    return found;
}

// isVisibleTo() asks whether the label would show if the page did, so a page that is itself not on
// screen still reports its error. A hidden label counts as no error, even if it still holds old
// text.
QString pageError(QWizardPage *page)
{
    QLabel *error = child<QLabel>(page, "error");
    return error && error->isVisibleTo(page) ? error->text() : QString();
}

// The wizard's pages are shown one at a time: the page's busy line.
bool pageBusy(QWizard *wizard)
{
    // Searched by type under the current page alone, so a busy line on another page has no
    // influence.
    WizardBusy *busy = wizard->currentPage()->findChild<WizardBusy *>();
    return busy && busy->isBusy();
}

// Waits for the named box with the event loop running, so it may be called before the box is up.
// The text is copied before the click because the box is gone afterwards.
void closeBox(QWidget *parent, const char *name, QString *text = nullptr)
{
    QMessageBox *box = nullptr;
    QTRY_VERIFY((box = parent->findChild<QMessageBox *>(QString::fromLatin1(name))) != nullptr);
    if (text)
        *text = box->text();
    box->button(QMessageBox::Ok)->click();
    // findChild() also finds hidden children, so this waits until the box is deleted, not just
    // closed. A later box of the same name can then not be mistaken for this one.
    QTRY_VERIFY(!parent->findChild<QMessageBox *>(QString::fromLatin1(name)));
}
} // namespace

// Qt Test runs each private slot as a test, except init() and the _data slots: a _data slot
// supplies the rows for the test of the same name, which then runs once per row.
class TestSettingsDialog : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void bindThroughTheWizard();
    void storedAccountFillsTheEdits_data();
    void storedAccountFillsTheEdits();
    void hungBackendShownOnThePage();
    void listElsewhereIsNotAsked();
    void cancelStoresNothing();
    void confirmStoresAndRegisters_data();
    void confirmStoresAndRegisters();
    void failedRegistrationKeepsTheDialog();
    void qrTestPrint_data();
    void qrTestPrint();
    void everyPageOnScreen();
};

// Runs before every test and before every data row, so no row sees what an earlier one stored.
void TestSettingsDialog::init()
{
    testEnv().clearSettings();
}

// Walks the wizard from login to Finish against one backend, then reads the result back through a
// second Settings object, so that stored values are checked and not the ones in memory.
void TestSettingsDialog::bindThroughTheWizard()
{
    OwnerBackend backend;
    QVERIFY(backend.start());
    pointAt(backend);
    Settings settings;
    CashboxWizard wizard(&settings);
    wizard.restart();
    wizard.show();
    QLineEdit *login = child<QLineEdit>(&wizard, "login");
    QLineEdit *password = child<QLineEdit>(&wizard, "password");
    QVERIFY(login && password);
    QAbstractButton *next = wizard.button(QWizard::NextButton);
    QVERIFY(!next->isEnabled()); // nothing typed, nothing stored
    login->setText(Account);
    password->setText("wrong");
    // Next only asks for both edits to be filled; whether the password is right is known only from
    // the backend's answer.
    QVERIFY(next->isEnabled());
    screenshot(&wizard, "binding-1-login");

    // Refused: the box of the login, the reason on the page, still on it.
    next->click();
    QString boxText;
    closeBox(&wizard, "login_error_box", &boxText);
    QVERIFY(boxText.startsWith("Указаны неверные e-mail и пароль. Если Вы забыли пароль, восстановите его на "));
    QCOMPARE(wizard.currentId(), int(CashboxWizard::LoginPage));
    QVERIFY(pageError(wizard.currentPage()).contains("HTTP 401"));
    QVERIFY(next->isEnabled());

    // Only the password is replaced: the login typed before the refusal has to be still in its
    // edit for this second try to succeed.
    password->setText(AccountPassword);
    next->click();
    // The page changes only when the login's answer has arrived, hence the waiting compare; the
    // shop list is a further request and is waited for separately.
    QTRY_COMPARE(wizard.currentId(), int(CashboxWizard::ShopPage));
    QComboBox *shops = child<QComboBox>(&wizard, "client_id");
    QTRY_COMPARE(shops->count(), 2);
    QTRY_VERIFY(next->isEnabled());
    QCOMPARE(shops->itemText(1), QStringLiteral("Магазин у вокзала"));
    shops->setCurrentIndex(1);
    screenshot(&wizard, "binding-2-shop");
    next->click();
    // No waiting here: going from shop to point of sale needs no answer first. The list is loaded
    // on the new page, so its count is waited for below.
    QCOMPARE(wizard.currentId(), int(CashboxWizard::PosPage));
    QComboBox *poses = child<QComboBox>(&wizard, "pos_id");
    QTRY_COMPARE(poses->count(), 2);
    QCOMPARE(poses->itemData(1).toString(), QStringLiteral("17"));
    poses->setCurrentIndex(1);
    QTRY_VERIFY(wizard.button(QWizard::FinishButton)->isEnabled());
    screenshot(&wizard, "binding-3-pos");
    // The session went to the lists, and only to the backend's own paths.
    QCOMPARE(backend.http().requestsTo("/webapi/id2/poses.php").size(), 1);

    // Has to be connected before Finish is clicked, since accepted is emitted only once and the
    // stored values checked below come from this call.
    QObject::connect(&wizard, &QDialog::accepted, &wizard, &CashboxWizard::saveSettings);
    wizard.button(QWizard::FinishButton)->click();
    QTRY_VERIFY(!wizard.isVisible());

    // What a fresh start reads, and the password never in the clear.
    Settings stored;
    QCOMPARE(stored.quillbox()->login(), QString::fromLatin1(Account));
    QCOMPARE(stored.quillbox()->password(), QString::fromLatin1(AccountPassword));
    QCOMPARE(stored.quillbox()->clientId(), QStringLiteral("id2"));
    QCOMPARE(stored.quillbox()->posId(), QStringLiteral("17"));
    QCOMPARE(stored.quillbox()->orgName(), QStringLiteral("Магазин у вокзала"));
    QCOMPARE(stored.quillbox()->posName(), QStringLiteral("Касса 2"));
    // The pattern from the login with both placeholders filled in: {*} by id2 and {**} by 17.
    QCOMPARE(stored.quillbox()->registerSettingsUrl(), backend.base() + "/webapi/id2/pos/17/ccm.php");
    QFile file(testEnv().settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Searches the raw bytes of the file, while password() above returned the same text, so the
    // password has to be stored in a changed form that can be turned back.
    QVERIFY(!file.readAll().contains(AccountPassword));
}

void TestSettingsDialog::storedAccountFillsTheEdits_data()
{
    QTest::addColumn<QString>("typedLogin");
    QTest::addColumn<QString>("expectedLogin");
    QTest::addColumn<QString>("expectedPassword");
    QTest::newRow("nothing typed") << QString() << "stored@shop" << "stored-pass";
    // The two edits are filled independently: a typed login is kept, and the empty password beside
    // it still gets the stored one.
    QTest::newRow("login typed") << "typed@shop" << "typed@shop" << "stored-pass";
}

void TestSettingsDialog::storedAccountFillsTheEdits()
{
    QFETCH(QString, typedLogin);
    QFETCH(QString, expectedLogin);
    QFETCH(QString, expectedPassword);
    {
        // A block of its own, so the writer is synced and destroyed before the Settings under test
        // is built.
        Settings writer;
        writer.quillbox()->setLogin("stored@shop");
        writer.quillbox()->setPassword("stored-pass");
        writer.syncAll();
    }
    Settings settings;
    CashboxWizard wizard(&settings);
    // Typed before restart(), which is what fills the edits from the settings; setting the text
    // afterwards would not show whether typed text survives. The null string of the first row
    // leaves the edit empty.
    child<QLineEdit>(&wizard, "login")->setText(typedLogin);
    wizard.restart();
    QCOMPARE(child<QLineEdit>(&wizard, "login")->text(), expectedLogin);
    QCOMPARE(child<QLineEdit>(&wizard, "password")->text(), expectedPassword);
}

void TestSettingsDialog::hungBackendShownOnThePage()
{
    OwnerBackend backend;
    QVERIFY(backend.start());
    backend.loginHangs = true;
    pointAt(backend);
    Settings settings;
    CashboxWizard wizard(&settings);
    // Short enough to keep the test quick, and well within the few seconds a QTRY check waits by
    // default.
    wizard.setRequestTimeout(400);
    wizard.restart();
    wizard.show();
    child<QLineEdit>(&wizard, "login")->setText(Account);
    child<QLineEdit>(&wizard, "password")->setText(AccountPassword);
    QAbstractButton *next = wizard.button(QWizard::NextButton);
    next->click();
    // Working: said on the page, no second login to be started, and the
    // window's thread keeps serving events meanwhile.
    QVERIFY(pageBusy(&wizard));
    // Checked directly after the click with no event loop in between, so the page must lock itself
    // within the click and not when the request gets going.
    QVERIFY(!next->isEnabled());
    QVERIFY(!child<QLineEdit>(&wizard, "login")->isEnabled());
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(20);
    screenshot(&wizard, "binding-1-login-busy");
    QString boxText;
    closeBox(&wizard, "login_error_box", &boxText);
    // At 20 ms a tick, a 400 ms wait has room for about 20 ticks. Asking for 5 leaves slack for a
    // slow machine but still fails if the window's thread is blocked during the request.
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QVERIFY(pageError(wizard.currentPage()).contains("не ответил"));
    QVERIFY(!pageBusy(&wizard));
    QVERIFY(next->isEnabled());
    QCOMPARE(wizard.currentId(), int(CashboxWizard::LoginPage));
}

// The login succeeds but names a shop list on a second server. The wizard has to move to the shop
// page, show an error there and send that server nothing, so the session cookie does not reach it.
void TestSettingsDialog::listElsewhereIsNotAsked()
{
    OwnerBackend backend;
    QVERIFY(backend.start());
    FakeBackend stranger;
    QVERIFY(stranger.start());
    backend.shopList = QStringLiteral("http://") + stranger.hostAndPort() + "/webapi/shops.php";
    pointAt(backend);
    Settings settings;
    CashboxWizard wizard(&settings);
    wizard.restart();
    wizard.show();
    child<QLineEdit>(&wizard, "login")->setText(Account);
    child<QLineEdit>(&wizard, "password")->setText(AccountPassword);
    wizard.button(QWizard::NextButton)->click();
    QTRY_COMPARE(wizard.currentId(), int(CashboxWizard::ShopPage));
    // Waiting for the error comes before looking at the stranger's requests; otherwise an empty
    // list could just mean that the request had not been sent yet.
    QTRY_VERIFY(!pageError(wizard.currentPage()).isEmpty());
    QVERIFY(stranger.requests().isEmpty());
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
}

namespace {
// A dialog over a bound point of sale at `backend`.
void bindTo(const OwnerBackend &backend)
{
    // Goes first because it clears the settings; the address and port below would be lost if it
    // came later.
    pointAt(backend);
    testEnv().setSetting("http_server/address", "0.0.0.0");
    testEnv().setSetting("http_server/port", 8051);
    QSettings().sync();
    // The binding is written through Settings and not as raw keys, so the password is stored in
    // the form that Settings itself reads back.
    Settings writer;
    writer.quillbox()->setLogin(Account);
    writer.quillbox()->setPassword(AccountPassword);
    writer.quillbox()->setClientId("id2");
    writer.quillbox()->setPosId("17");
    writer.quillbox()->setOrgName("Магазин у вокзала");
    writer.quillbox()->setPosName("Касса 2");
    writer.quillbox()->setCcmPosSetUrlPattern(backend.base() + "/webapi/%7B%2A%7D/pos/%7B%2A%2A%7D/ccm.php");
    writer.syncAll();
}

// Opens a device's wizard from its page and finishes it with these fields.
void switchOn(SettingsDialogNew &dialog, SettingsDialogNew::Device device, const char *key,
              const QList<QPair<QString, QString>> &edits)
{
    // Row 0 is the general page, so a device's row is its number plus one; Scale, for example, is
    // device 2 on row 3.
    dialog.findChild<QListWidget *>("pages_list")->setCurrentRow(int(device) + 1);
    child<QPushButton>(&dialog, (QByteArray(key) + "_on").constData())->click();
    CashboxWizard *wizard = dialog.deviceWizard(device);
    QTRY_VERIFY(wizard->isVisible());
    // Each name is tried as a line edit first and then as a combo box. A text the combo does not
    // hold gives index -1, which clears the selection instead of choosing an entry. An unknown
    // name fails and leaves this helper, not the calling test.
    for (const auto &[name, value] : edits) {
        if (auto *edit = wizard->findChild<QLineEdit *>(name))
            edit->setText(value);
        else if (auto *combo = wizard->findChild<QComboBox *>(name))
            combo->setCurrentIndex(combo->findText(value));
        else
            QFAIL(qPrintable("no field " + name));
    }
    QTRY_VERIFY(wizard->button(QWizard::FinishButton)->isEnabled());
    wizard->button(QWizard::FinishButton)->click();
    QTRY_VERIFY(!wizard->isVisible());
}
} // namespace

// Compares the settings file byte for byte before and after, so even a rewritten file with the
// same values in another order would fail.
void TestSettingsDialog::cancelStoresNothing()
{
    OwnerBackend backend;
    QVERIFY(backend.start());
    bindTo(backend);
    // Stored as on, so that switching it off in the dialog is a real change which Cancel has to
    // drop.
    testEnv().setSetting("scale/scale_enabled", true);
    QSettings().sync();
    QFile file(testEnv().settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    LogCapture log;
    Settings settings;
    SettingsDialogNew dialog(&settings);
    dialog.show();
    QVERIFY(dialog.isSwitchedOn(SettingsDialogNew::Scale));
    // Off with its button, EGAIS on through its wizard, the server edited:
    // all of it only on the dialog until OK.
    dialog.findChild<QListWidget *>("pages_list")->setCurrentRow(3);
    child<QPushButton>(&dialog, "scale_off")->click();
    // Page 0 of a device's stack is the switched-off state and page 1 the switched-on one; the
    // other tests rely on the same order.
    QCOMPARE(child<QStackedWidget>(&dialog, "scale_stack")->currentIndex(), 0);
    switchOn(dialog, SettingsDialogNew::Egais, "egais", {{"egais_utm_address", "10.0.0.5:8080"}, {"egais_fsrar_id", "030000000042"}});
    QCOMPARE(child<QStackedWidget>(&dialog, "egais_stack")->currentIndex(), 1);
    child<QLineEdit>(&dialog, "server_host")->setText("elsewhere.example");
    child<QDialogButtonBox>(&dialog, "buttons")->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(log.contains(QtDebugMsg, "Настройки отменены"));

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QVERIFY(backend.registrations().isEmpty());
}

void TestSettingsDialog::confirmStoresAndRegisters_data()
{
    QTest::addColumn<bool>("withEgais");
    QTest::newRow("register on, EGAIS off") << false;
    QTest::newRow("register and EGAIS on") << true;
}

// Switches devices on through their wizards, confirms, and then checks both sides: the one request
// the backend got and the values a new Settings object reads.
void TestSettingsDialog::confirmStoresAndRegisters()
{
    QFETCH(bool, withEgais);
    OwnerBackend backend;
    QVERIFY(backend.start());
    bindTo(backend);
    // This value and the two delays below are seeds the test never edits in the dialog. OK has to
    // replace them, for example 5000 by 30000 for the proxy timeout, as the end of the test
    // checks.
    testEnv().setSetting("app_server/index_url", "/demo.html");
    testEnv().setSetting("proxy_server/proxy_timeout", 5000);
    testEnv().setSetting("references/goods_update_delay", 60000);
    testEnv().setSetting("cash_register_machine/emulator_enabled", true);
    QSettings().sync();

    LogCapture log;
    Settings settings;
    SettingsDialogNew dialog(&settings);
    dialog.show();
    screenshot(&dialog, "dialog-0-general");
    switchOn(dialog, SettingsDialogNew::Crm, "crm", {{"crm_driver", "Эмулятор"}});
    if (withEgais)
        switchOn(dialog, SettingsDialogNew::Egais, "egais",
                 {{"egais_utm_address", "10.0.0.5:8080"}, {"egais_fsrar_id", "030000000042"}});
    // The spy has to exist before the click, or a quick accept would go uncounted.
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    child<QDialogButtonBox>(&dialog, "buttons")->button(QDialogButtonBox::Ok)->click();
    QTRY_COMPARE(accepted.count(), 1);
    QVERIFY(log.contains(QtDebugMsg, "Настройки сохранены"));
    QVERIFY(log.contains(QtDebugMsg, "Настройки в Quillbox успешно отправлены"));

    const QList<FakeBackend::Request> sent = backend.registrations();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().method, QByteArray("POST"));
    // bindTo() stores an account but no session, so this cookie shows that the dialog logged in by
    // itself before registering.
    QCOMPARE(sent.first().header("Cookie"), QByteArray("session=owner-session"));
    const QJsonObject body = QJsonDocument::fromJson(sent.first().body).object();
    QCOMPARE(body.value("url").toString(), QStringLiteral("http://localhost:8051"));
    QCOMPARE(body.value("ccm").toBool(), true);
    QCOMPARE(body.value("crm").toBool(), true);
    QCOMPARE(body.value("egais").toBool(), withEgais);
    QCOMPARE(body.value("scale").toBool(), false);
    // With EGAIS off the two keys must be absent altogether, not sent empty.
    QCOMPARE(body.contains("egais_url"), withEgais);
    QCOMPARE(body.contains("egais_fsrar"), withEgais);
    if (withEgais) {
        QCOMPARE(body.value("egais_url").toString(), QStringLiteral("http://10.0.0.5:8080"));
        QCOMPARE(body.value("egais_fsrar").toString(), QStringLiteral("030000000042"));
    }

    // A fresh start reads what the dialog stored.
    Settings stored;
    QVERIFY(stored.crm()->crmEnabled());
    QCOMPARE(stored.crm()->driver(), 1u);
    QCOMPARE(stored.egais()->enabled(), withEgais);
    QCOMPARE(stored.appServer()->indexUrl(), QStringLiteral("/addons/rorero_varori/login.php#/login"));
    QCOMPARE(stored.proxyServer()->proxyTimeout(), 30000);
    QCOMPARE(stored.references()->goodsUpdateDelay(), 900000);
}

// The first OK runs into the timeout and must leave the dialog open with its edits; the second,
// against a backend that now answers, must close it and store them.
void TestSettingsDialog::failedRegistrationKeepsTheDialog()
{
    OwnerBackend backend;
    QVERIFY(backend.start());
    bindTo(backend);
    // The backend takes the login and then never answers the registration.
    backend.registration = FakeBackend::Reply(200, {}, {}, 0, false, true);

    Settings settings;
    SettingsDialogNew dialog(&settings);
    dialog.setRequestTimeout(400);
    dialog.show();
    child<QLineEdit>(&dialog, "server_host")->setText(backend.base().mid(7));
    child<QCheckBox>(&dialog, "autoupdate_on")->setChecked(true);
    QDialogButtonBox *buttons = child<QDialogButtonBox>(&dialog, "buttons");
    buttons->button(QDialogButtonBox::Ok)->click();
    // The buttons are locked within the click, so a second OK can't start another registration
    // while the first is pending; their coming back is the sign that the attempt has ended.
    QVERIFY(!buttons->isEnabled());
    QTRY_VERIFY(buttons->isEnabled());
    QVERIFY(dialog.isVisible());
    const QString error = child<WizardBusy>(&dialog, "dialog_status")->error();
    QVERIFY2(error.contains("не отправлены") && error.contains("не ответил"), qPrintable(error));
    QVERIFY(child<QCheckBox>(&dialog, "autoupdate_on")->isChecked());
    screenshot(&dialog, "dialog-registration-failed");
    // One request for one click: a timeout is not followed by a resend of its own.
    QCOMPARE(backend.registrations().size(), 1);

    // OK again sends again; this time the backend answers.
    backend.registration = FakeBackend::Reply(200, {}, R"({"result":"ok"})");
    // Created after the failed attempt, so the count of 1 belongs to the second OK alone, while
    // the backend's count of 2 covers both.
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    buttons->button(QDialogButtonBox::Ok)->click();
    QTRY_COMPARE(accepted.count(), 1);
    QCOMPARE(backend.registrations().size(), 2);
    Settings stored;
    QVERIFY(stored.quillbox()->autoupdateOn());
}

void TestSettingsDialog::qrTestPrint_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("printed") << 200 << "QR-код напечатан успешно.";
    // The dialog's text depends on the HTTP status here; both rows get the same body, {}.
    QTest::newRow("refused") << 500 << "Ошибка при печати QR-кода.";
}

void TestSettingsDialog::qrTestPrint()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    // The agent's own register endpoint, as far as the dialog sees it.
    FakeBackend agent;
    agent.route("POST", "/api/printer/egais-slip-test", {status, {{"Content-Type", "application/json"}}, "{}"});
    // Started before the settings are written, because the port stored below is the one the agent
    // listens on.
    QVERIFY(agent.start());
    testEnv().setSetting("http_server/address", "127.0.0.1");
    testEnv().setSetting("http_server/port", agent.port());
    testEnv().setSetting("cash_register_machine/crm_enabled", true);
    QSettings().sync();
    LogCapture log;
    Settings settings;
    SettingsDialogNew dialog(&settings);
    dialog.show();
    dialog.findChild<QListWidget *>("pages_list")->setCurrentRow(1);
    screenshot(&dialog, "dialog-1-register");
    child<QPushButton>(&dialog, "qr_test")->click();
    QString shown;
    closeBox(&dialog, "qr_test_box", &shown);
    QCOMPARE(shown, text);
    QCOMPARE(agent.requestsTo("/api/printer/egais-slip-test").size(), 1);
    // The logged URL is put together from the stored address and port, so this also shows that the
    // dialog asked the agent set up above.
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Ожидаю ответ от приложения... http://127.0.0.1:%1/api/printer/egais-slip-test").arg(agent.port())));
}

void TestSettingsDialog::everyPageOnScreen()
{
    // Every device on, as stored, so each row shows its status; then each
    // device's wizard on its own.
    OwnerBackend backend;
    QVERIFY(backend.start());
    bindTo(backend);
    for (const char *key : {"cash_register_machine/crm_enabled", "paycard/paycard_enabled", "scale/scale_enabled",
                            "customer_display/customer_display_enabled", "lm_chz/lm_enabled", "egais/enabled",
                            "shtrihm/shtrihm_enabled"})
        testEnv().setSetting(key, true);
    testEnv().setSetting("cash_register_machine/driver", 7);
    testEnv().setSetting("paycard/acquiring", "Ingenico (Arcus2)");
    testEnv().setSetting("egais/utm_address", "http://10.0.0.5:8080");
    testEnv().setSetting("egais/fsrar_id", "030000000042");
    testEnv().setSetting("shtrihm/path", "C:/shtrihm");
    QSettings().sync();
    Settings settings;
    SettingsDialogNew dialog(&settings);
    dialog.show();
    QListWidget *rows = dialog.findChild<QListWidget *>("pages_list");
    // In the order of the list's rows, which must not outnumber these entries. The names go into
    // the picture files; only "register" differs from its widget, whose stack is called crm_stack.
    static const char *const names[] = {"general", "register", "paycard", "scale", "display", "lmchz", "egais", "shtrihm"};
    for (int row = 0; row < rows->count(); ++row) {
        rows->setCurrentRow(row);
        // The general page at row 0 has no on/off stack to check.
        if (row > 0)
            QCOMPARE(dialog.findChild<QStackedWidget *>(QString::fromLatin1(names[row] == QByteArray("register") ? "crm" : names[row]) + "_stack")->currentIndex(), 1);
        screenshot(&dialog, QStringLiteral("dialog-%1-%2").arg(row).arg(QLatin1String(names[row])));
    }
    for (int d = 0; d < SettingsDialogNew::DeviceCount; ++d) {
        CashboxWizard *wizard = dialog.deviceWizard(SettingsDialogNew::Device(d));
        wizard->restart();
        wizard->show();
        // A device's wizard opens on its device page and skips the login, unlike the binding
        // wizard.
        QCOMPARE(wizard->currentId(), int(CashboxWizard::DevicePage));
        // names[0] is the general page, so device d is at d + 1, the same shift as between devices
        // and rows.
        screenshot(wizard, QStringLiteral("wizard-%1").arg(QLatin1String(names[d + 1])));
        // Closed by rejecting, so nothing is taken over and the next device's wizard opens on its
        // own.
        wizard->reject();
    }
}

// The moc include below is needed because a class with Q_OBJECT is defined in this .cpp and not in
// a header; without it the class's meta-object code would be missing at link time.
QB_REGISTER_TEST(TestSettingsDialog)
#include "tst_settingsdialog.moc"
