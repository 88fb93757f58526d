#pragma once

#include "devices/deviceregistry.h"
#include "store/databaseset.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class AbstractHttpHandler;
class CacheHandler;
class EventQueue;
class HttpServer;
class InetChecker;
class ProxyHandler;
class QObject;
class QThread;
class QTimer;
class Quillbox;
class Settings;

// Where each handler sits in the order the server asks them: the first that
// claims a request answers it, the proxy takes what nobody claimed.
enum class HandlerSlot {
    Register,
    Scale,
    Paycard,
    CustomerDisplay,
    Status,
    Outcome,
    EditnullCreate,
    ShiftClose,
    OrdersGet,
    OutcomePay,
    Comment,
    Login,
    Enter,
    Logout,
    ReturnineditNull,
    Editnull,
    Goods,
    Returninedit,
    ShiftStatus,
    Client,
    ClientCreate,
    SettingsApi,
    Cache,
    FavouriteGoods,
    Proxy,
};

// What every module of the agent is given at start: the settings, the four
// databases, the server its handlers go to, the connectivity checker, the
// event queue, and the application it belongs to (its signals, its start
// errors). A module also tells it what must end before the agent exits.
class StartContext
{
public:
    StartContext(Quillbox *app, Settings *settings, const DatabaseSet &databases, HttpServer *server,
                 InetChecker *checker, EventQueue *queue);
    ~StartContext();

    Quillbox *const app;
    Settings *const settings;
    const DatabaseSet databases;
    HttpServer *const server;
    InetChecker *const checker;
    EventQueue *const queue;

    // Made first by its module and asked last by the server; the modules
    // that hand requests on to the backend use it.
    ProxyHandler *proxy = nullptr;
    // The page cache, when it is switched on (its preload starts once the
    // server listens).
    CacheHandler *cache = nullptr;

    // The devices opened so far, for the modules that use another's device.
    DeviceRegistry &devices() { return m_devices; }
    // Opens a device of the row's family in a worker of its own: the driver
    // made, `init` run (in the device's thread where the row allows it), the
    // row's lines logged, the device registered and its end arranged. The
    // module's start goes on in `then` with the device, once it is open;
    // when it cannot be opened the row's start error is raised and the start
    // ends there. A module that opens a device returns true at once.
    void startDevice(DeviceKind kind, const DeviceDriver &driver, std::function<bool(const Device &device)> then);

    // A module whose start goes on later: the next module starts when
    // `resume` is called (false: the start ends there). Asked by the
    // application after each module.
    std::function<void(bool ok)> suspend();
    bool isSuspended() const { return m_suspended; }
    // What the application does when the suspended module resumes.
    void whenResumed(std::function<void(bool ok)> next);

    // The updaters' first run, a minute after the start (started once every
    // module has started).
    QTimer *firstRun();
    void startFirstRun();

    // The handler answers at its slot; with `follow`, its online flag follows
    // the connectivity checker.
    void addHandler(HandlerSlot slot, AbstractHttpHandler *handler, bool follow = true);
    void followConnectivity(AbstractHttpHandler *handler);
    // Hands every handler to the server in slot order (modules made before
    // the server listens).
    void registerHandlers();

    // Runs `worker` in a thread of its own (deleted when the thread ends);
    // the thread is ended at exit.
    QThread *startWorker(const QString &threadName, QObject *worker);

    // Something that must end before the agent exits: `stop` asks it and
    // calls back once it has ended; `teardown` ends it at once (the
    // application destroyed without an orderly exit, as in tests).
    struct Ending
    {
        std::function<void(std::function<void()> ended)> stop;
        std::function<void()> teardown;
    };
    void endAtExit(Ending ending);
    const QList<Ending> &endings() const { return m_endings; }

private:
    void announceSimulators();

    DeviceRegistry m_devices;
    bool m_suspended = false;
    std::optional<bool> m_resumed;
    std::function<void(bool)> m_next;
    QTimer *m_firstRun = nullptr;
    QList<std::pair<HandlerSlot, AbstractHttpHandler *>> m_handlers;
    QList<Ending> m_endings;
};
