#pragma once

#include "devices/deviceworker.h"
#include "http/httpserver.h"
#include "rawclient.h"
#include "registerworker.h"
#include "scale/scalehandler.h"

#include <QtTest>
#include <functional>
#include <optional>

// The scale's endpoint as the agent wires it: the driver in a device worker
// of its own, opened there, behind the handler on a server on loopback.
struct ScaleEndpoint
{
    HttpServer server;
    DeviceWorker *worker = nullptr;
    ScaleHandler *handler = nullptr;

    // `scale` null: no scale set up. `open` runs in the scale's thread;
    // what it answered is returned.
    std::optional<bool> start(AbstractScale *scale, std::function<bool(AbstractScale *)> open = {})
    {
        std::optional<bool> opened;
        if (scale) {
            worker = startOnWorker(scale, &server);
            if (open) {
                worker->submit<bool>(&server, std::function<bool()>([scale, open] { return open(scale); }),
                                     std::function<void(const bool &)>([&opened](const bool &ok) { opened = ok; }));
                if (!QTest::qWaitFor([&opened] { return opened.has_value(); }, 30000))
                    return std::nullopt;
            }
        }
        handler = new ScaleHandler(scale, worker, &server);
        server.addHandler(handler);
        if (!server.listen(QHostAddress::LocalHost, 0))
            return std::nullopt;
        return opened.value_or(true);
    }

    static QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &origin = {})
    {
        return method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n"
               + (origin.isEmpty() ? QByteArray() : "Origin: " + origin + "\r\n") + "Content-Length: 2\r\n\r\n{}";
    }

    RawReply ask(const QByteArray &path, const QByteArray &method = "GET", const QByteArray &origin = {})
    {
        return parseReply(rawExchange(server.serverPort(), request(method, path, origin), 60000));
    }
};
