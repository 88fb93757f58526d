/*
 * Turns the items of one context menu into signals, leaving the work to whoever connects to them.
 * A connection report sets the icon, the state text and the tooltip and then raises a balloon,
 * except for the first report. The tooltip is rebuilt from the stored state and simulator list, so
 * either can change without losing the other. A balloon click acts only while the update balloon
 * was the last one shown, because each way to a balloon first drops the earlier connections to
 * messageClicked().
 */
#include "trayicon.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QIcon>
#include <QMenu>

// The menu is created without a parent: a QMenu accepts only a widget as one, and the tray icon is
// a plain QObject.
TrayIcon::TrayIcon(QObject *parent)
    : QSystemTrayIcon(parent)
    , m_menu(new QMenu)
{
    setToolTip(QCoreApplication::applicationName());
    setIcon(QIcon(QStringLiteral(":/images/no-icon.png")));
    setContextMenu(m_menu);
    // A null signal gives an item that does nothing when chosen, as the version line needs.
    auto add = [this](const QString &text, void (TrayIcon::*signal)()) {
        QAction *action = m_menu->addAction(text);
        if (signal)
            connect(action, &QAction::triggered, this, signal);
        return action;
    };
    m_settings = add(QStringLiteral("Настройки"), &TrayIcon::openSettingsDialog);
    m_browser = add(QStringLiteral("Открыть в браузере"), &TrayIcon::openBrowser);
    m_references = add(QStringLiteral("Обновить справочники"), &TrayIcon::referencesUpdate);
    m_remote = add(QStringLiteral("Удаленное управление"), &TrayIcon::runLiteManager);
    m_help = add(QStringLiteral("Помощь"), &TrayIcon::openHelp);
    m_menu->addSeparator();
    m_update = add(QStringLiteral("Обновить приложение"), &TrayIcon::appUpdate);
    m_menu->addSeparator();
    m_version = add(QStringLiteral("Версия: ") + QCoreApplication::applicationVersion(), nullptr);
    m_version->setEnabled(false);
    m_exit = add(QStringLiteral("Выход"), &TrayIcon::quitApplication);
    // These wait for showAllActions() or, for the update, showAppUpdateAction(); the other items
    // can be seen from the start.
    for (QAction *hidden : {m_settings, m_browser, m_references, m_update})
        hidden->setVisible(false);
    connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::reason);
    logMenu();
}

TrayIcon::~TrayIcon()
{
    // The tray does not own its context menu.
    delete m_menu;
}

QString TrayIcon::menuState() const
{
    QStringList items;
    for (const QAction *action : m_menu->actions()) {
        if (action->isSeparator())
            continue;
        QString item = action->text();
        // Hidden is tested first, so an item both hidden and disabled gets only the first mark. At
        // start the text begins "Настройки (скрыт) | Открыть в браузере (скрыт)".
        if (!action->isVisible())
            item += QStringLiteral(" (скрыт)");
        else if (!action->isEnabled())
            item += QStringLiteral(" (недоступен)");
        items << item;
    }
    return items.join(QStringLiteral(" | "));
}

void TrayIcon::setTip()
{
    // m_state brings its own ": ", so nothing is put between the parts. Online with simulators A
    // and B, the tip is the name with ": online" and a second line "Симулятор: A, B".
    QString tip = QCoreApplication::applicationName() + m_state;
    if (!m_simulated.isEmpty())
        tip += QStringLiteral("\nСимулятор: ") + m_simulated.join(QStringLiteral(", "));
    setToolTip(tip);
    qDebug().noquote() << "Значок трея: " + toolTip();
}

void TrayIcon::showSimulators(const QStringList &devices)
{
    m_simulated = devices;
    // Made on first use and reused afterwards, otherwise each call would put one more line at the
    // top. An empty list only hides it.
    if (!m_simulators) {
        m_simulators = new QAction(m_menu);
        m_simulators->setEnabled(false);
        m_menu->insertAction(m_menu->actions().value(0), m_simulators);
    }
    m_simulators->setText(QStringLiteral("Симулятор вместо устройств: ") + devices.join(QStringLiteral(", ")));
    m_simulators->setVisible(!devices.isEmpty());
    setTip();
    logMenu();
}

void TrayIcon::logMenu()
{
    qDebug().noquote() << "Меню трея: " + menuState();
}

void TrayIcon::reason(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger is the plain click. A request for the context menu arrives as another reason and is
    // served by the menu set in the constructor.
    if (reason == QSystemTrayIcon::Trigger)
        m_menu->popup(QCursor::pos());
}

// The new state is not compared with the previous one: each call after the first raises a balloon,
// so callers should report changes only.
void TrayIcon::setConnected(bool connected)
{
    setIcon(QIcon(connected ? QStringLiteral(":/images/ok-icon.png") : QStringLiteral(":/images/no-icon.png")));
    m_state = connected ? QStringLiteral(": online") : QStringLiteral(": offline");
    setTip();
    if (m_firstReport) {
        // The state at start is no news.
        m_firstReport = false;
        return;
    }
    if (connected)
        showMessage(QStringLiteral("Связь восстановлена"), QStringLiteral("Соединение с интернетом восстановлено"),
                    QSystemTrayIcon::Information, 10000);
    else
        showMessage(QStringLiteral("Потеря связи"), QStringLiteral("Потеря связи с интернетом"),
                    QSystemTrayIcon::Critical, 10000);
}

void TrayIcon::inetConnected()
{
    setConnected(true);
}

void TrayIcon::inetDisconnected()
{
    setConnected(false);
}

void TrayIcon::balloon(const QString &title, const QString &msg, QSystemTrayIcon::MessageIcon icon, int msecs)
{
    qDebug().noquote() << "Сообщение в трее: " + title + QStringLiteral(": ") + msg;
    // The qualified name is needed: this class's own showMessage() would call balloon() again
    // without end.
    QSystemTrayIcon::showMessage(title, msg, icon, msecs);
}

void TrayIcon::showMessage(QString title, QString msg, QSystemTrayIcon::MessageIcon icon, int msecs)
{
    // A click on an ordinary balloon does nothing.
    disconnect(this, &QSystemTrayIcon::messageClicked, nullptr, nullptr);
    balloon(title, msg, icon, msecs);
}

void TrayIcon::showAppUpdateAction()
{
    m_update->setVisible(true);
    logMenu();
}

void TrayIcon::showAppUpdateMessage()
{
    showAppUpdateAction();
    // Also drops the connection of an earlier update message, so that one click does not emit
    // appUpdate() twice.
    disconnect(this, &QSystemTrayIcon::messageClicked, nullptr, nullptr);
    balloon(QStringLiteral("Доступно обновление"),
            QStringLiteral("Доступна новая версия приложения. Кликните на это сообщение, чтобы обновить сейчас или "
                           "закройте его, чтобы обновить позже."),
            QSystemTrayIcon::Information, 120000);
    // Until the next balloon: a click on this one updates, like the menu item.
    connect(this, &QSystemTrayIcon::messageClicked, this, &TrayIcon::appUpdate);
}

void TrayIcon::showAllActions()
{
    for (QAction *action : {m_settings, m_browser, m_references})
        action->setVisible(true);
    logMenu();
}

void TrayIcon::hideWorkActions()
{
    // The update item is not in the list, so an update already offered stays in the menu.
    for (QAction *action : {m_settings, m_browser, m_references})
        action->setVisible(false);
    logMenu();
}

void TrayIcon::disableReferencesUpdate()
{
    // Greys the item without hiding it. Visibility is kept apart, so this may come before or after
    // showAllActions().
    m_references->setEnabled(false);
}

void TrayIcon::enabledReferencesUpdate()
{
    m_references->setEnabled(true);
}
