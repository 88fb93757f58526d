// Load helpers for the local HTTP server.
//   quillbox_httpbench serve PORT              server with one trivial handler
//                                              (PORT 0: any free port, printed)
//   quillbox_httpbench silent PORT COUNT SECS  holds COUNT connections that
//                                              never send a byte, reopening
//                                              each one the server closes
#include "http/abstracthttphandler.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "http/httpserver.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

namespace {

// Accepts every request and gives a fixed two-byte answer, so that what a load run measures is the
// server's own work and not a handler's.
class OkHandler : public AbstractHttpHandler
{
public:
    using AbstractHttpHandler::AbstractHttpHandler;
    bool canHandle(HttpRequest *) override { return true; }
    void handle(HttpRequest *, HttpResponse *response) override
    {
        response->setStatus(200);
        response->setHeader(QStringLiteral("Content-Type"), QStringLiteral("text/plain"));
        response->setBody("ok");
    }
};

// Drops debug messages, and any message starting with "Processing" whatever its type.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type >= QtWarningMsg && !msg.startsWith(QStringLiteral("Processing")))
        QTextStream(stderr) << msg << Qt::endl;
}

int serve(quint16 port)
{
    qInstallMessageHandler(quietHandler);
    HttpServer server;
    server.setReadWriteTimeout(500);
    server.setMaxConnections(100);
    server.addHandler(new OkHandler(&server));
    if (!server.listen(QHostAddress::LocalHost, port)) {
        QTextStream(stderr) << "cannot listen on " << port << Qt::endl;
        return 1;
    }
    // Asks the server for its port instead of echoing the argument, since port 0 lets the system
    // choose. Qt::endl flushes, so a waiting script sees the number at once.
    QTextStream(stdout) << server.serverPort() << Qt::endl;
    return QCoreApplication::exec();
}

// Each socket arranges its own replacement through the two handlers below, which keeps the number
// of connections near COUNT.
void openSilent(quint16 port, int *reopened)
{
    auto *socket = new QTcpSocket(qApp);
    // Runs when an established connection ends. The socket is inside its own signal here, so it is
    // released with deleteLater() and not deleted directly.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, port, reopened] {
        socket->deleteLater();
        ++*reopened;
        openSilent(port, reopened);
    });
    // A close by the server can raise an error too, while the socket is still connected; the state
    // check leaves that case to the handler above. A failed connect is retried after 50 ms, which
    // avoids a busy loop, and is not counted as reopened.
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, port, reopened](auto) {
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
            QTimer::singleShot(50, qApp, [port, reopened] { openSilent(port, reopened); });
        }
    });
    socket->connectToHost(QHostAddress::LocalHost, port);
}

int silent(quint16 port, int count, int seconds)
{
    int reopened = 0;
    for (int i = 0; i < count; ++i)
        openSilent(port, &reopened);
    // Capturing by reference works because exec() returns before the counter goes out of scope.
    QTimer::singleShot(seconds * 1000, qApp, [&] {
        QTextStream(stdout) << "silent connections reopened after server close: " << reopened << Qt::endl;
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("serve"))
        return serve(quint16(args.at(2).toUInt()));
    if (args.size() == 5 && args.at(1) == QLatin1String("silent"))
        return silent(quint16(args.at(2).toUInt()), args.at(3).toInt(), args.at(4).toInt());
    QTextStream(stderr) << "usage: quillbox_httpbench serve PORT | silent PORT COUNT SECONDS" << Qt::endl;
    return 2;
}
