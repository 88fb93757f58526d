#include "desktop.h"

#include "app/quillbox.h"
#include "backend/appstatus.h"
#include "backend/inetchecker.h"
#include "settings/settings.h"
#include "ui/launcher.h"
#include "ui/starterrordialog.h"
#include "ui/trayicon.h"

#include <QDateTime>
#include <QDebug>

Desktop::Desktop(Quillbox *quillbox)
    : QObject(quillbox)
    , m_quillbox(quillbox)
{
    // The icons live in the UI library's resources: known before the window
    // and the tray icon ask for them.
    Q_INIT_RESOURCE(ui);
    m_launcher = new Launcher;
    m_tray = new TrayIcon(this);
    m_tray->show();
    qDebug().noquote() << "Значок в трее показан; область уведомлений"
                       << (QSystemTrayIcon::isSystemTrayAvailable() ? "есть" : "не найдена");

    connect(m_tray, &TrayIcon::quitApplication, quillbox, &Quillbox::quit);
    connect(m_tray, &TrayIcon::openBrowser, quillbox, &Quillbox::openBrowser);
    connect(m_tray, &TrayIcon::openHelp, quillbox, &Quillbox::openHelp);
    connect(m_tray, &TrayIcon::runLiteManager, quillbox, &Quillbox::runLiteManager);
    connect(m_tray, &TrayIcon::referencesUpdate, quillbox, &Quillbox::updateReferences);
    // The settings dialog and the application update come with their own
    // modules; until then the items say so in the log.
    connect(m_tray, &TrayIcon::openSettingsDialog, this,
            [] { qWarning().noquote() << "Окно настроек в этой сборке недоступно"; });
    connect(m_tray, &TrayIcon::appUpdate, this,
            [] { qWarning().noquote() << "Обновление приложения в этой сборке недоступно"; });

    connect(&AppStatus::instance(), &AppStatus::referencesUpdateChanged, m_launcher, &Launcher::showReferencesStatus);

    connect(quillbox, &Quillbox::trayMessage, m_tray,
            [this](const QString &title, const QString &text) { m_tray->showMessage(title, text); });
    connect(quillbox, &Quillbox::appUpdateAvailable, m_tray, &TrayIcon::showAppUpdateMessage);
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
    auto *dialog = new StartErrorDialog(title, text);
    connect(dialog, &QDialog::rejected, m_quillbox, &Quillbox::quit);
    // The settings dialog that would follow comes with its own module; until
    // then asking for it ends the agent as well, with a word in the log.
    connect(dialog, &QDialog::accepted, m_quillbox, [this] {
        qWarning().noquote() << "Окно настроек в этой сборке недоступно";
        m_quillbox->quit();
    });
    dialog->show();
}
