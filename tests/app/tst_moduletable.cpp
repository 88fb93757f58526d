// Start-up as a table: handlers reach the server in their slots' order
// whatever order their modules made them in, every module starts once in the
// table's order, and the agent's start lines follow the table.
#include "agentprocess.h"
#include "app/moduletable.h"
#include "app/startcontext.h"
#include "http/abstracthttphandler.h"
#include "http/httpserver.h"
#include "rawclient.h"
#include "roadagent.h"
#include "testenv.h"
#include "testmain.h"

#include <QtTest>

namespace {
class NamedHandler : public AbstractHttpHandler
{
public:
    explicit NamedHandler(const QString &name, QObject *parent)
        : AbstractHttpHandler(parent)
    {
        setObjectName(name);
    }
    bool canHandle(HttpRequest *) override { return false; }
    void handle(HttpRequest *, HttpResponse *) override {}
};
} // namespace

// The first two tests look at the slots and the table inside this process; the last starts the
// real agent and reads its output.
class TestModuleTable : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this before each test and cleanup() after each, also after a failed one, so no
    // test sees the settings or databases of another.
    void init() { testEnv().clearSettings(); }
    // The agent's databases go with the test: later tests start from none.
    void cleanup() { QDir(agentDataDirectory()).removeRecursively(); }
    void handlersInSlotOrder();
    void everyModuleOnce();
    void startLinesFollowTheTable();
};

// The order of creation and the order of the slots differ on purpose: the proxy is made first and
// must come out last.
void TestModuleTable::handlersInSlotOrder()
{
    HttpServer server;
    // Only the server is real. Adding and registering handlers has to work without the other parts
    // the context can carry.
    StartContext context(nullptr, nullptr, DatabaseSet(), &server, nullptr, nullptr);
    // Made as the table makes them: the proxy first, the register later.
    const QList<std::pair<HandlerSlot, QString>> made = {
        {HandlerSlot::Proxy, "proxy"},         {HandlerSlot::Register, "register"},
        {HandlerSlot::Status, "status"},       {HandlerSlot::FavouriteGoods, "favourites"},
        {HandlerSlot::Outcome, "sales"},       {HandlerSlot::Cache, "cache"},
        {HandlerSlot::SettingsApi, "settings"}};
    // Each handler has the server as its parent, so the server deletes it at the end of the test.
    for (const auto &[slot, name] : made)
        context.addHandler(slot, new NamedHandler(name, &server), false);
    // Called once all handlers are added, since a later one may belong in an earlier slot:
    // "register" comes second here and has to be first.
    context.registerHandlers();
    QStringList asked;
    for (AbstractHttpHandler *handler : server.handlers())
        asked << handler->objectName();
    // The expected order is written out by hand, so a change to the order of the slots has to be
    // made here too.
    QCOMPARE(asked, (QStringList{"register", "status", "sales", "settings", "cache", "favourites", "proxy"}));
}

void TestModuleTable::everyModuleOnce()
{
    QStringList names;
    // Never goes back to false. With the phases before, after, before, the third module fails the
    // check, even though each phase is valid on its own.
    bool afterListening = false;
    for (const Module &module : moduleTable()) {
        QVERIFY2(!names.contains(QLatin1String(module.name)), module.name);
        names << QLatin1String(module.name);
        QVERIFY(module.start);
        // All modules made before the server listens come first.
        if (module.phase == StartPhase::AfterListening)
            afterListening = true;
        else
            QVERIFY2(!afterListening, module.name);
    }
    // An empty table would pass the loop without a single check, so two known names are asked for
    // as well.
    QVERIFY(names.contains("proxy"));
    QVERIFY(names.contains("sales list updater"));
}

void TestModuleTable::startLinesFollowTheTable()
{
    const quint16 port = freeLoopbackPort();
    // No backend: a closed loopback port answers at once.
    bindAgent(port, QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    // This is the last line of the list below, so once it shows, the earlier ones should be in the
    // output too.
    QVERIFY2(agent.waitForOutput("Запущен модуль сканирования пропадающих документов"), qPrintable(agent.output().right(3000)));
    const QString out = agent.output();
    // The handlers come first, then the address the server listens on, then the modules that start
    // after it. The texts have to match the agent's log letter by letter, so rewording a message
    // there means a change here.
    const QStringList inOrder = {
        "Создан обработчик proxy-запросов",
        "Создан обработчик статуса приложения",
        "Создан обработчик продаж",
        "Создан HTTP обработчик создания денежного расхода",
        "Создан HTTP обработчик закрытия смены",
        "Создан HTTP обработчик запроса одиночного заказа",
        "Создан HTTP обработчик оплаты заказа",
        "Создан HTTP обработчик добавления комментария к продажам.",
        "Создан HTTP обработчик оффлайн-логина",
        "Создан HTTP обработчик оффлайн входа",
        "Создан HTTP обработчик оффлайн-логаута",
        "Создан HTTP обработчик создания возврата",
        "Создание HTTP обработчиков справочников",
        "Создан HTTP обработчик формы создания денежного расхода",
        "Создан HTTP обработчик остатков товаров на складе",
        "Создан HTTP обработчик returnineditoff",
        "Создан HTTP обработчик запроса состояния смены",
        "Создан HTTP обработчик списка клиентов",
        "Создан HTTP обработчик создания клиента",
        "Создан HTTP обработчик для работы с настройками приложения",
        "Создан обработчик cache-запросов",
        "Запущен HTTP сервер по адресу:",
        "Запущен модуль проверки соединения с интернетом",
        "Запущен модуль обновления справочников товаров",
        "Запущен модуль обновления списка клиентов",
        "Запущен модуль обновления списка категорий расходов",
        "Запущен модуль обновления продаж за последние 2 месяца",
        "Запущен модуль обновления файлов статики",
        "Запущен модуль сканирования пропадающих документов",
    };
    // One before the start, so the first search begins at offset 0, and a result of -1 for "not
    // found" fails the "found > at" check from the first line on.
    qsizetype at = -1;
    for (const QString &line : inOrder) {
        // Each search begins behind the previous hit, so other output may stand in between but the
        // order must hold. If a line sits at 100 and its predecessor at 300, the search from 301
        // misses it and returns -1.
        const qsizetype found = out.indexOf(line, at + 1);
        QVERIFY2(found > at, qPrintable(line));
        at = found;
    }
    agent.terminate();
    // The agent has to end in an orderly way when asked to terminate, not be killed by the
    // request.
    QCOMPARE(agent.exitCode(), 0);
}

QB_REGISTER_TEST(TestModuleTable)
#include "tst_moduletable.moc"
