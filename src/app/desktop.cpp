#include "desktop.h"

#include "app/quillbox.h"
#include "backend/appstatus.h"
#include "backend/inetchecker.h"
#include "settings/settings.h"
#include "ui/settingsdialognew.h"
#include "ui/starterrordialog.h"
#include "ui/wizard/cashboxwizard.h"
#include "ui/trayicon.h"
#include "ui/windowloader.h"
#include "updater/appupdater.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QProgressDialog>
#include <limits>
#include <QDateTime>
#include <QDebug>

Desktop::Desktop(Quillbox *quillbox)
    : QObject(quillbox)
    , m_quillbox(quillbox)
{
    // The icons live in the UI library's resources: known before the window
    // and the tray icon ask for them.
    Q_INIT_RESOURCE(ui);
    m_launcher = createLauncherWindow(Settings::global()->frontEndUrl());
    m_tray = new TrayIcon(this);
    m_tray->show();
    qDebug().noquote() << "Значок в трее показан; область уведомлений"
                       << (QSystemTrayIcon::isSystemTrayAvailable() ? "есть" : "не найдена");

    connect(m_tray, &TrayIcon::quitApplication, quillbox, &Quillbox::quit);
    connect(m_tray, &TrayIcon::openBrowser, quillbox, &Quillbox::openBrowser);
    connect(m_tray, &TrayIcon::openHelp, quillbox, &Quillbox::openHelp);
    connect(m_tray, &TrayIcon::runLiteManager, quillbox, &Quillbox::runLiteManager);
    connect(m_tray, &TrayIcon::referencesUpdate, quillbox, &Quillbox::updateReferences);
    connect(m_tray, &TrayIcon::openSettingsDialog, this, [this] { openSettings(false); });
    connect(quillbox, &Quillbox::bindingMissing, this, [this] { m_bindingMissing = true; });
    // The menu item and the update balloon's click.
    connect(m_tray, &TrayIcon::appUpdate, quillbox, &Quillbox::runAppUpdate);
    connect(quillbox, &Quillbox::appUpdateStarted, this, &Desktop::showUpdate);
    quillbox->setUpdateFailureNotice([this](std::function<void()> then) {
        // Not a nested loop: the box is shown and the restart follows its
        // closing.
        auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Ошибка обновления"),
                                    QStringLiteral("Ошибка загрузки обновления"), QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this, [then] { then(); });
        box->open();
    });

    // The window is the module's: reached through its meta-object.
    connect(&AppStatus::instance(), &AppStatus::referencesUpdateChanged, m_launcher, [this](const QString &text) {
        QMetaObject::invokeMethod(m_launcher, "showReferencesStatus", Q_ARG(QString, text));
    });

    connect(quillbox, &Quillbox::trayMessage, m_tray,
            [this](const QString &title, const QString &text) { m_tray->showMessage(title, text); });
    // A newer version known at start only shows the menu item; one the
    // backend has just announced gets the balloon too.
    connect(quillbox, &Quillbox::appUpdateAvailable, m_tray, &TrayIcon::showAppUpdateAction);
    connect(quillbox, &Quillbox::appNewVersionFound, m_tray, &TrayIcon::showAppUpdateMessage);
    connect(quillbox, &Quillbox::simulatorsInUse, m_tray, &TrayIcon::showSimulators);
    connect(quillbox, &Quillbox::goodsUpdateStarted, m_tray, &TrayIcon::disableReferencesUpdate);
    connect(quillbox, &Quillbox::goodsUpdated, m_tray, &TrayIcon::enabledReferencesUpdate);
    connect(quillbox, &Quillbox::started, this, [this] {
        connectChecker();
        m_tray->showAllActions();
        m_launcher->setAttribute(Qt::WA_DeleteOnClose, false);
        m_launcher->setAttribute(Qt::WA_QuitOnClose, false);
        m_launcher->showMaximized();
    });
    connect(quillbox, &Quillbox::windowRequested, this, [this] {
        m_launcher->showMaximized();
        m_launcher->activateWindow();
    });
    connect(quillbox, &Quillbox::quitting, this, [this] {
        m_tray->hideWorkActions();
        m_launcher->hide();
    });
}

void Desktop::showUpdate(AppUpdater *updater)
{
    // The update takes the place of the work: the window and the work
    // actions go, one update at a time.
    disconnect(m_tray, &TrayIcon::appUpdate, m_quillbox, &Quillbox::runAppUpdate);
    m_tray->hideWorkActions();
    m_launcher->hide();
    auto *dialog = new QProgressDialog(QStringLiteral("Обновление приложения..."), QStringLiteral("Отменить"), 0, 100);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(updater, &QObject::destroyed, dialog, &QObject::deleteLater);
    connect(dialog, &QProgressDialog::canceled, updater, &AppUpdater::cancelDownload);
    connect(updater, &AppUpdater::progress, dialog, [dialog](qint64 received, qint64 total) {
        // The bar stands at about five sixths when the last byte is in: the
        // check and the start are still to come.
        if (total > 0)
            dialog->setMaximum(int(qMin<qint64>(std::numeric_limits<int>::max(), total * 12 / 10)));
        dialog->setValue(int(qMin<qint64>(received, dialog->maximum())));
    });
    connect(updater, &AppUpdater::finished, dialog, [dialog] {
        dialog->setEnabled(false);
        dialog->setValue(dialog->maximum() / 100 * 90);
    });
    for (auto ended : {&AppUpdater::error, &AppUpdater::canceled})
        connect(updater, ended, dialog, &QWidget::hide);
    dialog->show();
}

Desktop::~Desktop()
{
    delete m_launcher;
}

void Desktop::connectChecker()
{
    InetChecker *checker = m_quillbox->inetChecker();
    if (!checker)
        return;
    connect(checker, &InetChecker::inetConnected, m_tray, &TrayIcon::inetConnected);
    connect(checker, &InetChecker::inetDisconnected, m_tray, &TrayIcon::inetDisconnected);
}

void Desktop::showStartError(const QString &title, const QString &text)
{
    // A fresh installation is not an error to dismiss: it is bound here.
    if (m_bindingMissing) {
        qInfo().noquote() << "Открываю привязку к торговой точке";
        openSettings(true, true);
        return;
    }
    auto *dialog = new StartErrorDialog(title, text);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::rejected, m_quillbox, &Quillbox::quit);
    connect(dialog, &QDialog::accepted, this, [this] { openSettings(true); });
    dialog->show();
}

void Desktop::openSettings(bool afterStartError, bool binding)
{
    // One dialog at a time: a second click brings the open one forward.
    if (m_settingsDialog) {
        m_settingsDialog->raise();
        m_settingsDialog->activateWindow();
        return;
    }
    auto *dialog = new SettingsDialogNew(Settings::global());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    m_settingsDialog = dialog;
    connect(dialog, &QDialog::accepted, m_quillbox, &Quillbox::restart);
    // After a start error there is nothing to go back to: either way the
    // agent starts again, with whatever was stored.
    if (afterStartError)
        connect(dialog, &QDialog::rejected, m_quillbox, &Quillbox::restart);
    qDebug().noquote() << "Открыто окно настроек";
    dialog->show();
    if (binding) {
        CashboxWizard *wizard = dialog->bindingWizard();
        wizard->restart();
        wizard->open();
    }
}
