// The seven device wizards, in this process: each page opens on the stored
// settings (the EGAIS address split into scheme and address, a stored rate
// the device does not run at choosing none), finishes only while its form is
// complete and re-tests as the form changes, offers the emulator only where
// it was asked for, lists PayMe readers found by the SDK without waiting for
// them, marks the drivers that need Windows, opens the driver dialogs without
// waiting (or says why it cannot), and saveSettings() writes what the form
// holds, read back through a fresh Settings, passwords never in the clear.
#include "paycard/paycarddrivers.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"
#include "ui/wizard/cashboxwizardcrm.h"
#include "ui/wizard/cashboxwizarddisplay.h"
#include "ui/wizard/cashboxwizardegais.h"
#include "ui/wizard/cashboxwizardlmchz.h"
#include "ui/wizard/cashboxwizardpaycard.h"
#include "ui/wizard/cashboxwizardscale.h"
#include "ui/wizard/cashboxwizardshtrihm.h"
#include "ui/wizard/pagepaycard.h"
#include "scale/scaledrivers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {
// Builds the wizard for a short kind name and puts it on its first page. An unknown kind gives a
// null pointer, which completion() checks for. The wizard is handed the caller's Settings as a raw
// pointer, so the tests declare the Settings first and the wizard after it: locals are destroyed
// in reverse order, and the wizard goes first.
std::unique_ptr<CashboxWizard> makeWizard(const QString &kind, Settings *settings)
{
    std::unique_ptr<CashboxWizard> wizard;
    if (kind == "crm")
        wizard = std::make_unique<CashboxWizardCrm>(settings);
    else if (kind == "display")
        wizard = std::make_unique<CashboxWizardDisplay>(settings);
    else if (kind == "egais")
        wizard = std::make_unique<CashboxWizardEgais>(settings);
    else if (kind == "paycard")
        wizard = std::make_unique<CashboxWizardPaycard>(settings);
    else if (kind == "scale")
        wizard = std::make_unique<CashboxWizardScale>(settings);
    else if (kind == "shtrihm")
        wizard = std::make_unique<CashboxWizardShtrihm>(settings);
    else if (kind == "lmchz")
        wizard = std::make_unique<CashboxWizardLMChZ>(settings);
    // A QWizard has no current page, and currentId() is -1, until it is restarted or shown.
    // restart() makes the start page current and runs its initializePage() without putting a
    // window on the screen.
    if (wizard)
        wizard->restart(); // as the settings dialog opens it
    return wizard;
}

// Finds a key by its full "group/key" path with a linear search, and gives nullptr when no key has
// that path. Callers check the result before they use it, so a mistyped path in a data row fails
// with the path as its message.
const SettingKey *keyAt(const Settings &settings, const QString &path)
{
    const QList<const SettingKey *> keys = settings.keys();
    for (const SettingKey *key : keys) {
        if (key->path() == path)
            return key;
    }
    return nullptr;
}

// Stores values through the keys' own setters ("group/key"), passwords
// enciphered as the agent stores them, and flushes them.
void store(Settings &settings, const QVariantMap &values)
{
    // A QVariantMap is walked in the order of its sorted keys, not in the order a row lists them:
    // "paycard/acquiring" is written before "paycard/payme_login" wherever the two stand in the
    // row.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const SettingKey *key = keyAt(settings, it.key());
        // QVERIFY2 fails the running test but returns from this helper only, so the caller goes on
        // to its next line. The macro's bare return is also why this helper and edit() return
        // void.
        QVERIFY2(key, qPrintable(it.key()));
        key->write(it.value());
    }
    settings.syncAll();
}

// Sets a form widget found by its name as a user would.
void edit(QWidget *root, const QString &name, const QVariant &value)
{
    // findChild() searches the whole tree below root, so a widget on the wizard's page is found by
    // its object name without naming the page. These object names are part of what the tests rely
    // on: renaming one in a form breaks the rows that use it.
    QWidget *widget = root->findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    if (auto *line = qobject_cast<QLineEdit *>(widget)) {
        // setText() emits textChanged() but not textEdited(), so a form that listened to
        // textEdited() alone would not notice this change.
        line->setText(value.toString());
    } else if (auto *box = qobject_cast<QCheckBox *>(widget)) {
        box->setChecked(value.toBool());
    } else if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
        // QSpinBox pulls a value outside its range back to the nearest limit, so a row has to use
        // numbers the box can hold, or what is saved will differ from what the row expects.
        spin->setValue(value.toInt());
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        const QString text = value.toString();
        // An empty text means "nothing chosen". Index -1 also empties the line of an editable
        // combo box, so the same edit works for a list that is picked from and for a port that is
        // typed.
        if (text.isEmpty()) {
            combo->setCurrentIndex(-1);
        } else if (combo->isEditable()) {
            // This changes the text alone and leaves the current index where it was, as typing
            // does. What an editable combo holds is therefore its currentText().
            combo->setEditText(text);
        } else {
            // By the text shown, or by the value when the text is marked.
            int index = combo->findText(text);
            // findText() wants the whole text to match. Off Windows the terminal "Сбербанк" is
            // listed as "Сбербанк — только Windows", so the search by text gives -1 and the item
            // is found by its data, "Сбербанк".
            if (index < 0)
                index = combo->findData(text);
            QVERIFY2(index >= 0, qPrintable(name + " has no " + text));
            combo->setCurrentIndex(index);
        }
    } else {
        QFAIL(qPrintable(name + " is no form widget"));
    }
}

// The edits too are made in sorted order of their names. In the "Ingenico" row of
// saveSettings_data(), "ingenico_cur_code" and "ingenico_lib_path" are filled in before
// "paycard_acquiring" chooses the family, so the form has to keep values typed into fields of a
// family not chosen yet.
void editAll(QWidget *root, const QVariantMap &edits)
{
    for (auto it = edits.constBegin(); it != edits.constEnd(); ++it)
        edit(root, it.key(), it.value());
}

// QWizard sets this button from the page's isComplete() when the page becomes current and again
// whenever the page emits completeChanged(). Reading the button rather than isComplete() thus also
// tests that an edit makes the page send that signal.
bool finishable(const QWizard &wizard)
{
    return wizard.button(QWizard::FinishButton)->isEnabled();
}

QStringList itemTexts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// The raw bytes of the settings file, for looking for a text that must not stand there in the
// clear. A file that cannot be opened reads as empty.
QByteArray settingsFileBytes()
{
    QFile file(testEnv().settingsFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True when the label exists, is not hidden and contains the text. It asks isHidden(), the label's
// own state, because makeWizard() does not show the wizard and isVisible() is false for every
// child of a window that is not on the screen.
bool noteShown(const QWidget *root, const QString &name, const QString &text)
{
    const auto *note = root->findChild<QLabel *>(name);
    return note && !note->isHidden() && note->text().contains(text);
}
} // namespace

// A slot ending in _data fills the rows for the slot of the same name. Most tests follow one path:
// store() prepares the settings, makeWizard() loads them into a form, edit() changes the form, and
// the result is read from the widgets or, after saving, from a new Settings.
class TestDeviceWizards : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void egaisAddressRoundTrip_data();
    void egaisAddressRoundTrip();
    void completion_data();
    void completion();
    void scaleRate1200CannotFinish();
    void emulatorOfferedOnlyWhenAsked_data();
    void emulatorOfferedOnlyWhenAsked();
    void saveSettings_data();
    void saveSettings();
    void registerSaveDropsOperators();
    void paymeReaders_data();
    void paymeReaders();
    void paymeSearchNeedsWindows();
    void windowsOnlyMarked_data();
    void windowsOnlyMarked();
    void registerSettingsButton_data();
    void registerSettingsButton();
    void piritConnectionDialog();
    void atolProperties_data();
    void atolProperties();
    void folderDialogs_data();
    void folderDialogs();
    void shtrihScaleSettings_data();
    void shtrihScaleSettings();
};

// Qt Test calls this before each test and again before each data row, so values stored by one row
// do not reach the next. Rows with nothing stored, such as "shtrihm: default folder", depend on
// starting from the defaults.
void TestDeviceWizards::init()
{
    testEnv().clearSettings();
}

void TestDeviceWizards::egaisAddressRoundTrip_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("saved");
    QTest::newRow("http") << "http://10.0.0.5:8080" << "http" << "10.0.0.5:8080" << "http://10.0.0.5:8080";
    QTest::newRow("https") << "https://utm.shop.local:8443" << "https" << "utm.shop.local:8443"
                           << "https://utm.shop.local:8443";
    // The scheme is recognised whatever its case and written back in lower case, so a save without
    // any edit changes this stored text.
    QTest::newRow("upper-case scheme") << "HTTPS://10.0.0.5:8080" << "https" << "10.0.0.5:8080"
                                       << "https://10.0.0.5:8080";
    QTest::newRow("no scheme") << "10.0.0.5:8080" << "http" << "10.0.0.5:8080" << "http://10.0.0.5:8080";
    QTest::newRow("a scheme the UTM does not speak")
        << "ftp://10.0.0.5:21" << "http" << "10.0.0.5:21" << "http://10.0.0.5:21";
    // With an empty address the form offers localhost:8080 over http, and saving stores that offer
    // as if it had been typed.
    QTest::newRow("nothing stored") << "" << "http" << "localhost:8080" << "http://localhost:8080";
}

void TestDeviceWizards::egaisAddressRoundTrip()
{
    QFETCH(QString, stored);
    QFETCH(QString, scheme);
    QFETCH(QString, address);
    QFETCH(QString, saved);
    Settings settings;
    // The FSRAR id is kept as text: read as a number, "030000123456" would lose its leading zero.
    store(settings, {{"egais/utm_address", stored}, {"egais/fsrar_id", "030000123456"}});
    auto wizard = makeWizard("egais", &settings);
    QCOMPARE(wizard->findChild<QComboBox *>("egais_utm_scheme")->currentText(), scheme);
    QCOMPARE(wizard->findChild<QLineEdit *>("egais_utm_address")->text(), address);
    QCOMPARE(wizard->findChild<QLineEdit *>("egais_fsrar_id")->text(), QStringLiteral("030000123456"));
    // Nothing is edited before this save, so any difference between "stored" and "saved" comes
    // from splitting the address on loading and joining it on saving.
    wizard->saveSettings();
    Settings fresh;
    QCOMPARE(fresh.egais()->utmAddress(), saved);
    QCOMPARE(fresh.egais()->fsrarId(), QStringLiteral("030000123456"));
}

void TestDeviceWizards::completion_data()
{
    // "stored" is keyed by setting paths such as "paycard/payme_login", "edits" by widget names
    // such as "paycard_payme_login". "complete" is whether the wizard may finish after the edits.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QVariantMap>("edits");
    QTest::addColumn<bool>("complete");
    // A PayMe set-up with everything the page asks for. Each "without" row below takes one item
    // away, so a failing row points at the rule that broke.
    const QVariantMap payme = {{"paycard/acquiring", "PayMe"},
                               {"paycard/payme_login", "kassa"},
                               {"paycard/payme_password", "secret"},
                               {"paycard/payme_device_name", "R1 (42)"},
                               {"paycard/payme_device_id", "42"}};
    // Only the id goes and the reader's name stays, which makes the row show that a name without
    // an id does not count as a chosen reader.
    QVariantMap paymeNoReader = payme;
    paymeNoReader.remove("paycard/payme_device_id");
    // No port is given here, yet "lmchz: stored" must be complete, so the default port has to be
    // one the page accepts.
    const QVariantMap lm = {{"lm_chz/lm_enabled", true},
                            {"lm_chz/lm_host", "10.0.0.9"},
                            {"lm_chz/lm_user_name", "admin"},
                            {"lm_chz/lm_password", "pass"}};
    QVariantMap lmBadPort = lm;
    // A TCP port ends at 65535, so 70000 must leave the form incomplete.
    lmBadPort.insert("lm_chz/lm_port", 70000);
    QVariantMap lmOff = lm;
    // Same values with the module switched off. The form then cannot finish as it opens, although
    // host, login and password are all stored. Entering just a login and a password completes it,
    // so the host and port it opens with are already acceptable.
    lmOff.insert("lm_chz/lm_enabled", false);

    QTest::newRow("crm: stored ATOL") << "crm" << QVariantMap{{"cash_register_machine/driver", 7}} << QVariantMap{}
                                      << true;
    QTest::newRow("crm: stored emulator") << "crm" << QVariantMap{{"cash_register_machine/driver", 1}}
                                          << QVariantMap{} << true;
    // Driver 3 has no row in the list, so nothing is chosen and the wizard cannot finish. The row
    // after it starts from the same stored number and picks "VIKI PRINT", which is enough to
    // complete the page.
    QTest::newRow("crm: stored driver without a row") << "crm" << QVariantMap{{"cash_register_machine/driver", 3}}
                                                      << QVariantMap{} << false;
    QTest::newRow("crm: driver chosen") << "crm" << QVariantMap{{"cash_register_machine/driver", 3}}
                                        << QVariantMap{{"crm_driver", "VIKI PRINT"}} << true;
    QTest::newRow("crm: driver unchosen") << "crm" << QVariantMap{{"cash_register_machine/driver", 6}}
                                          << QVariantMap{{"crm_driver", ""}} << false;

    QTest::newRow("display: stored") << "display" << QVariantMap{{"customer_display/port_name", "ttyUSB3"}}
                                     << QVariantMap{} << true;
    QTest::newRow("display: port typed away") << "display" << QVariantMap{} << QVariantMap{{"customer_display_port", ""}}
                                              << false;
    // 115200 is not among the display's rates. The page leaves the rate unchosen instead of
    // falling back to another one, and the next row shows that choosing 38400 completes the form.
    QTest::newRow("display: stored rate it does not run at")
        << "display" << QVariantMap{{"customer_display/baud_rate", 115200}} << QVariantMap{} << false;
    QTest::newRow("display: rate chosen") << "display" << QVariantMap{{"customer_display/baud_rate", 115200}}
                                          << QVariantMap{{"customer_display_baud_rate", "38400"}} << true;

    // The address is no obstacle here, because an empty one is shown as localhost:8080; the
    // missing id alone keeps the wizard from finishing.
    QTest::newRow("egais: no FSRAR id") << "egais" << QVariantMap{} << QVariantMap{} << false;
    QTest::newRow("egais: FSRAR id") << "egais" << QVariantMap{{"egais/fsrar_id", "030000123456"}} << QVariantMap{}
                                     << true;
    // Two blanks stand in for the address: a field of spaces has to count as empty. The "shtrihm:
    // folder cleared" row tests the same with one blank.
    QTest::newRow("egais: address cleared") << "egais" << QVariantMap{{"egais/fsrar_id", "030000123456"}}
                                            << QVariantMap{{"egais_utm_address", "  "}} << false;

    QTest::newRow("paycard: PayMe") << "paycard" << payme << QVariantMap{} << true;
    QTest::newRow("paycard: PayMe without a reader") << "paycard" << paymeNoReader << QVariantMap{} << false;
    QTest::newRow("paycard: PayMe without a password") << "paycard" << payme
                                                       << QVariantMap{{"paycard_payme_password", ""}} << false;
    QTest::newRow("paycard: PayMe without a login") << "paycard" << payme << QVariantMap{{"paycard_payme_login", ""}}
                                                    << false;
    // Only the family is stored, so the library path and the currency code must have defaults that
    // satisfy the page. The next two rows empty one of them each.
    QTest::newRow("paycard: Ingenico") << "paycard" << QVariantMap{{"paycard/acquiring", "Ingenico (Arcus2)"}}
                                       << QVariantMap{} << true;
    QTest::newRow("paycard: Ingenico without currency") << "paycard"
                                                        << QVariantMap{{"paycard/acquiring", "Ingenico (Arcus2)"}}
                                                        << QVariantMap{{"ingenico_cur_code", ""}} << false;
    QTest::newRow("paycard: Ingenico without path") << "paycard" << QVariantMap{{"paycard/acquiring", "Ingenico (Arcus2)"}}
                                                    << QVariantMap{{"ingenico_lib_path", ""}} << false;
    QTest::newRow("paycard: Sberbank") << "paycard" << QVariantMap{{"paycard/acquiring", "Сбербанк"}} << QVariantMap{}
                                       << true;
    // A family that is not in the list counts as no family chosen, the same as the row where
    // nothing is stored.
    QTest::newRow("paycard: unknown family") << "paycard" << QVariantMap{{"paycard/acquiring", "Visa"}}
                                             << QVariantMap{} << false;
    QTest::newRow("paycard: nothing stored") << "paycard" << QVariantMap{} << QVariantMap{} << false;
    // The conditions follow the family chosen now. The PayMe reader is still missing, but it no
    // longer matters once "Сбербанк" is selected, so the page has to test itself again when the
    // family changes.
    QTest::newRow("paycard: Sberbank chosen over PayMe") << "paycard" << paymeNoReader
                                                         << QVariantMap{{"paycard_acquiring", "Сбербанк"}} << true;

    QTest::newRow("scale: stored") << "scale" << QVariantMap{{"scale/port", "ttyUSB0"}, {"scale/baud_rate", 9600}}
                                   << QVariantMap{} << true;
    QTest::newRow("scale: no port") << "scale" << QVariantMap{{"scale/port", "ttyUSB0"}}
                                    << QVariantMap{{"scale_port", ""}} << false;
    // 1200 is refused when it comes from the settings; scaleRate1200CannotFinish() tests the same
    // rate when it is chosen by hand.
    QTest::newRow("scale: stored rate 1200") << "scale" << QVariantMap{{"scale/baud_rate", 1200}} << QVariantMap{}
                                             << false;
    QTest::newRow("scale: stored rate it does not run at") << "scale" << QVariantMap{{"scale/baud_rate", 300}}
                                                           << QVariantMap{} << false;

    // With nothing stored the form opens on a default folder, which is enough to finish.
    QTest::newRow("shtrihm: default folder") << "shtrihm" << QVariantMap{} << QVariantMap{} << true;
    QTest::newRow("shtrihm: folder cleared") << "shtrihm" << QVariantMap{{"shtrihm/path", "/srv/shtrihm"}}
                                             << QVariantMap{{"shtrihm_files_path", " "}} << false;

    QTest::newRow("lmchz: stored") << "lmchz" << lm << QVariantMap{} << true;
    QTest::newRow("lmchz: never switched on") << "lmchz" << lmOff << QVariantMap{} << false;
    QTest::newRow("lmchz: never switched on, filled in")
        << "lmchz" << lmOff << QVariantMap{{"lm_chz_login", "admin"}, {"lm_chz_password", "pass"}} << true;
    QTest::newRow("lmchz: stored port out of range") << "lmchz" << lmBadPort << QVariantMap{} << false;
    QTest::newRow("lmchz: no host") << "lmchz" << lm << QVariantMap{{"lm_chz_host", ""}} << false;
    QTest::newRow("lmchz: no port") << "lmchz" << lm << QVariantMap{{"lm_chz_port", ""}} << false;
    QTest::newRow("lmchz: no password") << "lmchz" << lm << QVariantMap{{"lm_chz_password", ""}} << false;
}

void TestDeviceWizards::completion()
{
    QFETCH(QString, kind);
    QFETCH(QVariantMap, stored);
    QFETCH(QVariantMap, edits);
    QFETCH(bool, complete);
    Settings settings;
    store(settings, stored);
    auto wizard = makeWizard(kind, &settings);
    QVERIFY(wizard);
    // The cast gives both sides the type int, as QCOMPARE compares two values of one type.
    QCOMPARE(wizard->currentId(), int(CashboxWizard::DevicePage));
    // The device's page alone: nothing of the binding comes with it.
    QCOMPARE(wizard->pageIds(), QList<int>{CashboxWizard::DevicePage});
    // The page has already been tested once with the stored values when restart() showed it. The
    // edits come after that, so the button read below is right only if the page tested itself
    // again.
    editAll(wizard.get(), edits);
    QCOMPARE(finishable(*wizard), complete);
}

// Takes one wizard through three rates, 9600, 1200 and 2400, and expects it to be finishable, not
// finishable and finishable again. The last step shows that a refused rate does not leave the page
// stuck.
void TestDeviceWizards::scaleRate1200CannotFinish()
{
    Settings settings;
    store(settings, {{"scale/port", "ttyUSB0"}, {"scale/baud_rate", 9600}});
    auto wizard = makeWizard("scale", &settings);
    auto *rate = wizard->findChild<QComboBox *>("scale_boud_rate");
    QCOMPARE(rate->currentText(), QStringLiteral("9600"));
    QVERIFY(finishable(*wizard));
    edit(wizard.get(), "scale_boud_rate", "1200");
    QVERIFY(!finishable(*wizard));
    edit(wizard.get(), "scale_boud_rate", "2400");
    QVERIFY(finishable(*wizard));
}

void TestDeviceWizards::emulatorOfferedOnlyWhenAsked_data()
{
    // "offered" is the whole list in its order, and "chosen" the text shown after loading, empty
    // when no driver is selected. The emulator is driver 1 and stands first in the list.
    QTest::addColumn<bool>("emulatorEnabled");
    QTest::addColumn<int>("storedDriver");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("chosen");
    const QStringList all = {"Эмулятор", "АТОЛ v10", "ШТРИХ-М (Встроенный)", "VIKI PRINT"};
    // mid(1) drops the first entry, the emulator, and leaves the three real registers in the same
    // order.
    const QStringList real = all.mid(1);
    QTest::newRow("enabled") << true << 7 << all << "АТОЛ v10";
    // A stored emulator stays in the list even with its switch off; without that the stored driver
    // would have no row and would show as none.
    QTest::newRow("chosen before") << false << 1 << all << "Эмулятор";
    QTest::newRow("neither") << false << 5 << real << "VIKI PRINT";
    QTest::newRow("neither, nothing chosen") << false << 0 << real << "";
}

void TestDeviceWizards::emulatorOfferedOnlyWhenAsked()
{
    QFETCH(bool, emulatorEnabled);
    QFETCH(int, storedDriver);
    QFETCH(QStringList, offered);
    QFETCH(QString, chosen);
    Settings settings;
    store(settings, {{"cash_register_machine/emulator_enabled", emulatorEnabled},
                     {"cash_register_machine/driver", storedDriver}});
    auto wizard = makeWizard("crm", &settings);
    auto *driver = wizard->findChild<QComboBox *>("crm_driver");
    QCOMPARE(itemTexts(driver), offered);
    QCOMPARE(driver->currentText(), chosen);
    // The wizard field must carry the driver's number, not its place in the list. In the "neither"
    // row VIKI PRINT stands at index 2 while the field must give 5. QWizard takes currentIndex for
    // a combo box by default, so the field needs a registration of its own. With nothing chosen
    // there is no number to compare.
    if (!chosen.isEmpty())
        QCOMPARE(wizard->field("crm_driver").toInt(), storedDriver);
}

void TestDeviceWizards::saveSettings_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QVariantMap>("edits");
    // "expected" is read back through the keys, which can answer with a default for a value never
    // stored. "written" is looked up in the file itself, because a default cannot show whether the
    // key is there.
    QTest::addColumn<QVariantMap>("expected");
    // Keys that must be in the file after saving, whatever their value.
    QTest::addColumn<QStringList>("written");

    // A code of 0 is a value like any other and must be saved as 0. The text "АТОЛ v10" is stored
    // as its number, 7, in place of 6.
    QTest::newRow("register") << "crm"
                              << QVariantMap{{"cash_register_machine/driver", 6},
                                             {"cash_register_machine/crm_enabled", true}}
                              << QVariantMap{{"crm_driver", "АТОЛ v10"}, {"crm_code_cash", 0}, {"crm_code_card", 3}}
                              << QVariantMap{{"cash_register_machine/driver", 7},
                                             {"cash_register_machine/code_cash", 0},
                                             {"cash_register_machine/code_card", 3},
                                             {"cash_register_machine/crm_enabled", true}}
                              << QStringList{};
    // Driver 3 has no row, so the form holds no driver. Saving then stores 0 and also switches the
    // register off, although crm_enabled was true before.
    QTest::newRow("register without a driver") << "crm"
                                               << QVariantMap{{"cash_register_machine/driver", 3},
                                                              {"cash_register_machine/crm_enabled", true}}
                                               << QVariantMap{}
                                               << QVariantMap{{"cash_register_machine/driver", 0},
                                                              {"cash_register_machine/crm_enabled", false}}
                                               << QStringList{};
    QTest::newRow("customer display") << "display" << QVariantMap{}
                                      << QVariantMap{{"customer_display_port", "ttyUSB7"},
                                                     {"customer_display_baud_rate", "19200"}}
                                      << QVariantMap{{"customer_display/port_name", "ttyUSB7"},
                                                     {"customer_display/baud_rate", 19200}}
                                      << QStringList{};
    QTest::newRow("EGAIS") << "egais" << QVariantMap{}
                           << QVariantMap{{"egais_utm_scheme", "https"},
                                          {"egais_utm_address", "utm:8443"},
                                          {"egais_fsrar_id", "030000000001"}}
                           << QVariantMap{{"egais/utm_address", "https://utm:8443"}, {"egais/fsrar_id", "030000000001"}}
                           << QStringList{};
    // The reader's name and id are stored beforehand and not edited, so they must come through
    // loading and saving unchanged even though no search was run.
    QTest::newRow("PayMe") << "paycard" << QVariantMap{{"paycard/payme_device_name", "R1 (42)"}, {"paycard/payme_device_id", "42"}}
                           << QVariantMap{{"paycard_acquiring", "PayMe"},
                                          {"paycard_payme_login", "kassa"},
                                          {"paycard_payme_password", "s3cr3t-payme"},
                                          {"paycard_payme_test_env", true}}
                           << QVariantMap{{"paycard/acquiring", "PayMe"},
                                          {"paycard/payme_login", "kassa"},
                                          {"paycard/payme_password", "s3cr3t-payme"},
                                          {"paycard/payme_test_env", true},
                                          {"paycard/payme_device_name", "R1 (42)"},
                                          {"paycard/payme_device_id", "42"}}
                           << QStringList{};
    // Saving writes the fields of the chosen family only. A login is typed into the PayMe field,
    // but with Ingenico chosen the stored "kept" has to survive.
    QTest::newRow("Ingenico") << "paycard" << QVariantMap{{"paycard/payme_login", "kept"}}
                              << QVariantMap{{"paycard_acquiring", "Ingenico (Arcus2)"},
                                             {"ingenico_lib_path", "/opt/arcus"},
                                             {"ingenico_cur_code", "398"},
                                             {"paycard_payme_login", "not written"}}
                              << QVariantMap{{"paycard/acquiring", "Ingenico (Arcus2)"},
                                             {"paycard/ingenico_arcuslib_path", "/opt/arcus"},
                                             {"paycard/ingenico_currency_code", "398"},
                                             {"paycard/payme_login", "kept"}}
                              << QStringList{};
    // The currency code is changed to 398 in the form, yet with Sberbank chosen it is not saved,
    // and the key answers with its default, 643.
    QTest::newRow("Sberbank") << "paycard" << QVariantMap{{"paycard/payme_login", "kept"}}
                              << QVariantMap{{"paycard_acquiring", "Сбербанк"}, {"ingenico_cur_code", "398"}}
                              << QVariantMap{{"paycard/acquiring", "Сбербанк"},
                                             {"paycard/payme_login", "kept"},
                                             {"paycard/ingenico_currency_code", "643"}}
                              << QStringList{};
    // The type changes from 2 to 1 and the rate is chosen anew, while the port, not touched in the
    // form, must keep its stored value.
    QTest::newRow("CAS scale") << "scale" << QVariantMap{{"scale/scale_type", 2}, {"scale/port", "ttyS4"}}
                               << QVariantMap{{"driver_combobox", "CAS"}, {"scale_boud_rate", "4800"}}
                               << QVariantMap{{"scale/scale_type", 1}, {"scale/port", "ttyS4"}, {"scale/baud_rate", 4800}}
                               << QStringList{};
    // With the simulator on, the list shows "Штрих-М" without the Windows mark, as the "scales,
    // simulated" row of windowsOnlyMarked_data() expects, so the plain name matches the shown text
    // on every platform.
    QTest::newRow("Shtrih-M scale") << "scale" << QVariantMap{{"scale/port", "ttyS4"}, {"scale/simulator", true}}
                                    << QVariantMap{{"driver_combobox", "Штрих-М"}, {"scale_boud_rate", "115200"}}
                                    << QVariantMap{{"scale/scale_type", 2}, {"scale/port", "ttyS4"},
                                                   {"scale/baud_rate", 115200}}
                                    << QStringList{};
    // push_delay has to keep its stored 120000. The four keys in the last column are neither
    // stored nor edited in this row, and must still stand in the file after saving.
    QTest::newRow("cashier program") << "shtrihm" << QVariantMap{{"shtrihm/push_delay", 120000}}
                                     << QVariantMap{{"shtrihm_files_path", "/srv/shtrihm"}, {"shtrihm_pull_auto", true}}
                                     << QVariantMap{{"shtrihm/path", "/srv/shtrihm"},
                                                    {"shtrihm/pull_auto", true},
                                                    {"shtrihm/push_delay", 120000}}
                                     << QStringList{"shtrihm/pull_delay", "shtrihm/pull_filename",
                                                    "shtrihm/pull_flag_filename", "shtrihm/push_flag_filename"};
    QTest::newRow("marking module") << "lmchz" << QVariantMap{}
                                    << QVariantMap{{"lm_chz_host", "10.0.0.9"},
                                                   {"lm_chz_port", "6001"},
                                                   {"lm_chz_login", "admin"},
                                                   {"lm_chz_password", "s3cr3t-lm"}}
                                    << QVariantMap{{"lm_chz/lm_host", "10.0.0.9"},
                                                   {"lm_chz/lm_port", 6001},
                                                   {"lm_chz/lm_user_name", "admin"},
                                                   {"lm_chz/lm_password", "s3cr3t-lm"}}
                                    << QStringList{};
}

void TestDeviceWizards::saveSettings()
{
    QFETCH(QString, kind);
    QFETCH(QVariantMap, stored);
    QFETCH(QVariantMap, edits);
    QFETCH(QVariantMap, expected);
    QFETCH(QStringList, written);
    {
        // The inner block ends the wizard first and its Settings after it, so the values below are
        // read by a new Settings when the objects that wrote them are gone.
        Settings settings;
        store(settings, stored);
        auto wizard = makeWizard(kind, &settings);
        editAll(wizard.get(), edits);
        wizard->saveSettings();
    }
    Settings fresh;
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        const SettingKey *key = keyAt(fresh, it.key());
        QVERIFY2(key, qPrintable(it.key()));
        // Both sides are compared as text, so a number or a switch matches whether it is read back
        // typed or as a string: 7 equals "7", and true equals "true".
        QCOMPARE(key->read().toString(), it.value().toString());
        // A password goes to the file only enciphered.
        if (key->type() == SettingType::Secret)
            QVERIFY2(!settingsFileBytes().contains(it.value().toString().toUtf8()), qPrintable(it.key()));
    }
    // Opens the same file with plain QSettings, past the keys and their defaults, to see whether a
    // key was really written.
    QSettings file(testEnv().settingsFile(), QSettings::IniFormat);
    for (const QString &key : written)
        QVERIFY2(file.contains(key), qPrintable(key));
}

// Saving the register form empties the list of operators, even when the driver stays the same: 7
// is stored before and 7 is saved again.
void TestDeviceWizards::registerSaveDropsOperators()
{
    {
        Settings settings;
        settings.crm()->setOperators({{"1", "Иванова"}, {"2", "Петров"}});
        store(settings, {{"cash_register_machine/driver", 7}});
        auto wizard = makeWizard("crm", &settings);
        wizard->saveSettings();
    }
    Settings fresh;
    QVERIFY(fresh.crm()->operators().isEmpty());
    // The 7u matches the unsigned type that driver() returns.
    QCOMPARE(fresh.crm()->driver(), 7u);
}

void TestDeviceWizards::paymeReaders_data()
{
    // "readers" is the JSON list the simulated SDK answers with, and "items" the texts expected in
    // the combo, each made as "name (id)". The last two columns are what saving must store.
    QTest::addColumn<QString>("readers");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("savedId");
    QTest::addColumn<QString>("savedName");
    QTest::newRow("one reader") << R"([{"id":"42","name":"R1"}])" << QStringList{"R1 (42)"} << "42" << "R1 (42)";
    // Reader 42 was stored before the search and comes second in the answer. It has to stay
    // selected, and not give way to the first one found, 7.
    QTest::newRow("the chosen one stays chosen")
        << R"([{"id":"7","name":"R7"},{"id":"42","name":"R1"}])" << QStringList{"R7 (7)", "R1 (42)"} << "42"
        << "R1 (42)";
    // An answer of the SDK is taken only as far as it makes sense.
    QTest::newRow("readers without an id or with a runaway one")
        << QStringLiteral(R"([{"id":"","name":"ghost"},{"id":"%1","name":"long"},{"id":"9","name":"R9"}])")
               .arg(QString(1000, 'x'))
        << QStringList{"R9 (9)"} << "9" << "R9 (9)";
    // An empty answer must not wipe the stored reader: it stays in the list, stays chosen and is
    // saved again.
    QTest::newRow("none found keeps the list") << "[]" << QStringList{"Старый (1)"} << "1" << "Старый (1)";
}

void TestDeviceWizards::paymeReaders()
{
    QFETCH(QString, readers);
    QFETCH(QStringList, items);
    QFETCH(QString, savedId);
    QFETCH(QString, savedName);
    const QString block = QStringLiteral(R"({"readers":%1})").arg(readers);
    {
        Settings settings;
        // The stored id is 42 when the answer contains that reader and 1 otherwise, while the
        // stored name is "Старый (1)" in both cases. In the first two rows the saved "R1 (42)" can
        // therefore come only from the answer, not from what was stored.
        store(settings, {{"paycard/acquiring", "PayMe"},
                         {"paycard/simulator", true},
                         {"paycard/simulator_settings", block},
                         {"paycard/payme_device_name", "Старый (1)"},
                         {"paycard/payme_device_id", readers.contains("\"42\"") ? "42" : "1"}});
        auto wizard = makeWizard("paycard", &settings);
        auto *page = wizard->findChild<PagePaycard *>();
        auto *search = wizard->findChild<QPushButton *>("payme_search");
        // The spy has to be connected before the click, as it records only what is emitted after
        // that.
        QSignalSpy done(page, &PagePaycard::paymeSearchDone);
        search->click();
        // The click came back before the SDK answered: the button waits.
        QVERIFY(!search->isEnabled());
        // wait() runs the event loop until the signal arrives, or gives false after its time
        // limit. Nothing between the click and this line runs the loop, so the check of the
        // disabled button sees the state right after the click.
        QVERIFY(done.wait());
        QVERIFY(search->isEnabled());
        auto *device = wizard->findChild<QComboBox *>("paycard_payme_device_name");
        QCOMPARE(itemTexts(device), items);
        // The item's data is the bare id, "42", while its text is "R1 (42)". Both are saved, each
        // under its own key.
        QCOMPARE(device->currentData().toString(), savedId);
        wizard->saveSettings();
    }
    Settings fresh;
    QCOMPARE(fresh.paycard()->paymeDeviceId(), savedId);
    QCOMPARE(fresh.paycard()->paymeDeviceName(), savedName);
}

void TestDeviceWizards::paymeSearchNeedsWindows()
{
#ifdef Q_OS_WIN
    QSKIP("the PayMe SDK is there on Windows");
#endif
    Settings settings;
    store(settings, {{"paycard/acquiring", "PayMe"}, {"paycard/payme_device_name", "R1 (42)"},
                     {"paycard/payme_device_id", "42"}});
    auto wizard = makeWizard("paycard", &settings);
    auto *page = wizard->findChild<PagePaycard *>();
    QSignalSpy done(page, &PagePaycard::paymeSearchDone);
    wizard->findChild<QPushButton *>("payme_search")->click();
    // The signal has to come when the search fails as well. The reason then stands in the status
    // label, and the stored reader remains in the list.
    QVERIFY(done.wait());
    QVERIFY(noteShown(wizard.get(), "payme_status", "Драйвер этого терминала работает только в Windows."));
    QCOMPARE(itemTexts(wizard->findChild<QComboBox *>("paycard_payme_device_name")), QStringList{"R1 (42)"});
}

void TestDeviceWizards::windowsOnlyMarked_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("storedKey");
    QTest::addColumn<QString>("storedValue");
#ifdef Q_OS_WIN
    // A skip in the data function skips the whole test, so on Windows no row runs.
    QSKIP("every driver runs on Windows");
#endif
    // The expected notes come from the same functions that supply the drivers' reasons, so
    // rewording a reason needs no change here.
    const QString paycardReason = paycardWindowsOnlyReason();
    QTest::newRow("terminals") << "paycard" << QVariantMap{{"paycard/acquiring", "Сбербанк"}} << "paycard_acquiring"
                               << QStringList{"PayMe — только Windows", "Ingenico (Arcus2)", "Сбербанк — только Windows"}
                               << paycardReason << "paycard/acquiring" << "Сбербанк";
    // The marks belong to the items and the note to the choice: two terminals are marked, but the
    // chosen one runs here, so the note has to stay hidden.
    QTest::newRow("terminal that runs here") << "paycard" << QVariantMap{{"paycard/acquiring", "Ingenico (Arcus2)"}}
                                             << "paycard_acquiring"
                                             << QStringList{"PayMe — только Windows", "Ingenico (Arcus2)",
                                                            "Сбербанк — только Windows"}
                                             << "" << "paycard/acquiring" << "Ingenico (Arcus2)";
    // With the simulator on, no item is marked and no note is shown, even for a terminal that
    // otherwise needs Windows.
    QTest::newRow("terminals, simulated") << "paycard"
                                          << QVariantMap{{"paycard/acquiring", "PayMe"}, {"paycard/simulator", true}}
                                          << "paycard_acquiring"
                                          << QStringList{"PayMe", "Ingenico (Arcus2)", "Сбербанк"} << ""
                                          << "paycard/acquiring" << "PayMe";
    QTest::newRow("scales") << "scale" << QVariantMap{{"scale/scale_type", 2}} << "driver_combobox"
                            << QStringList{"CAS", "Штрих-М — только Windows"} << scaleWindowsOnlyReason()
                            << "scale/scale_type" << "2";
    QTest::newRow("scales, simulated") << "scale" << QVariantMap{{"scale/scale_type", 2}, {"scale/simulator", true}}
                                       << "driver_combobox" << QStringList{"CAS", "Штрих-М"} << ""
                                       << "scale/scale_type" << "2";
}

void TestDeviceWizards::windowsOnlyMarked()
{
    QFETCH(QString, kind);
    QFETCH(QVariantMap, stored);
    QFETCH(QString, combo);
    QFETCH(QStringList, items);
    QFETCH(QString, note);
    QFETCH(QString, storedKey);
    QFETCH(QString, storedValue);
    {
        Settings settings;
        store(settings, stored);
        auto wizard = makeWizard(kind, &settings);
        QCOMPARE(itemTexts(wizard->findChild<QComboBox *>(combo)), items);
        const QString noteName = kind == "paycard" ? "paycard_note" : "scale_note";
        if (note.isEmpty())
            QVERIFY(wizard->findChild<QLabel *>(noteName)->isHidden());
        else
            QVERIFY(noteShown(wizard.get(), noteName, note));
        // Saves with the marked item still selected. If the page stored the shown text, the
        // setting would become "Сбербанк — только Windows" and no longer name the driver.
        wizard->saveSettings();
    }
    // The mark is only on the screen: the setting keeps the driver's value.
    Settings fresh;
    QCOMPARE(keyAt(fresh, storedKey)->read().toString(), storedValue);
}

void TestDeviceWizards::registerSettingsButton_data()
{
    QTest::addColumn<int>("driver");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("ATOL") << 7 << true;
    QTest::newRow("VIKI PRINT") << 5 << true;
    QTest::newRow("Shtrih-M") << 6 << false;
    QTest::newRow("emulator") << 1 << false;
    QTest::newRow("none") << 0 << false;
}

void TestDeviceWizards::registerSettingsButton()
{
    QFETCH(int, driver);
    QFETCH(bool, enabled);
    Settings settings;
    // The form opens on driver 6, for which the button is disabled, so the rows that expect it
    // enabled pass only if a change of driver updates the button.
    store(settings, {{"cash_register_machine/driver", 6}});
    auto wizard = makeWizard("crm", &settings);
    auto *combo = wizard->findChild<QComboBox *>("crm_driver");
    // findData() turns the driver's number into its row. For a number without a row, such as 0, it
    // gives -1, which leaves nothing chosen.
    combo->setCurrentIndex(combo->findData(driver));
    QCOMPARE(wizard->findChild<QPushButton *>("crm_settings")->isEnabled(), enabled);
}

void TestDeviceWizards::piritConnectionDialog()
{
    {
        {
            // The line is prepared through a Settings that ends with this block; the one made
            // after it reads the saved port and rate when it first builds its section.
            Settings before;
            store(before, {{"cash_register_machine/driver", 5}});
            before.crmPirit()->setPortName("ttyS9");
            before.crmPirit()->setBaudRate(9600);
            before.crmPirit()->save();
        }
        // The Pirit line is read once, when its section is made.
        Settings settings;
        auto wizard = makeWizard("crm", &settings);
        wizard->findChild<QPushButton *>("crm_settings")->click();
        // The click has returned while the dialog is still open, so the test can work with it
        // directly. QPointer becomes null when the dialog is deleted, which the check further down
        // waits for.
        QPointer<QDialog> dialog = wizard->findChild<QDialog *>("pirit_connection");
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Настройки подключения Viki Print"));
        QCOMPARE(dialog->findChild<QComboBox *>("pirit_port")->currentText(), QStringLiteral("ttyS9"));
        QCOMPARE(dialog->findChild<QComboBox *>("pirit_baud_rate")->currentText(), QStringLiteral("9600"));
        edit(dialog, "pirit_baud_rate", "57600");
        dialog->accept();
        // Runs the event loop until the dialog is gone, which covers a deletion left for later,
        // and shows that a closed dialog does not linger as a child of the wizard.
        QTRY_VERIFY(!dialog);
    }
    Settings fresh;
    // The wizard's own saveSettings() is not called in this test: accepting the dialog must store
    // the line by itself. The port, not edited, stays ttyS9 while the rate goes from 9600 to
    // 57600.
    QCOMPARE(fresh.crmPirit()->portName(), QStringLiteral("ttyS9"));
    QCOMPARE(fresh.crmPirit()->baudRate(), 57600);
}

void TestDeviceWizards::atolProperties_data()
{
    QTest::addColumn<bool>("simulator");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("note");
    // The simulated properties dialog answers with the port set to USB. Other entries, such as the
    // model "500", have to come through unchanged.
    QTest::newRow("driver there") << true << R"({"Model":"500","Port":"COM5"})" << R"({"Model":"500","Port":"USB"})"
                                  << "";
    QTest::newRow("nothing stored") << true << "" << R"({"Port":"USB"})" << "";
    // When the library cannot be loaded, the stored settings stay as they were and the note says
    // so. The row gives only a part of the message, since noteShown() looks for the text inside
    // the label.
    QTest::newRow("library missing") << false << R"({"Port":"COM5"})" << R"({"Port":"COM5"})" << "не загружена";
}

void TestDeviceWizards::atolProperties()
{
    QFETCH(bool, simulator);
    QFETCH(QString, stored);
    QFETCH(QString, saved);
    QFETCH(QString, note);
    // An empty folder, used as the library path together with a file name that does not exist, so
    // that an ATOL driver installed on the machine is not picked up by path.
    QTemporaryDir noLibrary;
    {
        Settings settings;
        store(settings, {{"cash_register_machine/driver", 7},
                         {"cash_register_machine/connection_settings", stored},
                         {"crm_atol_10/simulator", simulator},
                         {"crm_atol_10/library_path", noLibrary.path()},
                         {"crm_atol_10/library_name", "quillbox-no-such-library"}});
        auto wizard = makeWizard("crm", &settings);
        wizard->findChild<QPushButton *>("crm_settings")->click();
        if (note.isEmpty())
            QVERIFY(wizard->findChild<QLabel *>("crm_note")->isHidden());
        else
            QVERIFY(noteShown(wizard.get(), "crm_note", note));
    }
    Settings fresh;
    // Compared as JSON objects, so the order of the entries and the spacing do not matter. As in
    // the Pirit test, the wizard is not saved: the click alone has to store the result.
    QCOMPARE(QJsonDocument::fromJson(fresh.crm()->connectionSettings().toUtf8()).object(),
             QJsonDocument::fromJson(saved.toUtf8()).object());
    // What the register's driver starts from follows the dialog as well.
    if (simulator)
        QCOMPARE(QJsonDocument::fromJson(fresh.crmAtol10()->deviceSettings().toUtf8()).object(),
                 QJsonDocument::fromJson(saved.toUtf8()).object());
}

void TestDeviceWizards::folderDialogs_data()
{
    // Both folder fields follow one pattern, so one test serves them: "button" opens the dialog,
    // "dialogName" finds it among the wizard's children, and "editName" is the line that receives
    // the chosen folder.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("dialogName");
    QTest::addColumn<QString>("editName");
    QTest::newRow("Ingenico") << "paycard" << QVariantMap{{"paycard/acquiring", "Ingenico (Arcus2)"}} << "ingenico_path"
                              << "ingenico_path_dialog" << "ingenico_lib_path";
    QTest::newRow("cashier program") << "shtrihm" << QVariantMap{} << "shtrihm_select" << "shtrihm_path_dialog"
                                     << "shtrihm_files_path";
}

void TestDeviceWizards::folderDialogs()
{
    QFETCH(QString, kind);
    QFETCH(QVariantMap, stored);
    QFETCH(QString, button);
    QFETCH(QString, dialogName);
    QFETCH(QString, editName);
    QTemporaryDir folder;
    Settings settings;
    store(settings, stored);
    auto wizard = makeWizard(kind, &settings);
    auto *line = wizard->findChild<QLineEdit *>(editName);
    const QString before = line->text();
    wizard->findChild<QPushButton *>(button)->click();
    QPointer<QFileDialog> dialog = wizard->findChild<QFileDialog *>(dialogName);
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(line->text(), before); // nothing is taken until one is chosen
    // The dialog is first moved to the folder and the folder is then selected in it, so that
    // accepting returns this folder and not the one the dialog opened on.
    dialog->setDirectory(folder.path());
    dialog->selectFile(folder.path());
    // accept() is protected in QFileDialog but public in QDialog. The call goes through the base
    // class, and being virtual it still runs the file dialog's own version.
    static_cast<QDialog *>(dialog.data())->accept(); // as its Choose button does
    QTRY_VERIFY(!dialog);
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, and the dialog may give the same folder in another spelling.
    QCOMPARE(QDir(line->text()).canonicalPath(), QDir(folder.path()).canonicalPath());
    // A cancelled dialog leaves the path alone.
    wizard->findChild<QPushButton *>(button)->click();
    // The first dialog is known to be deleted by now. Were it still a child of the wizard, this
    // search by name could return it instead of the new one.
    dialog = wizard->findChild<QFileDialog *>(dialogName);
    QVERIFY(dialog);
    const QString chosen = line->text();
    dialog->reject();
    QTRY_VERIFY(!dialog);
    QCOMPARE(line->text(), chosen);
}

void TestDeviceWizards::shtrihScaleSettings_data()
{
    QTest::addColumn<bool>("simulator");
    QTest::addColumn<QString>("note");
    QTest::newRow("simulated driver") << true << "";
#ifndef Q_OS_WIN
    // This row exists off Windows only, since there the driver is missing and the button has a
    // reason to show.
    QTest::newRow("no driver here") << false << scaleWindowsOnlyReason();
#endif
}

void TestDeviceWizards::shtrihScaleSettings()
{
    QFETCH(bool, simulator);
    QFETCH(QString, note);
    Settings settings;
    // No rate is stored, so the form takes its default one, which has to be a rate the page
    // accepts for the last check to hold.
    store(settings, {{"scale/scale_type", 2}, {"scale/simulator", simulator}, {"scale/port", "ttyS0"}});
    auto wizard = makeWizard("scale", &settings);
    wizard->findChild<QPushButton *>("scale_shtrih_settings")->click();
    if (note.isEmpty())
        QVERIFY(wizard->findChild<QLabel *>("scale_note")->isHidden());
    else
        QVERIFY(noteShown(wizard.get(), "scale_note", note));
    // Whether the driver's dialog opened or was refused, the form must remain complete: the button
    // is an extra and not a condition for finishing.
    QVERIFY(finishable(*wizard));
}

QB_REGISTER_TEST(TestDeviceWizards)
#include "tst_devicewizards.moc"
