// quillbox_demo_settings: stores the backend account of the demo's agent as
// the setup wizard stores it, the password enciphered with the
// installation's own key, so that the agent's EGAIS command loop can log in.
// The password is read from standard input, never from the command line
// (where every user's process list would show it). For the demo only.
//   printf demo | quillbox_demo_settings kassir@demo
#include "app/appidentity.h"
#include "app/privatefiles.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    PrivateFiles::restrictNewFiles();
    QCoreApplication::setOrganizationName(QStringLiteral(QUILLBOX_ORGANIZATION_NAME));
    QCoreApplication::setOrganizationDomain(QStringLiteral(QUILLBOX_ORGANIZATION_DOMAIN));
    QCoreApplication::setApplicationName(QStringLiteral(QUILLBOX_APPLICATION_NAME));
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 || args.at(1).isEmpty()) {
        QTextStream(stderr) << "usage: quillbox_demo_settings LOGIN < password" << Qt::endl;
        return 2;
    }
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        QTextStream(stderr) << "quillbox_demo_settings: cannot read the password" << Qt::endl;
        return 1;
    }
    // A password is a line; a longer input is a mistake, not a password.
    const QByteArray line = input.readLine(1025);
    const QString password = QString::fromUtf8(line).trimmed();
    if (password.isEmpty() || line.size() > 1024) {
        QTextStream(stderr) << "quillbox_demo_settings: no password on standard input" << Qt::endl;
        return 1;
    }
    Settings settings;
    settings.quillbox()->setLogin(args.at(1));
    settings.quillbox()->setPassword(password);
    settings.syncAll();
    QTextStream(stdout) << "quillbox_demo_settings: account " << args.at(1) << " stored, password of "
                        << password.size() << " characters enciphered" << Qt::endl;
    return 0;
}
