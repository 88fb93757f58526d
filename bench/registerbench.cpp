// The status page while the register prints: p50/p99 of the agent's status
// request with the emulated register idle (the reference, same run) and
// while another client keeps it printing cash-ins and X reports in a loop.
//   quillbox_registerbench AGENT_BINARY [requests per phase]
#include "benchagent.h"
#include "benchclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <atomic>

namespace {
// Used by both the status loop and the cashier thread, so the two kinds of request go out with the
// same third argument.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    return benchExchange(port, request, 30000);
}

// Content-Length is taken from the body itself, so a new body needs no other change:
// {"amount":100} gives 14, {} gives 2.
QByteArray post(const QByteArray &path, const QByteArray &body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\n\r\n" + body;
}

// Result of one phase; the three times are in milliseconds, and failures counts replies that did
// not begin with a 200 status line.
struct Figures
{
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    int failures = 0;
};

// Sends the requests strictly one after another. A failed request still adds its time to the list,
// so failures shift the percentiles as well as the count.
Figures statusLatencies(quint16 port, int requests)
{
    QList<double> ms;
    Figures f;
    for (int i = 0; i < requests; ++i) {
        QElapsedTimer one;
        one.start();
        const QByteArray reply = exchange(port, "GET /quillbox_common/dedovo/off/status HTTP/1.1\r\nHost: localhost\r\n\r\n");
        ms << double(one.nsecsElapsed()) / 1e6;
        if (!reply.startsWith("HTTP/1.1 200 "))
            ++f.failures;
        // The pause comes after the time is taken, so it lengthens the phase but not the
        // latencies.
        QThread::msleep(10); // a till page polls, it does not hammer
    }
    // The percentiles are positions in the sorted list: with 1000 requests p50 is index 500 and
    // p99 index 990, which leaves nine slower samples. qMin keeps the index on the last element.
    std::sort(ms.begin(), ms.end());
    f.p50 = ms.at(ms.size() / 2);
    f.p99 = ms.at(qMin(ms.size() - 1, int(0.99 * ms.size())));
    f.max = ms.last();
    return f;
}

QString line(const char *name, const Figures &f)
{
    return QStringLiteral("%1: status p50 %2 ms, p99 %3 ms, max %4 ms, failures %5")
        .arg(QLatin1String(name))
        .arg(f.p50, 0, 'f', 2)
        .arg(f.p99, 0, 'f', 2)
        .arg(f.max, 0, 'f', 2)
        .arg(f.failures);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        QTextStream(stderr) << "usage: quillbox_registerbench AGENT_BINARY [requests per phase]" << Qt::endl;
        return 2;
    }
    const int requests = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1000;

    // Listening on port 0 lets the system pick a free port; once closed, nothing answers there, so
    // the agent runs with an unreachable backend.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 deadPort = closed.serverPort();
    closed.close();
    BenchAgent agent(QString::fromLocal8Bit(argv[1]),
                     QStringLiteral("[app_server]\nscheme=http\nhost=127.0.0.1:%1\n"
                                    "[cash_register_machine]\ncrm_enabled=true\ndriver=1\n")
                         .arg(deadPort));
    if (!agent.start()) {
        QTextStream(stderr) << "the agent did not start" << Qt::endl;
        return 1;
    }
    const quint16 port = agent.port();

    // Must finish before the cashier thread starts, or the reference would include printing.
    const Figures idle = statusLatencies(port, requests);

    // Atomic because the main thread and the cashier thread both touch them.
    std::atomic<bool> stop{false};
    std::atomic<int> printed{0};
    QThread *cashier = QThread::create([&] {
        for (int i = 0; !stop; ++i) {
            // Even rounds send a cash-in, odd ones an X report, starting with the cash-in.
            const QByteArray command = i % 2 ? post("/api/printer/x-report", "{}")
                                             : post("/api/printer/cash-in", R"({"amount":100})");
            if (exchange(port, command).startsWith("HTTP/1.1 200 "))
                ++printed;
        }
    });
    cashier->start();
    QThread::msleep(300); // the first document is in the register
    const Figures printing = statusLatencies(port, requests);
    stop = true;
    // The flag is read only between exchanges, so this waits for the command in progress. The
    // thread uses this function's locals by reference and must end before they go; the printed
    // count is final only after it.
    cashier->wait();
    delete cashier;

    QTextStream out(stdout);
    out << line("register idle (reference)", idle) << Qt::endl;
    out << line("register printing        ", printing) << Qt::endl;
    out << "documents printed meanwhile: " << printed.load() << Qt::endl;
    // Only failed status requests decide the exit code; a refused print command just stays out of
    // the printed count.
    return idle.failures + printing.failures == 0 ? 0 : 1;
}
