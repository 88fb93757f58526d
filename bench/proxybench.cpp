// Wall time of loading a page of 50 files through the agent against loading
// it straight from the backend. The fake backend runs in this process, the
// agent (release build) as a child process bound to it; a browser-like
// client fetches the page, then its 50 files with up to six at a time.
// Runs alternate between the two ways; the median of each is compared. With
// a latency, every backend answer is delayed by it (a backend far away).
// With the ports of an nginx set up as a reverse proxy in front of the
// backend (bench/proxy.sh does it), the page is loaded through nginx too,
// the reference for what a proxy costs.
//   quillbox_proxybench AGENT_BINARY [runs] [latency ms] [backend port nginx port]
#include "benchagent.h"
#include "fakebackend.h"
#include "samplepage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>

namespace {
// Fetches the page and its files from base; returns milliseconds, -1 on error.
double loadPage(const QString &base, const QStringList &files)
{
    QNetworkAccessManager manager;
    QElapsedTimer clock;
    clock.start();
    int pending = 0;
    bool failed = false;
    QEventLoop loop;
    auto fetch = [&](const QString &path) {
        ++pending;
        QNetworkRequest request(QUrl(base + path));
        QNetworkReply *reply = manager.get(request);
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            failed = failed || reply->error() != QNetworkReply::NoError;
            reply->deleteLater();
            if (--pending == 0)
                loop.quit();
        });
    };
    fetch(QStringLiteral("/page.html"));
    loop.exec();
    for (const QString &f : files)
        fetch(f);
    loop.exec();
    return failed ? -1 : double(clock.nsecsElapsed()) / 1e6;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        QTextStream(stderr) << "usage: quillbox_proxybench AGENT_BINARY [runs]" << Qt::endl;
        return 2;
    }
    const int runs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 15;
    const int latency = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 0;
    const quint16 backendPort = argc > 5 ? quint16(QString::fromLocal8Bit(argv[4]).toUInt()) : 0;
    const quint16 nginxPort = argc > 5 ? quint16(QString::fromLocal8Bit(argv[5]).toUInt()) : 0;

    FakeBackend backend;
    if (!backend.start(false, backendPort)) {
        QTextStream(stderr) << "the backend cannot listen on port " << backendPort << Qt::endl;
        return 1;
    }
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, "{}"});
    addSamplePage(backend, 47); // with the 3 scripts, the style sheet and the image: 50 files + the page
    QStringList files = {"/static/app1.js", "/static/app2.js", "/static/app3.js", "/static/style.css", "/static/pixel.png"};
    for (int i = 0; i < 47; ++i)
        files << QStringLiteral("/static/extra%1.js").arg(i);
    files = files.mid(0, 50);

    BenchAgent agent(QString::fromLocal8Bit(argv[1]),
                     QStringLiteral("[app_server]\nscheme=http\nhost=%1\n[cache]\ninet_check_time=600000\n")
                         .arg(backend.hostAndPort()));
    if (!agent.start()) {
        QTextStream(stderr) << "the agent did not start" << Qt::endl;
        return 1;
    }
    const quint16 port = agent.port();
    backend.setExtraDelay(latency);

    const QString viaAgent = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString direct = QStringLiteral("http://") + backend.hostAndPort();
    const QString viaNginx = QStringLiteral("http://127.0.0.1:%1").arg(nginxPort);
    loadPage(viaAgent, files); // warm-up of every path
    loadPage(direct, files);
    if (nginxPort)
        loadPage(viaNginx, files);
    QList<double> agentTimes;
    QList<double> directTimes;
    QList<double> nginxTimes;
    for (int i = 0; i < runs; ++i) {
        agentTimes << loadPage(viaAgent, files);
        directTimes << loadPage(direct, files);
        if (nginxPort)
            nginxTimes << loadPage(viaNginx, files);
    }

    if (agentTimes.contains(-1) || directTimes.contains(-1) || nginxTimes.contains(-1)) {
        QTextStream(stderr) << "some files failed to load" << Qt::endl;
        return 1;
    }
    const double a = median(agentTimes);
    const double d = median(directTimes);
    QTextStream(stdout) << "page + 50 files, backend latency " << latency << " ms, " << runs
                        << " runs each: through the agent " << QString::number(a, 'f', 1)
                        << " ms, direct " << QString::number(d, 'f', 1) << " ms (medians), ratio agent/direct "
                        << QString::number(a / d, 'f', 2) << Qt::endl;
    if (nginxPort) {
        const double n = median(nginxTimes);
        QTextStream(stdout) << "  through nginx as a reverse proxy " << QString::number(n, 'f', 1)
                            << " ms, ratio nginx/direct " << QString::number(n / d, 'f', 2) << "; agent/nginx "
                            << QString::number(a / n, 'f', 2) << " (goal <= 1.0)" << Qt::endl;
    }
    return 0;
}
