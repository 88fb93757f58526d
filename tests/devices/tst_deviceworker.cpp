// The shared device worker: commands in arrival order and one at a time in
// the device's own thread, answers back on the asking thread, the bound on
// the wait for a turn, askers that leave, and stopping while a command runs.
#include "devices/deviceworker.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

namespace {
// What a device did, kept apart from the device: the worker deletes the
// device with its thread.
struct DeviceLog
{
    QStringList lines() const
    {
        QMutexLocker lock(&mutex);
        return m_lines;
    }
    void append(const QString &line)
    {
        QMutexLocker lock(&mutex);
        m_lines << line;
    }
    mutable QMutex mutex;
    QStringList m_lines;
};

// A device that records, in its own thread, what it was asked to do.
class FakeDevice : public QObject
{
public:
    explicit FakeDevice(std::shared_ptr<DeviceLog> log) : m_log(std::move(log)) {}
    // Takes `ms` (a device pause) and records its start and end.
    QString run(const QString &name, int ms)
    {
        append(name + " start");
        const bool whole = DeviceWorker::pause(ms);
        append(name + (whole ? " end" : " cut short"));
        return name + " done";
    }
    std::atomic<QThread *> seenThread{nullptr};

private:
    void append(const QString &line) { m_log->append(line); }
    std::shared_ptr<DeviceLog> m_log;
};
} // namespace

class TestDeviceWorker : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void arrivalOrderOneAtATime();
    void waitBoundAnswersBusy();
    void askerGoneBeforeItsTurn();
    void stopCutsThePauseAndClosesLast();
    void threadHooksOpenAndCloseInTheDeviceThread_data();
    void threadHooksOpenAndCloseInTheDeviceThread();

private:
    void submit(const QString &name, int ms, QObject *context, QStringList *answers);

    DeviceWorker *m_worker = nullptr;
    FakeDevice *m_device = nullptr;
    std::shared_ptr<DeviceLog> m_log;
};

void TestDeviceWorker::init()
{
    m_worker = new DeviceWorker("test device");
    m_log = std::make_shared<DeviceLog>();
    m_device = new FakeDevice(m_log);
    m_worker->start(m_device);
}

void TestDeviceWorker::cleanup()
{
    delete m_worker; // the device goes with its thread
}

void TestDeviceWorker::submit(const QString &name, int ms, QObject *context, QStringList *answers)
{
    FakeDevice *device = m_device;
    QThread *asking = QThread::currentThread();
    m_worker->submit<QString>(
        context,
        [device, name, ms] {
            device->seenThread = QThread::currentThread();
            return device->run(name, ms);
        },
        [answers, asking](const QString &result) {
            // Answers arrive on the thread that asked.
            QCOMPARE(QThread::currentThread(), asking);
            *answers << result;
        },
        [answers, name] { *answers << name + " busy"; });
}

void TestDeviceWorker::arrivalOrderOneAtATime()
{
    QStringList answers;
    QObject context;
    for (const char *name : {"a", "b", "c", "d"})
        submit(name, 40, &context, &answers);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 4, 5000);
    QCOMPARE(answers, (QStringList{"a done", "b done", "c done", "d done"}));
    // Never two at once: every command ended before the next one started.
    QCOMPARE(m_log->lines(), (QStringList{"a start", "a end", "b start", "b end", "c start", "c end", "d start",
                                           "d end"}));
    QVERIFY(m_device->seenThread.load() != QThread::currentThread());
}

void TestDeviceWorker::waitBoundAnswersBusy()
{
    m_worker->setMaxWait(200);
    QStringList answers;
    QObject context;
    submit("long", 800, &context, &answers);   // runs at once
    submit("waiting", 10, &context, &answers); // waits past the bound
    QTRY_COMPARE_WITH_TIMEOUT(answers, QStringList{"waiting busy"}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(answers, (QStringList{"waiting busy", "long done"}), 5000);
    // The busy command never reached the device: a command queued after it
    // runs right after the long one.
    submit("marker", 0, &context, &answers);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, 5000);
    QCOMPARE(m_log->lines(), (QStringList{"long start", "long end", "marker start", "marker end"}));
}

void TestDeviceWorker::askerGoneBeforeItsTurn()
{
    QStringList answers;
    QObject staying;
    auto *leaving = new QObject;
    submit("first", 300, &staying, &answers);
    submit("orphan", 10, leaving, &answers);
    submit("last", 10, &staying, &answers);
    delete leaving; // its client went away while it waited
    QTRY_COMPARE_WITH_TIMEOUT(answers, (QStringList{"first done", "last done"}), 5000);
    QCOMPARE(m_log->lines(), (QStringList{"first start", "first end", "last start", "last end"}));
}

void TestDeviceWorker::stopCutsThePauseAndClosesLast()
{
    QStringList answers;
    QObject context;
    submit("report", 5000, &context, &answers);
    submit("queued", 10, &context, &answers);
    QTRY_COMPARE(m_log->lines(), QStringList{"report start"});
    QSignalSpy stopped(m_worker, &DeviceWorker::stopped);
    FakeDevice *device = m_device;
    bool closedInDeviceThread = false;
    QElapsedTimer clock;
    clock.start();
    m_worker->stop([device, &closedInDeviceThread] {
        closedInDeviceThread = QThread::currentThread() == device->thread();
        device->run("close", 0);
    });
    QVERIFY(stopped.wait(3000));
    qInfo("stopped %lld ms into a 5000 ms pause", qint64(clock.elapsed()));
    QVERIFY(closedInDeviceThread);
    // The running command ended early, the waiting one was dropped, the
    // close came last.
    QCOMPARE(m_log->lines(), (QStringList{"report start", "report cut short", "close start", "close end"}));
    QVERIFY(!m_worker->isRunning());
    // A command after the stop is dropped at once, not queued.
    const QStringList answered = answers;
    submit("late", 10, &context, &answers);
    QCOMPARE(answers, answered);
    QVERIFY(!m_log->lines().contains("late start"));
}

void TestDeviceWorker::threadHooksOpenAndCloseInTheDeviceThread_data()
{
    QTest::addColumn<bool>("orderly");
    QTest::newRow("stopped") << true;
    QTest::newRow("destroyed without a stop") << false;
}

void TestDeviceWorker::threadHooksOpenAndCloseInTheDeviceThread()
{
    // A serial port or a COM object is made by the thread that uses it and
    // closed there, after the last command and before the device goes.
    QFETCH(bool, orderly);
    auto log = std::make_shared<DeviceLog>();
    auto *device = new FakeDevice(log);
    QObject watcher;
    connect(device, &QObject::destroyed, &watcher, [log] { log->append("device deleted"); }, Qt::DirectConnection);
    auto *worker = new DeviceWorker("hooked device");
    std::atomic<QThread *> opened = nullptr;
    std::atomic<QThread *> closed = nullptr;
    worker->start(device, {[&opened, log] {
                               opened = QThread::currentThread();
                               log->append("opened");
                           },
                           [&closed, log] {
                               closed = QThread::currentThread();
                               log->append("closed");
                           }});
    QStringList answers;
    QObject context;
    m_worker->deleteLater(); // the fixture's own device is not used here
    m_worker = worker;
    m_device = device;
    submit("command", 0, &context, &answers);
    QTRY_COMPARE(answers, QStringList{"command done"});
    if (orderly) {
        QSignalSpy stopped(worker, &DeviceWorker::stopped);
        worker->stop();
        QVERIFY(stopped.wait(3000));
    } else {
        delete worker;
        m_worker = nullptr;
    }
    QTRY_COMPARE(log->lines(), (QStringList{"opened", "command start", "command end", "closed", "device deleted"}));
    QVERIFY(opened.load() && opened.load() != QThread::currentThread());
    QCOMPARE(closed.load(), opened.load());
}

QB_REGISTER_TEST(TestDeviceWorker)
#include "tst_deviceworker.moc"
