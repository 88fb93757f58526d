/*
 * Prepares the settings for an agent under test and builds the raw HTTP bytes that tests exchange
 * with it. bindAgent only writes settings through testEnv() and starts nothing; the post functions
 * return complete requests, and jsonOf cuts the body out of a reply. Shop id5, point of sale 3 and
 * the session road-session recur in several places and have to agree.
 */
#include "roadagent.h"

#include "rawclient.h"
#include "settings/crmsettings.h"
#include "testenv.h"
#include "testmain.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

void bindAgent(quint16 port, const QString &backendHost, bool withRegister)
{
    testEnv().setSetting("quillbox/client_id", "id5");
    testEnv().setSetting("quillbox/pos_id", "3");
    testEnv().setSetting("http_server/address", "127.0.0.1");
    testEnv().setSetting("http_server/port", port);
    testEnv().setSetting("app_server/scheme", "http");
    testEnv().setSetting("app_server/host", backendHost);
    testEnv().setSetting("cache/inet_check_time", 300);
    testEnv().setSetting("cache/inet_check_timeout", 300);
    // The cashier logged in a moment ago.
    testEnv().setSetting("quillbox/pos_3/last_session", "road-session");
    testEnv().setSetting("quillbox/pos_3/last_session_update", QDateTime::currentSecsSinceEpoch());
    // Without the flag the register keys are left as they are, not switched off, so a register
    // enabled by an earlier call stays enabled.
    if (withRegister) {
        testEnv().setSetting("cash_register_machine/crm_enabled", true);
        testEnv().setSetting("cash_register_machine/driver", int(CRMSettings::Emulator));
    }
}

// The directory named 3 follows the pos_id set in bindAgent, so the two change together.
QString agentDataDirectory()
{
    return testEnv().home() + "/.cache/QUILLBOX/Quillbox/3/4.25.3";
}

QByteArray salePost(const QString &uid, const QByteArray &session)
{
    const QByteArray body = QJsonDocument(QJsonObject{{"outcome", QJsonObject{{"uid", uid}, {"summ", "10.00"}}},
                                                      {"goods", QJsonArray{QJsonObject{{"good_id", 1}, {"count", 1}}}},
                                                      {"price", 1}})
                                .toJson(QJsonDocument::Compact);
    // Content-Length counts bytes, and body is UTF-8 by now; the length of a QString would fall
    // short for a Cyrillic uid.
    return "POST /id5/store/outcomeeditnull.php HTTP/1.1\r\nHost: localhost\r\nCookie: session=" + session
           + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray printerPost(const QByteArray &command, const QByteArray &body)
{
    return "POST /api/printer/" + command + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// An empty reply gives an empty object, because there is nothing to parse. The body is taken as
// sent, with no decoding of chunks.
QJsonObject jsonOf(const QByteArray &raw)
{
    return QJsonDocument::fromJson(raw.mid(raw.indexOf("\r\n\r\n") + 4)).object();
}

QJsonObject agentStatus(quint16 port)
{
    return jsonOf(rawExchange(port, "GET /quillbox_common/dedovo/off/status HTTP/1.1\r\nHost: localhost\r\n\r\n"));
}
