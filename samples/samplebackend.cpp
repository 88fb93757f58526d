// quillbox_sample_backend: a SAMPLE stand-in for the cloud backend, for the
// demo only; the agent never uses it on its own. It answers the login (one
// demo cashier: kassir@demo, password demo), the
// connectivity configuration, the sale upload, the shift status and the shift
// close, serves the demo page, a front-end shell for the agent's page cache and a
// generated goods catalogue (pages, changes since a time, deletions), and
// has a control port with a switch that takes the backend "down" and "up".
// With --update-dir it also offers a newer version: the signed demo
// installer of that folder (written and signed by scripts/run.sh).
// With --devices DIR it plays the shop's serial devices too: a customer
// display and a CAS scale, each at the end of a pseudo-terminal cable whose
// agent side is DIR/display and DIR/scale; the control port reports what the
// display shows and sets the weight on the scale (/scale?weight=1.25).
// With --utm PORT it plays the shop's EGAIS transport module (UTM) on that
// port, which takes cheques and answers with the check URL and a signature,
// and the backend's side of the EGAIS command loop: the control port's
// /egais/command queues a command for the loop (an inquiry to the UTM), and
// the state reports the cheques the UTM took and the answers posted back.
//   quillbox_sample_backend [--port 8052] [--control 8053] [--goods 5000] [--update-dir DIR] [--devices DIR]
//                           [--utm 8054]
#include "displaysimulator.h"
#include "fakebackend.h"
#include "fakeutm.h"
#include "ptypair.h"
#include "sampleegais.h"
#include "scalesimulator.h"
#include "samplecatalogue.h"
#include "samplelogin.h"
#include "sampleshell.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>
#include <QUrlQuery>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&args](const QString &name, quint16 fallback) {
        const qsizetype i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? quint16(args.at(i + 1).toUInt()) : fallback;
    };
    const quint16 port = option(QStringLiteral("--port"), 8052);
    const quint16 controlPort = option(QStringLiteral("--control"), 8053);
    const qsizetype goodsAt = args.indexOf(QStringLiteral("--goods"));
    const int goods = goodsAt >= 0 && goodsAt + 1 < args.size() ? args.at(goodsAt + 1).toInt() : 5000;
    const SampleCatalogue catalogue(qMax(0, goods));

    QFile pageFile(QStringLiteral(QB_SAMPLE_DIR "/demo.html"));
    pageFile.open(QIODevice::ReadOnly);
    const QByteArray page = pageFile.readAll();

    FakeBackend backend;
    int received = 0;
    int shiftsClosed = 0;
    int currentShift = 1;
    // A front-end shell announced as the static files: the agent keeps it in
    // its cache and serves it while this backend is switched off.
    const SampleShell shell = addSampleShell(backend);
    QJsonObject config{{QStringLiteral("static_version"), QStringLiteral("demo-1")},
                       {QStringLiteral("static"), QJsonArray::fromStringList(shell.staticFiles)}};
    const qsizetype updateAt = args.indexOf(QStringLiteral("--update-dir"));
    if (updateAt >= 0 && updateAt + 1 < args.size()) {
        const QString name = QStringLiteral("quillbox-demo-installer.sh");
        for (const QString &file : {name, name + QStringLiteral(".sig")}) {
            QFile served(args.at(updateAt + 1) + QLatin1Char('/') + file);
            if (served.open(QIODevice::ReadOnly))
                backend.route("GET", QStringLiteral("/update/") + file, {200, {}, served.readAll()});
        }
        config.insert(QStringLiteral("installer"),
                      QJsonObject{{QStringLiteral("version"), QStringLiteral("99.0.0")},
                                  {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:%1/update/%2").arg(port).arg(name)}});
    }
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, QJsonDocument(config).toJson()});
    backend.route("GET", "/demo.html", {200, {{"Content-Type", "text/html; charset=utf-8"}}, page});
    SampleEgais egais;
    backend.setResponder([&received, &shiftsClosed, &currentShift, &catalogue, &egais](const FakeBackend::Request &r) -> std::optional<FakeBackend::Reply> {
        if (auto login = sampleLoginReply(r)) {
            QTextStream(stdout) << "sample backend: login " << (login->status == 200 ? "accepted" : "refused") << Qt::endl;
            return login;
        }
        if (auto command = egais.reply(r)) {
            if (command->status == 200 && r.method == "GET")
                QTextStream(stdout) << "sample backend: EGAIS command handed to the agent" << Qt::endl;
            else if (r.method == "POST")
                QTextStream(stdout) << "sample backend: EGAIS answer received (" << egais.answers().size() << ")" << Qt::endl;
            return command;
        }
        if (auto page = catalogue.reply(r)) {
            QTextStream(stdout) << "sample backend: goods page " << r.query << Qt::endl;
            return page;
        }
        if (r.method == "GET" && r.path.endsWith(QLatin1String("/retail/shift_status.php"))) {
            const QJsonObject status{{QStringLiteral("id"), currentShift}, {QStringLiteral("cash"), QStringLiteral("0.00")}};
            return FakeBackend::Reply{200, {{"Content-Type", "application/json"}},
                                      QJsonDocument(status).toJson(QJsonDocument::Compact)};
        }
        if (r.method == "POST" && r.path.endsWith(QLatin1String("/addons/rorero_varori/close.php"))) {
            const int sid = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("sid")).toInt();
            ++shiftsClosed;
            QTextStream(stdout) << "sample backend: shift " << sid << " closed" << Qt::endl;
            if (sid == currentShift)
                ++currentShift;
            return FakeBackend::Reply{200, {{"Content-Type", "application/json"}}, R"({"result":"ok"})"};
        }
        if (r.method == "POST" && r.path.endsWith(QLatin1String("/store/outcomeeditnull.php"))) {
            ++received;
            QTextStream(stdout) << "sample backend: sale received (" << received << ")" << Qt::endl;
            return FakeBackend::Reply{200, {{"Content-Type", "application/json"}}, R"({"result":"ok"})"};
        }
        return std::nullopt;
    });
    if (!backend.start(false, port)) {
        QTextStream(stderr) << "sample backend: cannot listen on port " << port << Qt::endl;
        return 1;
    }

    // The serial devices, when asked for.
    const qsizetype devicesAt = args.indexOf(QStringLiteral("--devices"));
    const QString devices = devicesAt >= 0 && devicesAt + 1 < args.size() ? args.at(devicesAt + 1) : QString();
    PtyPair displayCable(devices, QStringLiteral("display"));
    PtyPair scaleCable(devices, QStringLiteral("scale"));
    DisplaySimulator display;
    ScaleSimulator scale;
    // A loaf of 1.25 kg at 96.00 a kilo.
    scale.setStable(1.25, 96.0, 120.0);
    if (!devices.isEmpty()) {
        if (!displayCable.plug() || !display.attach(displayCable.simulatorPath())) {
            QTextStream(stderr) << "sample backend: no display cable: " << displayCable.error() << Qt::endl;
            return 1;
        }
        if (!scaleCable.plug() || !scale.attach(scaleCable.simulatorPath())) {
            QTextStream(stderr) << "sample backend: no scale cable: " << scaleCable.error() << Qt::endl;
            return 1;
        }
        QTextStream(stdout) << "sample backend: customer display at " << displayCable.devicePath() << ", CAS scale at "
                            << scaleCable.devicePath() << Qt::endl;
    }

    // The shop's UTM, when asked for: it takes cheques (POST /xml) and
    // answers the inquiry the backend's commands make.
    const quint16 utmPort = option(QStringLiteral("--utm"), 0);
    FakeUtm utm;
    const QString utmInfo = QStringLiteral("/api/info/list");
    if (utmPort != 0) {
        utm.http().route("GET", utmInfo,
                         {200, {{"Content-Type", "application/xml"}},
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A><FSRAR_ID>030000000001</FSRAR_ID>"
                          "<ver>2</ver><status>ready</status></A>"});
        if (!utm.start(utmPort)) {
            QTextStream(stderr) << "sample backend: cannot listen for the UTM on port " << utmPort << Qt::endl;
            return 1;
        }
        QTextStream(stdout) << "sample backend: EGAIS UTM on 127.0.0.1:" << utmPort << Qt::endl;
    }

    // The switch, on a port of its own so it answers while the backend is down.
    FakeBackend control;
    const FakeBackend::Headers cors{{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/json"}};
    control.setResponder([&](const FakeBackend::Request &r) -> std::optional<FakeBackend::Reply> {
        if (r.path == QLatin1String("/down")) {
            backend.down();
            QTextStream(stdout) << "sample backend: down" << Qt::endl;
        } else if (r.path == QLatin1String("/up")) {
            backend.up();
            QTextStream(stdout) << "sample backend: up" << Qt::endl;
        } else if (r.path == QLatin1String("/scale")) {
            bool ok = false;
            const double weight = QUrlQuery(r.query).queryItemValue(QStringLiteral("weight")).toDouble(&ok);
            if (ok && weight > -100 && weight < 1000)
                scale.setStable(weight, 96.0, weight * 96.0);
        } else if (r.path == QLatin1String("/egais/command") && utmPort != 0) {
            // What the backend asks of the shop's UTM through the agent: here
            // the UTM's own inquiry, for the demo's point of sale.
            const QJsonObject command{{QStringLiteral("url"), utm.address() + utmInfo},
                                      {QStringLiteral("method"), QStringLiteral("GET")},
                                      {QStringLiteral("pos_id"), 1}};
            egais.queueCommand(QJsonObject{{QStringLiteral("command"), command}});
            QTextStream(stdout) << "sample backend: EGAIS command queued" << Qt::endl;
        } else if (r.path == QLatin1String("/wait")) {
            const int ms = qBound(0, QUrlQuery(r.query).queryItemValue(QStringLiteral("ms")).toInt(), 5000);
            return FakeBackend::Reply{200, cors, "{}", ms};
        }
        QJsonObject state{{QStringLiteral("up"), backend.isUp()},
                          {QStringLiteral("received"), received},
                          {QStringLiteral("shifts_closed"), shiftsClosed}};
        if (!devices.isEmpty())
            state.insert(QStringLiteral("display"), QJsonArray::fromStringList(display.screen()));
        if (utmPort != 0) {
            state.insert(QStringLiteral("utm_cheques"), int(utm.documents().size()));
            state.insert(QStringLiteral("egais_answers"), int(egais.answers().size()));
        }
        return FakeBackend::Reply{200, cors, QJsonDocument(state).toJson(QJsonDocument::Compact)};
    });
    if (!control.start(false, controlPort)) {
        QTextStream(stderr) << "sample backend: cannot listen on control port " << controlPort << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << "sample backend: listening on 127.0.0.1:" << backend.port() << ", switch on 127.0.0.1:"
                        << control.port() << Qt::endl;
    return app.exec();
}
