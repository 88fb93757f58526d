#include "windowloader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QLibrary>
#include <QMainWindow>
#include <QUrl>

QMainWindow *createLauncherWindow(const QUrl &frontEnd)
{
    // Next to the agent's own binary, where the build and the package put it.
    QLibrary module(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QStringLiteral(QUILLBOX_WINDOW_MODULE));
    using Create = QMainWindow *(*)(const QUrl &);
    if (const auto create = reinterpret_cast<Create>(module.resolve("quillboxCreateWindow")))
        return create(frontEnd); // the module stays loaded for the window's life
    qCritical().noquote() << "Окно страницы не загружено:" << module.errorString();
    auto *window = new QMainWindow;
    window->setObjectName(QStringLiteral("Launcher"));
    window->setWindowTitle(QStringLiteral("QUILLBOX. Полезное приложение для онлайн-кассы"));
    auto *text = new QLabel(QStringLiteral("Страница кассы недоступна: не найден модуль окна (%1).\n"
                                           "Агент работает; страница открывается в браузере.")
                                .arg(QStringLiteral(QUILLBOX_WINDOW_MODULE)),
                            window);
    text->setAlignment(Qt::AlignCenter);
    window->setCentralWidget(text);
    return window;
}
