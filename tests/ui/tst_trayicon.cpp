// The tray icon, the start error dialog and the window's address, in this
// process: the first connectivity report is silent and the next ones are
// not, a click on the update balloon updates and on any other does nothing,
// the work actions hide and show together, the dialog's "Настройки" shows
// only for experienced users, and the front end's address follows the
// server's.
#include "logcapture.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"
#include "ui/starterrordialog.h"
#include "ui/trayicon.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// Drives the tray icon, the dialog and the settings directly, without an agent or a backend.
// Balloons are observed through the log lines they leave, the menu through the text of
// menuState(), which marks hidden entries "(скрыт)" and disabled ones "(недоступен)", and user
// actions through signals. Each test builds its own objects, because the tray remembers earlier
// reports and the last balloon.
class TestTrayIcon : public QObject
{
    Q_OBJECT
private slots:
    void firstReportIsSilent_data();
    void firstReportIsSilent();
    void onlyTheUpdateBalloonUpdates();
    void workActionsHideTogether();
    void simulatorNoticeStands();
    void startErrorDialog_data();
    void startErrorDialog();
    void frontEndAddress_data();
    void frontEndAddress();
};

void TestTrayIcon::firstReportIsSilent_data()
{
    QTest::addColumn<bool>("firstOnline");
    QTest::newRow("online first") << true;
    QTest::newRow("offline first") << false;
}

void TestTrayIcon::firstReportIsSilent()
{
    QFETCH(bool, firstOnline);
    TrayIcon tray;
    LogCapture log;
    // The silent report must still set the tooltip; only the balloon is held back.
    firstOnline ? tray.inetConnected() : tray.inetDisconnected();
    QCOMPARE(tray.toolTip(), QCoreApplication::applicationName() + (firstOnline ? ": online" : ": offline"));
    QVERIFY(log.messages().filter("Сообщение в трее").isEmpty());
    // Every later report has its balloon, even one that changes nothing.
    firstOnline ? tray.inetConnected() : tray.inetDisconnected();
    // After the silent report come three more: a repeat of the first, then offline, then online.
    // Balloon 0 therefore differs between the rows, while 1 is the loss and 2 the recovery in
    // both.
    tray.inetDisconnected();
    tray.inetConnected();
    const QStringList balloons = log.messages().filter("Сообщение в трее");
    QCOMPARE(balloons.size(), 3);
    QVERIFY(balloons.at(1).contains("Потеря связи: Потеря связи с интернетом"));
    QVERIFY(balloons.at(2).contains("Связь восстановлена: Соединение с интернетом восстановлено"));
    QCOMPARE(tray.toolTip(), QCoreApplication::applicationName() + ": online");
}

void TestTrayIcon::onlyTheUpdateBalloonUpdates()
{
    TrayIcon tray;
    QSignalSpy updates(&tray, &TrayIcon::appUpdate);
    // Shows the balloon and also reveals the update entry in the menu, which the next check reads
    // as the entry without "(скрыт)".
    tray.showAppUpdateMessage();
    QVERIFY(tray.menuState().contains("| Обновить приложение |"));
    // Stands in for the user's click. The signal carries no argument saying which balloon was
    // clicked, so the tray has to remember which one it showed last.
    emit tray.messageClicked();
    QCOMPARE(updates.count(), 1);
    // Another balloon takes the click away.
    tray.showMessage("Приложение обновлено", "Приложение успешно обновлено.");
    emit tray.messageClicked();
    // The first report makes no balloon, so a second one is needed to put a connection balloon in
    // front of the next click.
    tray.inetConnected();
    tray.inetDisconnected();
    emit tray.messageClicked();
    QCOMPARE(updates.count(), 1);
}

void TestTrayIcon::workActionsHideTogether()
{
    TrayIcon tray;
    // Separators are left out, so the list holds only the entries a user can read, in menu order.
    const QStringList texts = [&tray] {
        QStringList t;
        for (QAction *a : tray.menu()->actions())
            if (!a->isSeparator())
                t << a->text();
        return t;
    }();
    QCOMPARE(texts, (QStringList{"Настройки", "Открыть в браузере", "Обновить справочники", "Удаленное управление", "Помощь",
                                 "Обновить приложение", "Версия: " + QCoreApplication::applicationVersion(), "Выход"}));
    // The update entry has a switch of its own and needs this call besides showAllActions(). For
    // the same reason hideWorkActions() below leaves it visible.
    tray.showAppUpdateAction();
    tray.showAllActions();
    QVERIFY(!tray.menuState().contains("(скрыт)"));
    tray.hideWorkActions();
    QCOMPARE(tray.menuState(), "Настройки (скрыт) | Открыть в браузере (скрыт) | Обновить справочники (скрыт) | "
                               "Удаленное управление | Помощь | Обновить приложение | Версия: "
                                   + QCoreApplication::applicationVersion() + " (недоступен) | Выход");
    QSignalSpy quits(&tray, &TrayIcon::quitApplication);
    QSignalSpy references(&tray, &TrayIcon::referencesUpdate);
    // The references entry is hidden at this point and must still emit its signal when triggered;
    // hiding changes only what the menu shows.
    for (QAction *a : tray.menu()->actions()) {
        if (a->text() == "Выход" || a->text() == "Обновить справочники")
            a->trigger();
    }
    QCOMPARE(quits.count(), 1);
    QCOMPARE(references.count(), 1);
    // Disabling outlasts showAllActions(): the entry comes back into view but stays unavailable.
    tray.disableReferencesUpdate();
    tray.showAllActions();
    QVERIFY(tray.menuState().contains("Обновить справочники (недоступен)"));
}

void TestTrayIcon::simulatorNoticeStands()
{
    // The notice is no balloon that goes: it stays in the menu and the
    // tooltip through every change of the connection and of the menu.
    TrayIcon tray;
    // Set before the other calls, so that each of them has a chance to drop the notice. It must
    // stay first in the menu and keep its own line in the tooltip under the connection state.
    tray.showSimulators({"ККМ"});
    tray.inetConnected();
    tray.hideWorkActions();
    tray.inetDisconnected();
    QVERIFY(tray.menuState().startsWith("Симулятор вместо устройств: ККМ (недоступен) | Настройки (скрыт)"));
    QCOMPARE(tray.toolTip(), QCoreApplication::applicationName() + ": offline\nСимулятор: ККМ");
}

void TestTrayIcon::startErrorDialog_data()
{
    // The object name of the button to click, used with findChild(), so renaming a button in the
    // dialog breaks its row.
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("result");
    QTest::newRow("Выход rejects") << "exit" << int(QDialog::Rejected);
    QTest::newRow("Настройки accepts") << "settings" << int(QDialog::Accepted);
}

void TestTrayIcon::startErrorDialog()
{
    QFETCH(QString, press);
    QFETCH(int, result);
    // Created on the heap without a parent because the dialog deletes itself once closed. The
    // QPointer turns null when that happens, and the last check polls for it since the deletion
    // may wait for the event loop.
    auto *dialog = new StartErrorDialog("Ошибка БД", "Не удаётся подключиться к БД");
    QPointer<StartErrorDialog> alive(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("StartErrorDialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Ошибка БД"));
    QCOMPARE(dialog->findChild<QLabel *>("message")->text(), QStringLiteral("Не удаётся подключиться к БД"));
    dialog->show();
    auto *settings = dialog->findChild<QPushButton *>("settings");
    auto *additional = dialog->findChild<QCheckBox *>("additional");
    // isVisible() is false for any child of a window not yet shown, so this check means something
    // only after show().
    QVERIFY(!settings->isVisible());
    // Needed for the "settings" row, whose button is hidden until the box is checked. The "exit"
    // row goes through the same step and must still reject.
    additional->setChecked(true);
    QVERIFY(settings->isVisible());
    QSignalSpy finished(dialog, &QDialog::finished);
    dialog->findChild<QPushButton *>(press)->click();
    QCOMPARE(finished.count(), 1);
    // The result is read from the recorded signal, not from the dialog, which may be gone by then.
    QCOMPARE(finished.first().first().toInt(), result);
    // Closed dialogs go.
    QTRY_VERIFY(alive.isNull());
}

void TestTrayIcon::frontEndAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("url");
    QTest::newRow("any address: localhost") << "0.0.0.0" << "http://localhost:8051/addons/rorero_varori/login.php?pos_id=3";
    QTest::newRow("one address: that one") << "192.168.1.5" << "http://192.168.1.5:8051/addons/rorero_varori/login.php?pos_id=3";
}

void TestTrayIcon::frontEndAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, url);
    testEnv().clearSettings();
    Settings settings;
    settings.quillbox()->setPosId("3");
    // Address and port are written after the Settings object was built and not through it, so
    // frontEndUrl() must pick up the current values rather than ones read at construction.
    testEnv().setSetting("http_server/address", address);
    testEnv().setSetting("http_server/port", 8051);
    QCOMPARE(settings.frontEndUrl().toString(), url);
}

QB_REGISTER_TEST(TestTrayIcon)
#include "tst_trayicon.moc"
