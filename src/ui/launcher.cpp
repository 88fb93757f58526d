/*
 * Builds the main window around one web view that fills it edge to edge and points that view at
 * the address given to the constructor. Later calls can only reload that address or replace the
 * title text.
 */
#include "launcher.h"


#include <QCloseEvent>
#include <QIcon>
#include <QVBoxLayout>
#include <QWebEngineView>

Launcher::Launcher(const QUrl &frontEnd, QWidget *parent)
    : QMainWindow(parent)
    , m_frontEnd(frontEnd)
{
    setObjectName(QStringLiteral("Launcher"));
    resize(628, 363);
    setStyleSheet(QStringLiteral("background-color: rgb(41, 172, 254); color: rgb(255, 255, 255); "
                                 "font-size: 24px; font-family: Arial;"));
    setWindowTitle(QStringLiteral("QUILLBOX. Полезное приложение для онлайн-кассы"));
    setWindowIcon(QIcon(QStringLiteral(":/images/ok-icon.png")));
    // Qt honours changes to single title-bar buttons when CustomizeWindowHint is set as well;
    // without it the platform may bring back its default buttons, the close button included.
    setWindowFlags((windowFlags() & ~Qt::WindowCloseButtonHint) | Qt::CustomizeWindowHint);

    auto *central = new QWidget(this);
    auto *outer = new QVBoxLayout(central);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QWidget(central);
    auto *inner = new QVBoxLayout(frame);
    inner->setSpacing(0);
    inner->setContentsMargins(0, 0, 0, 0);
    frame->setStyleSheet(QStringLiteral("font-family: Arial;"));
    m_view = new QWebEngineView(this);
    inner->addWidget(m_view);
    outer->addWidget(frame);
    setCentralWidget(central);
    showWebView();
}

// Sets the start address again on each call, so a call made later leaves whatever page the view
// has navigated to.
void Launcher::showWebView()
{
    m_view->setUrl(m_frontEnd);
    m_view->show();
}

void Launcher::showReferencesStatus(const QString &description)
{
    setWindowTitle(QStringLiteral("QUILLBOX. ") + description);
}

void Launcher::closeEvent(QCloseEvent *event)
{
    // The till's window stays: only the application hides it.
    event->ignore();
}

// The module's one entry point (see createLauncherWindow).
extern "C" Q_DECL_EXPORT QMainWindow *quillboxCreateWindow(const QUrl &frontEnd)
{
    // Created without a parent, so the caller owns the window and has to delete it.
    return new Launcher(frontEnd);
}
