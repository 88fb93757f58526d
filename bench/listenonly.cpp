// The start-up bench's reference: a Qt widgets application that does nothing
// but listen on the given loopback port, so it pays what every Qt program
// with a tray pays to start (process, libraries, platform plugin) and none
// of the agent's work.
//   quillbox_listenonly PORT
#include <QApplication>
#include <QTcpServer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTcpServer server;
    if (argc < 2 || !server.listen(QHostAddress::LocalHost, quint16(QByteArray(argv[1]).toUInt())))
        return 1;
    return app.exec();
}
