// The cashier's desktop under a real X server (Xvfb) with a tray (trayer):
// the real agent shows its window with the front end rendered by the web
// view, its tray icon sits in the tray, the menu holds its items in order
// with the work actions hidden until start-up ends, and the icon turns to
// offline with a balloon when the backend goes away. Without a binding only
// the start error dialog shows, and "Выход" ends the agent. Screenshots go
// to the test's output folder.
#include "agentprocess.h"
#include "fakebackend.h"
#include "rawclient.h"
#include "roadagent.h"
#include "spin.h"
#include "testenv.h"
#include "testmain.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {
// The page the front end is in this test: a colour and a text of its own,
// and a script that tells the backend it ran.
const QByteArray FrontPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>front end</title></head>
<body style="margin:0;background:#1f6e43;color:#fff;font:32px sans-serif">
<h1 id="marker" style="margin:40px">DESKTOP-MARKER</h1>
<script>fetch('/desktop/rendered', {method: 'POST', body: document.getElementById('marker').textContent});</script>
</body></html>)";
const QRgb PageColour = qRgb(0x1f, 0x6e, 0x43);

QString run(const QString &program, const QStringList &arguments, const QString &display, bool *ok = nullptr)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    const bool done = process.waitForFinished(15000) && process.exitStatus() == QProcess::NormalExit
                      && process.exitCode() == 0;
    if (ok)
        *ok = done;
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString outputFolder()
{
    const QString dir = QStringLiteral(QB_TEST_OUTPUT_DIR "/desktop");
    QDir().mkpath(dir);
    return dir;
}

// Share of the image's pixels in the colour.
double shareOf(const QImage &image, QRgb colour)
{
    if (image.isNull())
        return 0;
    qint64 hits = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            hits += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    return double(hits) / (qint64(image.width()) * image.height());
}
} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void windowTrayAndMenu();
    void startErrorShowsOnlyTheDialog();
    void unboundOpensTheBinding();

private:
    QProcessEnvironment agentEnvironment() const;
    // The X windows whose name matches, visible ones only.
    QStringList windows(const QString &name) const;
    QString screenshot(const QString &file, const QString &window = QString()) const;

    QProcess m_xvfb;
    QProcess m_trayer;
    QString m_display;
};

void TestDesktop::initTestCase()
{
    QStringList missing;
    for (const char *tool : {"Xvfb", "trayer", "xdotool", "xwininfo", "xprop"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            missing << QLatin1String(tool);
    }
    if (!missing.isEmpty()) {
        const QString why = missing.join(", ") + " missing (scripts/setup.sh installs them)";
        if (TestEnv::toolsRequired())
            QFAIL(qPrintable(why));
        QSKIP(qPrintable(why));
    }
    // A display of its own; Xvfb says which through the pipe.
    m_xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x640x24", "-nolisten", "tcp"});
    QVERIFY(m_xvfb.waitForStarted());
    QVERIFY(QTest::qWaitFor([this] { return m_xvfb.canReadLine(); }, 10000));
    m_display = ":" + QString::fromLatin1(m_xvfb.readLine()).trimmed();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    m_trayer.setProcessEnvironment(env);
    m_trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                              "--transparent", "false", "--SetDockType", "false"});
    QVERIFY(m_trayer.waitForStarted());
    QVERIFY2(QTest::qWaitFor([this] { return run("xwininfo", {"-root", "-tree"}, m_display).contains("\"panel\""); },
                             10000),
             "the tray did not come up");
}

void TestDesktop::cleanupTestCase()
{
    for (QProcess *p : {&m_trayer, &m_xvfb}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            p->waitForFinished(5000);
        }
    }
}

void TestDesktop::init()
{
    testEnv().clearSettings();
    QDir(testEnv().home() + "/.cache").removeRecursively();
}

QProcessEnvironment TestDesktop::agentEnvironment() const
{
    QProcessEnvironment env = testEnv().processEnvironment();
    env.insert("DISPLAY", m_display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    // A CI container rarely lets the web engine build its sandbox.
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return env;
}

QStringList TestDesktop::windows(const QString &name) const
{
    return run("xdotool", {"search", "--onlyvisible", "--name", name}, m_display).split('\n', Qt::SkipEmptyParts);
}

QString TestDesktop::screenshot(const QString &file, const QString &window) const
{
    const QString path = outputFolder() + "/" + file;
    QStringList arguments{path};
    if (!window.isEmpty())
        arguments << window;
    bool ok = false;
    run(QStringLiteral(QB_SCREENSHOT_BINARY), arguments, m_display, &ok);
    return ok ? path : QString();
}

void TestDesktop::windowTrayAndMenu()
{
    FakeBackend backend;
    QVERIFY(backend.start());
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, "{}"});
    backend.route("GET", "/addons/rorero_varori/login.php", {200, {{"Content-Type", "text/html; charset=utf-8"}}, FrontPage});
    backend.route("POST", "/desktop/rendered", {200, {}, "{}"});
    const quint16 port = freeLoopbackPort();
    bindAgent(port, backend.hostAndPort());
    AgentProcess agent(agentEnvironment());
    agent.start();

    // The tray: the icon is there, the menu in its order, the work actions
    // hidden until start-up has ended, then shown.
    QVERIFY2(agent.waitForOutput("Значок в трее показан; область уведомлений есть", 60000),
             qPrintable(agent.output().right(3000)));
    const QString hidden = "Меню трея: Настройки (скрыт) | Открыть в браузере (скрыт) | Обновить справочники (скрыт) | "
                           "Удаленное управление | Помощь | Обновить приложение (скрыт) | Версия: 4.25.3 (недоступен) | Выход";
    const QString shown = "Меню трея: Настройки | Открыть в браузере | Обновить справочники | Удаленное управление | "
                          "Помощь | Обновить приложение (скрыт) | Версия: 4.25.3 (недоступен) | Выход";
    QVERIFY2(agent.waitForOutput(shown), qPrintable(agent.output().right(3000)));
    const QString out = agent.output();
    QVERIFY(out.indexOf(hidden) >= 0);
    QVERIFY(out.indexOf(hidden) < out.indexOf("Запущен HTTP сервер по адресу:"));
    QVERIFY(out.indexOf("Запущен HTTP сервер по адресу:") < out.indexOf(shown));
    // The icon is a window embedded in the tray's panel.
    const QString tree = run("xwininfo", {"-root", "-tree"}, m_display);
    const qsizetype panel = tree.indexOf("(\"panel\" \"trayer\")");
    QVERIFY2(panel >= 0 && tree.indexOf("(\"quillbox\" \"Quillbox\")", panel) > panel, qPrintable(tree));

    // The window: the front end's script ran in the web view, and its page
    // is what the window shows.
    QVERIFY2(spinUntil([&] { return !backend.requestsTo("/desktop/rendered").isEmpty(); }, 60000),
             qPrintable(agent.output().right(3000)));
    QCOMPARE(backend.requestsTo("/desktop/rendered").first().body, QByteArray("DESKTOP-MARKER"));
    const QStringList found = windows("^QUILLBOX\\. ");
    QCOMPARE(found.size(), 1);
    QCOMPARE(run("xdotool", {"getwindowname", found.first()}, m_display).trimmed(),
             QStringLiteral("QUILLBOX. Полезное приложение для онлайн-кассы"));
    double share = 0;
    QString windowShot;
    QVERIFY2(spinUntil([&] {
                 windowShot = screenshot("window.png", found.first());
                 share = shareOf(QImage(windowShot), PageColour);
                 return share > 0.5;
             }, 20000),
             qPrintable(QStringLiteral("page colour covers %1 of the window").arg(share)));
    QVERIFY(!screenshot("screen.png").isEmpty());

    // The backend goes away: the icon turns offline, with its balloon.
    backend.down();
    QVERIFY2(agent.waitForOutput("Значок трея: Quillbox: offline", 30000), qPrintable(agent.output().right(3000)));
    QVERIFY(agent.waitForOutput("Сообщение в трее: Потеря связи: Потеря связи с интернетом"));
    QVERIFY(!screenshot("offline.png").isEmpty());
    QVERIFY(agent.terminateAndWait(20000));
}

void TestDesktop::startErrorShowsOnlyTheDialog()
{
    // A register that cannot be opened: its library is nowhere.
    bindAgent(freeLoopbackPort(), "127.0.0.1:9");
    testEnv().setSetting("cash_register_machine/crm_enabled", true);
    testEnv().setSetting("cash_register_machine/driver", 7);
    testEnv().setSetting("crm_atol_10/library_path", testEnv().home() + "/no-atol-here");
    testEnv().setSetting("crm_atol_10/library_name", "quillbox-no-such-library");
    AgentProcess agent(agentEnvironment());
    agent.start();
    QVERIFY2(agent.waitForOutput("Не удаётся подключиться к ККМ Атол(v10)", 60000), qPrintable(agent.output().right(3000)));
    // The dialog, found by its object name (its X window role).
    QString dialog;
    QVERIFY2(spinUntil([&] {
                 for (const QString &id : windows("^Ошибка инициализации ККМ$")) {
                     if (run("xprop", {"-id", id, "WM_WINDOW_ROLE"}, m_display).contains("\"StartErrorDialog\""))
                         dialog = id;
                 }
                 return !dialog.isEmpty();
             }, 30000),
             qPrintable(agent.output().right(3000)));
    QVERIFY(windows("^QUILLBOX\\. ").isEmpty());
    QVERIFY(!screenshot("start-error.png", dialog).isEmpty());

    // "Выход" is the dialog's default button: Enter presses it.
    run("xdotool", {"windowfocus", "--sync", dialog}, m_display);
    run("xdotool", {"key", "--window", dialog, "Return"}, m_display);
    QVERIFY2(agent.waitForExit(20000), qPrintable(agent.output().right(3000)));
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
}

void TestDesktop::unboundOpensTheBinding()
{
    bindAgent(freeLoopbackPort(), "127.0.0.1:9");
    testEnv().setSetting("quillbox/client_id", "");
    AgentProcess agent(agentEnvironment());
    agent.start();
    QVERIFY2(agent.waitForOutput("Нет привязки магазина и точки продаж!", 60000), qPrintable(agent.output().right(3000)));
    QVERIFY2(agent.waitForOutput("Открыто окно настроек", 30000), qPrintable(agent.output().right(3000)));
    // The settings dialog with the binding wizard over it, no error box.
    QString wizard;
    QVERIFY2(spinUntil([&] {
                 const QStringList found = windows("^Настройка кассы QUILLBOX$");
                 wizard = found.isEmpty() ? QString() : found.first();
                 return !wizard.isEmpty() && !windows("^Настройки$").isEmpty();
             }, 30000),
             qPrintable(agent.output().right(3000)));
    QVERIFY(windows("^Ошибка$").isEmpty());
    QVERIFY(!screenshot("binding.png", wizard).isEmpty());
    QVERIFY(!screenshot("binding-screen.png").isEmpty());
    QVERIFY(agent.terminateAndWait(20000));
}

QB_REGISTER_TEST(TestDesktop)
#include "tst_desktop.moc"
