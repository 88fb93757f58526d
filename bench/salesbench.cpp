// Sales created through HTTP one after another, as a busy till would: each
// sale is stored, numbered and queued before its reply. Prints p50/p99
// latency and sales per second. The backend is unreachable, as during an
// outage, so the figures are the agent's own.
//   quillbox_salesbench AGENT_BINARY [sales]
#include "benchagent.h"
#include "benchclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <algorithm>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        QTextStream(stderr) << "usage: quillbox_salesbench AGENT_BINARY [sales]" << Qt::endl;
        return 2;
    }
    const int sales = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 2000;

    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 deadPort = closed.serverPort();
    closed.close();
    BenchAgent agent(QString::fromLocal8Bit(argv[1]),
                     QStringLiteral("[app_server]\nscheme=http\nhost=127.0.0.1:%1\n").arg(deadPort));
    if (!agent.start()) {
        QTextStream(stderr) << "the agent did not start" << Qt::endl;
        return 1;
    }

    QList<double> latencies;
    latencies.reserve(sales);
    int failures = 0;
    QElapsedTimer total;
    total.start();
    const QByteArray request = benchSalePost();
    for (int i = 0; i < sales; ++i) {
        QElapsedTimer one;
        one.start();
        const QByteArray reply = benchExchange(agent.port(), request);
        latencies << double(one.nsecsElapsed()) / 1e6;
        if (!reply.startsWith("HTTP/1.1 200 "))
            ++failures;
    }
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) { return latencies.at(qMin(latencies.size() - 1, int(p * latencies.size()))); };
    QTextStream(stdout) << sales << " sales in " << QString::number(seconds, 'f', 2) << " s: "
                        << QString::number(sales / seconds, 'f', 1) << " sales/s, p50 "
                        << QString::number(pct(0.50), 'f', 2) << " ms, p99 " << QString::number(pct(0.99), 'f', 2)
                        << " ms, failures " << failures << Qt::endl;
    return failures == 0 ? 0 : 1;
}
