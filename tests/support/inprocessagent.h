#pragma once

#include "app/quillbox.h"
#include "http/httpserver.h"
#include "rawclient.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

// The agent started in this process: initialize(), and when a device opens
// in its own thread, the rest of the start once it is open (or its start
// error, which `errors` then holds).
inline void startAndSettle(Quillbox &quillbox, QSignalSpy &errors)
{
    QSignalSpy started(&quillbox, &Quillbox::started);
    quillbox.initialize();
    QTRY_VERIFY_WITH_TIMEOUT(started.count() + errors.count() > 0, 30000);
}

// Settings of an agent bound to a shop and point of sale, listening on a
// free loopback port, with no backend (a closed loopback port answers at
// once, and nothing leaves the machine).
inline void bindInProcessAgent()
{
    testEnv().setSetting("app_server/scheme", "http");
    testEnv().setSetting("app_server/host", QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
    testEnv().setSetting("quillbox/client_id", "id12");
    testEnv().setSetting("quillbox/pos_id", "3");
    testEnv().setSetting("http_server/address", "127.0.0.1");
    testEnv().setSetting("http_server/port", 0);
}

// The agent of the settings as they are now, started in this process and
// quit when the test is done with it.
class StartedAgent
{
public:
    StartedAgent()
    {
        quillbox.setEventLoopExit([](int) {});
        startAndSettle(quillbox, errors);
    }
    ~StartedAgent() { quillbox.quit(); }

    bool started() { return errors.isEmpty() && quillbox.server()->isListening(); }
    // A request to it and the JSON object of the reply.
    QJsonObject ask(const QByteArray &method, const QByteArray &path, const QByteArray &body = {})
    {
        const QByteArray raw =
            rawExchange(quillbox.server()->serverPort(),
                        method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
                            + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                        30000);
        return QJsonDocument::fromJson(raw.mid(raw.indexOf("\r\n\r\n") + 4)).object();
    }

    Quillbox quillbox;
    QSignalSpy errors{&quillbox, &Quillbox::startErrorRaised};
    // The tray notices from the start on.
    QSignalSpy tray{&quillbox, &Quillbox::trayMessage};
};
